#include "launchermode.h"

#include "core/launcherconstants.h"

#include "diagnostics/diagnosticsbundle.h"
#include "update/starttidy.h"
#include "update/probationrecord.h"
#include "update/updatelog.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QtWebEngineCore/qtwebenginecoreglobal.h>

#include <cstdio>
#include <sys/stat.h>

namespace {

// The archive is made with the working copy as the working directory; its path is the last line
// on standard output, a failure one line on standard error.
int diagnostics(int &argc, char **argv)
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
    if (const Result<> written = bundle.write(directory); !written) {
        std::fprintf(stderr, "halvik-tessaro: %s\n", qPrintable(written.error()));
        return bundle.destinationRefused() ? Launcher::kDiagnosticsRefusedExitCode : 1;
    }
    std::printf("%s\n", QFile::encodeName(bundle.path()).constData());
    return 0;
}

// The launcher runs this after the version on probation failed its starts, with the working copy
// as the working directory, once it has put the previous program back in place: first the
// program that the failed version replaced, and when that cannot, the package's own. Its lines
// go to the log; it never ends with the restart code, which would start the failed version.
int putBack(int &argc, char **argv)
{
    QCoreApplication application(argc, argv);
    // An install that a crash cut short comes first, as at every start.
    StartTidy::forPutBack();
    const QString root = QDir::currentPath();
    const Result<std::optional<ProbationRecord>> loaded = ProbationRecord::load(root);
    if (!loaded) {
        qCWarning(lcUpdate).noquote() << QStringLiteral("update: cannot put back the version on probation: %1").arg(loaded.error());
        return 1;
    }
    const std::optional<ProbationRecord> &record = loaded.value();
    if (!record)
        return 0;
    if (const Result<> putBack = record->putBack(); !putBack) {
        qCWarning(lcUpdate).noquote() << QStringLiteral("update: cannot put back version %1, the next start tries again: %2")
                                      .arg(record->version)
                                      .arg(putBack.error());
        return 1;
    }
    qCWarning(lcUpdate).noquote() << QStringLiteral("update: version %1 is put back").arg(record->version);
    return 0;
}

} // namespace

std::optional<int> LauncherMode::run(int &argc, char **argv)
{
    const QByteArray mode = qgetenv(Launcher::kModeVariable);
    if (mode.isEmpty())
        return std::nullopt;
    if (mode == Launcher::kDiagnosticsMode)
        return diagnostics(argc, argv);
    if (mode == Launcher::kPutBackMode)
        return putBack(argc, argv);
    std::fprintf(stderr, "halvik-tessaro: this program has no mode %s\n", mode.constData());
    return 1;
}
