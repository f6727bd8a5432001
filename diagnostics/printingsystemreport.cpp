#include "printingsystemreport.h"

#include "output/printing/cupsconnection.h"

#include <QMap>
#include <QScopeGuard>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <cups/cups.h>

#include <iterator>

namespace {

// The attributes of each queue, in the order they are told.
constexpr const char *kQueueAttributes[] = {
    "printer-name", "printer-state", "printer-is-accepting-jobs", "printer-state-reasons",
    "printer-state-message", "device-uri", "printer-make-and-model", "queued-job-count",
};

// Asks the scheduler over connection, asking for attributes; null when it did not answer or
// said no.
ipp_t *ask(CupsConnection &connection, ipp_op_t operation, const char *const *attributes, int count)
{
    http_t *http = connection.http();
    if (!http)
        return nullptr;
    ipp_t *request = ippNewRequest(operation);
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", count, nullptr, attributes);
    ipp_t *response = cupsDoRequest(http, request, "/");
    if (response && ippGetStatusCode(response) > IPP_STATUS_OK_EVENTS_COMPLETE) {
        ippDelete(response);
        return nullptr;
    }
    return response;
}

QString valuesOf(ipp_attribute_t *attribute)
{
    QStringList values;
    for (int i = 0; i < ippGetCount(attribute); ++i) {
        switch (ippGetValueTag(attribute)) {
        case IPP_TAG_INTEGER:
        case IPP_TAG_ENUM:
            values.append(QString::number(ippGetInteger(attribute, i)));
            break;
        case IPP_TAG_BOOLEAN:
            values.append(ippGetBoolean(attribute, i) ? QStringLiteral("yes") : QStringLiteral("no"));
            break;
        default:
            values.append(QString::fromUtf8(ippGetString(attribute, i, nullptr)));
            break;
        }
    }
    return values.join(QStringLiteral(", "));
}

QString stateName(const QString &state)
{
    switch (state.toInt()) {
    case IPP_PSTATE_IDLE:
        return QStringLiteral("idle");
    case IPP_PSTATE_PROCESSING:
        return QStringLiteral("printing");
    case IPP_PSTATE_STOPPED:
        return QStringLiteral("stopped");
    default:
        return state;
    }
}

// One queue's lines, from its group of attributes in a CUPS-Get-Printers answer.
QString queueText(const QMap<QString, QString> &attributes, const QString &defaultQueue)
{
    const QString name = attributes.value(QStringLiteral("printer-name"));
    QString text = name + (name == defaultQueue ? QStringLiteral(" (default)\n") : QStringLiteral("\n"));
    text += QStringLiteral("  state: %1; accepting jobs: %2\n")
                    .arg(stateName(attributes.value(QStringLiteral("printer-state"))),
                         attributes.value(QStringLiteral("printer-is-accepting-jobs"), QStringLiteral("?")));
    const auto add = [&](const char *label, const char *attribute, const QString &value) {
        if (!attributes.value(QLatin1String(attribute)).isEmpty())
            text += QStringLiteral("  %1: %2\n").arg(QLatin1String(label), value);
    };
    add("reasons", "printer-state-reasons", attributes.value(QStringLiteral("printer-state-reasons")));
    add("message", "printer-state-message", attributes.value(QStringLiteral("printer-state-message")));
    // A device address may carry a password (smb://user:password@host/queue).
    add("device", "device-uri", QUrl(attributes.value(QStringLiteral("device-uri"))).toString(QUrl::RemovePassword));
    add("driver", "printer-make-and-model", attributes.value(QStringLiteral("printer-make-and-model")));
    add("jobs waiting", "queued-job-count", attributes.value(QStringLiteral("queued-job-count")));
    return text;
}

} // namespace

QByteArray PrintingSystemReport::text(std::chrono::milliseconds timeout)
{
    QString text = QStringLiteral("Scheduler: %1\n").arg(QString::fromUtf8(cupsServer()));
    CupsConnection connection(timeout);

    const char *const defaultAttributes[] = {"printer-name"};
    ipp_t *defaultAnswer = ask(connection, IPP_OP_CUPS_GET_DEFAULT, defaultAttributes, 1);
    QString defaultQueue;
    if (defaultAnswer) {
        if (ipp_attribute_t *name = ippFindAttribute(defaultAnswer, "printer-name", IPP_TAG_NAME))
            defaultQueue = QString::fromUtf8(ippGetString(name, 0, nullptr));
        ippDelete(defaultAnswer);
    } else if (connection.isSilent()) {
        return (text + connection.failure() + QLatin1Char('\n')).toUtf8();
    }
    text += QStringLiteral("Default queue: %1\n").arg(defaultQueue.isEmpty() ? QStringLiteral("none") : defaultQueue);

    ipp_t *queues = ask(connection, IPP_OP_CUPS_GET_PRINTERS, kQueueAttributes, int(std::size(kQueueAttributes)));
    if (!queues)
        return (text + QStringLiteral("Queues not listed: ") + connection.failure() + QLatin1Char('\n')).toUtf8();
    const auto freeQueues = qScopeGuard([queues] { ippDelete(queues); });
    // One group of attributes a queue, the groups apart by a separator.
    QMap<QString, QString> queue;
    int count = 0;
    const auto tell = [&] {
        if (queue.contains(QStringLiteral("printer-name"))) {
            text += QLatin1Char('\n') + queueText(queue, defaultQueue);
            ++count;
        }
        queue.clear();
    };
    for (ipp_attribute_t *attribute = ippFirstAttribute(queues); attribute; attribute = ippNextAttribute(queues)) {
        if (!ippGetName(attribute)) {
            tell();
            continue;
        }
        if (ippGetGroupTag(attribute) == IPP_TAG_PRINTER)
            queue.insert(QString::fromUtf8(ippGetName(attribute)), valuesOf(attribute));
    }
    tell();
    if (count == 0)
        text += QStringLiteral("No queues.\n");
    return text.toUtf8();
}
