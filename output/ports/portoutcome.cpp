/*
 * Turns a port failure into the operator's sentence: the failure is first mapped to a short cause,
 * and whether that cause is empty decides between the plain and the bracketed wording.
 */
#include "portoutcome.h"

#include "portconstants.h"

namespace {

// Why the port cannot be opened, in a few words; empty for PortFailure::Unknown.
QString why(PortFailure failure)
{
    // With no default label the compiler can warn about a PortFailure that has no words here.
    switch (failure) {
    case PortFailure::NoPermission: return QString::fromUtf8(Output::kNoPermissionWhy);
    case PortFailure::NoSuchDevice: return QString::fromUtf8(Output::kNoSuchDeviceWhy);
    case PortFailure::InUse: return QString::fromUtf8(Output::kInUseWhy);
    case PortFailure::NotADevice: return QString::fromUtf8(Output::kNotADeviceWhy);
    case PortFailure::BadAddress: return QString::fromUtf8(Output::kBadAddressWhy);
    case PortFailure::UnknownHost: return QString::fromUtf8(Output::kUnknownHostWhy);
    case PortFailure::Refused: return QString::fromUtf8(Output::kRefusedWhy);
    case PortFailure::NoAnswer: return QString::fromUtf8(Output::kNoAnswerWhy);
    case PortFailure::Unknown: break;
    }
    return QString();
}

} // namespace

namespace PortFailureText {

QString cannotOpenReason(const QString &portName, PortFailure failure)
{
    const QString reason = why(failure);
    if (reason.isEmpty())
        return QString::fromUtf8(Output::kCannotOpenReason).arg(portName);
    // Both values go into one arg() call, so a "%2" inside portName is not replaced by the reason.
    return QString::fromUtf8(Output::kCannotOpenBecauseReason).arg(portName, reason);
}

} // namespace PortFailureText
