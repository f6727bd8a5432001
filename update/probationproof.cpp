/*
 * Gathers proof at run time that a newly installed version works. The constructor decides whether
 * this program is the one on probation; windowShown() adds the start to the record's count, and
 * mainWindowShown() also starts the timer that leads to prove(), which ends the probation. Each
 * step that needs the record reads it anew from the disk, so only the two flags and the timer
 * carry state between them.
 */
#include "probationproof.h"

#include "installedversion.h"
#include "probationrecord.h"
#include "updateconstants.h"
#include "updatelog.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QTimer>

#include <optional>

namespace {

// The record of the installed version, when this program is the one on probation.
std::optional<ProbationRecord> ownRecord()
{
    const QString root = QDir::currentPath();
    if (!ProbationRecord::exists(root))
        return std::nullopt;
    if (QFileInfo(QCoreApplication::applicationDirPath()).canonicalFilePath() != QDir(root).canonicalPath())
        return std::nullopt;
    const Result<std::optional<ProbationRecord>> loaded = ProbationRecord::load(root);
    if (!loaded || !loaded.value()) {
        qCWarning(lcUpdate).noquote() << "update: the probation record is left alone:" << loaded.error();
        return std::nullopt;
    }
    std::optional<ProbationRecord> record = loaded.value();
    // A record of another version is a put-back cut short, which the launcher completes.
    if (record->version != InstalledVersion::read())
        return std::nullopt;
    return record;
}

} // namespace

ProbationProof::ProbationProof(QObject *parent)
    : QObject(parent)
    , timer(new QTimer(this))
    , onProbation(ownRecord().has_value())
{
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, &ProbationProof::prove);
}

void ProbationProof::windowShown()
{
    if (!onProbation || counted)
        return;
    counted = true;
    // Read afresh because save() writes the whole record, failedStarts included: an older copy
    // would undo what the launcher has changed since.
    std::optional<ProbationRecord> record = ownRecord();
    if (!record)
        return;
    ++record->windowsShown;
    if (const Result<> saved = record->save(); !saved)
        qCWarning(lcUpdate).noquote() << "update: cannot count the window shown:" << saved.error();
}

void ProbationProof::mainWindowShown()
{
    windowShown();
    // Another call while the timer runs starts the wait over.
    if (onProbation)
        timer->start(proofTime());
}

std::chrono::milliseconds ProbationProof::proofTime()
{
    bool ok = false;
    const int seconds = qEnvironmentVariableIntValue(Update::kProbationProofVariable, &ok);
    // "5" gives five seconds; "0", "-3" or "abc" falls back to the default.
    if (ok && seconds > 0)
        return std::chrono::seconds(seconds);
    return Update::kProbationProofTime;
}

void ProbationProof::prove()
{
    const std::optional<ProbationRecord> record = ownRecord();
    if (!record)
        return;
    // On failure onProbation stays set, so showing the main window again would also start another
    // attempt.
    if (const Result<> ended = record->end(); !ended) {
        qCWarning(lcUpdate).noquote() << "update: cannot end the probation, the next start tries again:" << ended.error();
        return;
    }
    qCInfo(lcUpdate).noquote() << "update: version" << record->version << "has proved itself; its set-aside files are removed";
    onProbation = false;
    emit proved();
}
