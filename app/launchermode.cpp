#include "launchermode.h"

#include "launcherconstants.h"

#include "diagnostics/diagnosticsbundle.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QtWebEngineCore/qtwebenginecoreglobal.h>

#include <cstdio>
#include <sys/stat.h>

std::optional<int> LauncherMode::run(int &argc, char **argv)
{
    const QByteArray mode = qgetenv(Launcher::kModeVariable);
    if (mode.isEmpty())
        return std::nullopt;
    if (mode == Launcher::kDiagnosticsMode)
        return diagnostics(argc, argv);
    std::fprintf(stderr, "halvik-tessaro: this program has no mode %s\n", mode.constData());
    return 1;
}

// The archive is made with the working copy as the working directory; its path is the last line
// on standard output, a failure one line on standard error.
int LauncherMode::diagnostics(int &argc, char **argv)
{
    // Whatever the archive gathers, from the logs to the archive itself, is for its owner alone.
    ::umask(S_IRWXG | S_IRWXO);
    QCoreApplication application(argc, argv);
    const QString directory = qEnvironmentVariableIsEmpty(Launcher::kDiagnosticsDirectoryVariable)
            ? QDir::currentPath() : qEnvironmentVariable(Launcher::kDiagnosticsDirectoryVariable);
    DiagnosticsBundle bundle(QDir::currentPath(), qEnvironmentVariable(Launcher::kPackageDirectoryVariable));
    bundle.addVersion(QStringLiteral("web engine"), QStringLiteral("%1 (Chromium %2, security patches %3)")
                                                            .arg(QLatin1String(qWebEngineVersion()),
                                                                 QLatin1String(qWebEngineChromiumVersion()),
                                                                 QLatin1String(qWebEngineChromiumSecurityPatchVersion())));
    if (!bundle.write(directory)) {
        std::fprintf(stderr, "halvik-tessaro: %s\n", qPrintable(bundle.error()));
        return bundle.destinationRefused() ? Launcher::kDiagnosticsRefusedExitCode : 1;
    }
    std::printf("%s\n", QFile::encodeName(bundle.path()).constData());
    return 0;
}
