#include "tilltest.h"

#include "installedtill.h"
#include "localservice.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>

namespace TillTest {

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

bool writeFile(const QString &path, const QByteArray &content, bool executable)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
        return false;
    file.close();
    return !executable || file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
}

QString canonical(const QString &path)
{
    return QFileInfo(path).canonicalFilePath();
}

bool hasTimedLine(const QByteArray &log, const QString &text)
{
    const QRegularExpression line(QStringLiteral(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} .*)")
                                          + QRegularExpression::escape(text),
                                  QRegularExpression::MultilineOption);
    return line.match(QString::fromUtf8(log)).hasMatch();
}

bool placeStandIn(const InstalledTill &till, const QByteArray &script)
{
    const QString copy = till.workingCopy();
    if (!QDir().mkpath(copy) || !writeFile(copy + QLatin1Char('/') + kProgramName, "#!/bin/sh\n" + script, true))
        return false;
    QSettings settings(copy + QStringLiteral("/settings.ini"), QSettings::IniFormat);
    settings.setValue(QStringLiteral("version"), 1000);
    settings.sync();
    return settings.status() == QSettings::NoError;
}

void serveUpToDate(LocalService &service)
{
    service.route(kStartPath, ServiceReply::html("<!DOCTYPE html><html><head><title>Prijava</title></head><body>Prijava</body></html>"));
    service.route(kCheckPath, ServiceReply::json(R"({"version":0,"files":[]})"));
}

} // namespace TillTest
