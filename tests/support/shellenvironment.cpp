/*
 * Starts the service first and then writes addresses built from its baseUrl() into settings.ini.
 */
#include "shellenvironment.h"

#include "config/configkeys.h"

ShellEnvironment::ShellEnvironment()
{
    service.route(QStringLiteral("/blank"), ServiceReply::html("<!DOCTYPE html><html><body></body></html>"));
    service.route(QStringLiteral("/updates/checkForUpdates"), ServiceReply::json(R"({"version":0,"files":[]})"));
    // A failed start does not stop the constructor; the result is kept for isReady(), which a test
    // has to ask.
    started = service.start();
    workDir.setSetting(QString::fromLatin1(Config::kMainUrl), service.baseUrl() + QStringLiteral("/blank"));
    workDir.setSetting(QString::fromLatin1(Config::kCheckForNewVersionUrl),
                       service.baseUrl() + QStringLiteral("/updates/checkForUpdates?os="));
}

bool ShellEnvironment::isReady() const
{
    return started && workDir.isValid();
}
