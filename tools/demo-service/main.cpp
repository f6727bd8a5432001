#include "demosite.h"
#include "localservice.h"
#include "updatesigner.h"

#include <QCommandLineParser>
#include <QGuiApplication>
#include <QTextStream>

int main(int argc, char *argv[])
{
    // The service shows no window; it needs a GUI application only to set the text of its PDF
    // reports, so it never asks for a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tessaro-demo-service"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Local stand-in for the Tessaro web service."));
    parser.addHelpOption();
    const QCommandLineOption portOption(QStringLiteral("port"),
                                        QStringLiteral("Port on 127.0.0.1 (default 8470)."),
                                        QStringLiteral("port"), QStringLiteral("8470"));
    parser.addOption(portOption);
    const QCommandLineOption updateDirOption(QStringLiteral("update-dir"),
                                             QStringLiteral("Offer the files below this folder as an update."),
                                             QStringLiteral("folder"));
    parser.addOption(updateDirOption);
    const QCommandLineOption updateVersionOption(QStringLiteral("update-version"),
                                                 QStringLiteral("Version number of that update (default 1)."),
                                                 QStringLiteral("version"), QStringLiteral("1"));
    parser.addOption(updateVersionOption);
    const QCommandLineOption signKeyOption(QStringLiteral("sign-key"),
                                           QStringLiteral("Sign the answers of the update check with this Ed25519 private key (PEM, as update-sign generate writes it)."),
                                           QStringLiteral("file"));
    parser.addOption(signKeyOption);
    parser.process(app);

    bool portOk = false;
    const uint port = parser.value(portOption).toUInt(&portOk);
    if (!portOk || port > 65535) {
        QTextStream(stderr) << "invalid port: " << parser.value(portOption) << '\n';
        return 2;
    }

    bool versionOk = false;
    const double updateVersion = parser.value(updateVersionOption).toDouble(&versionOk);
    if (!versionOk) {
        QTextStream(stderr) << "invalid update version: " << parser.value(updateVersionOption) << '\n';
        return 2;
    }

    std::shared_ptr<const UpdateSigner> signer;
    if (parser.isSet(signKeyOption)) {
        QString why;
        signer = std::make_shared<const UpdateSigner>(UpdateSigner::load(parser.value(signKeyOption), &why));
        if (!signer->isValid()) {
            QTextStream(stderr) << "cannot sign: " << why << '\n';
            return 2;
        }
    }

    LocalService service;
    DemoSite::install(service, signer);
    if (parser.isSet(updateDirOption))
        DemoSite::installUpdateFeed(service, parser.value(updateDirOption), updateVersion, signer);
    if (!service.start(static_cast<quint16>(port))) {
        QTextStream(stderr) << "cannot listen on 127.0.0.1:" << port << '\n';
        return 1;
    }
    QTextStream(stdout) << "Tessaro demo service listening on " << service.baseUrl() << Qt::endl;
    QObject::connect(&service, &LocalService::requestReceived, &service, [](const LoggedRequest &request) {
        QTextStream(stdout) << request.method << ' ' << request.pathAndQuery() << Qt::endl;
    });
    return app.exec();
}
