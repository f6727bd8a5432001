#pragma once

#include "config/serviceorigin.h"
#include "core/lograte.h"

#include <QLoggingCategory>
#include <QString>

class QJsonObject;

// Lets through the page messages of one kind that documents of the service's origin sent. The
// others are dropped; a refused origin is logged at most once a minute per origin, with a count,
// so a looping page cannot flood the log. Use it on one thread.
class PageMessageFilter final
{
public:
    // refusedLine: the log line for a refused document, %1 its origin.
    PageMessageFilter(QString kind, ServiceOrigin origin, const QLoggingCategory &(*category)(), QString refusedLine);

    // Whether a message is of this filter's kind.
    bool isKind(const QString &kind) const;
    // Whether the message's body (its "origin" member) comes from the service; logs when not.
    bool fromService(const QJsonObject &body);

private:
    QString kind;
    ServiceOrigin origin;
    const QLoggingCategory &(*category)();
    QString refusedLine;
    LogRate rate;
};
