#include "demosite.h"
#include "localservice.h"
#include "updatesigner.h"
#include "virtualprinter.h"

#include <QCommandLineParser>
#include <QGuiApplication>
#include <QTextStream>

int main(int argc, char *argv[])
{
    // The service shows no window; it needs a GUI application only to set the text of its PDF
    // reports, so it never asks for a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt picks its platform plugin while this object is built, so the variable has to be set
    // before it.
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
    const QCommandLineOption receiptPrinterOption(QStringLiteral("receipt-printer"),
                                                  QStringLiteral("Port on 127.0.0.1 of the virtual receipt printer, which has the cash drawer, or \"off\" (default: the service's port + 1, left out when taken)."),
                                                  QStringLiteral("port|off"));
    parser.addOption(receiptPrinterOption);
    const QCommandLineOption kitchenPrinterOption(QStringLiteral("kitchen-printer"),
                                                  QStringLiteral("Port on 127.0.0.1 of the virtual kitchen printer, or \"off\" (default: the service's port + 2, left out when taken)."),
                                                  QStringLiteral("port|off"));
    parser.addOption(kitchenPrinterOption);
    const QCommandLineOption noPrintersOption(QStringLiteral("no-printers"),
                                              QStringLiteral("Start no virtual printers."));
    parser.addOption(noPrintersOption);
    // Ends the program itself for --help and for options it does not know, so all options must
    // have been added by now.
    parser.process(app);

    bool portOk = false;
    // Port 0 passes and lets the system pick a free port. 65536 is refused here because the cast
    // to quint16 further down would turn it into 0.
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

    // What is to happen with one printer. A port of 0 means that none was asked for, and the
    // default is worked out once the service listens.
    struct PrinterChoice
    {
        QString name;
        bool hasDrawer = false;
        QString option;
        uint offset = 0;     // from the service's port, unless port is set
        uint port = 0;
        bool off = false;
    };
    // Filled by position, so the order of the fields matters; port and off keep their defaults.
    // With the service on 8470 the offsets give 8471 for receipt and 8472 for kitchen.
    PrinterChoice choices[] = {{QStringLiteral("receipt"), true, receiptPrinterOption.names().constFirst(), 1},
                               {QStringLiteral("kitchen"), false, kitchenPrinterOption.names().constFirst(), 2}};
    for (PrinterChoice &choice : choices) {
        choice.off = parser.isSet(noPrintersOption);
        // With --no-printers the two port options are not even looked at, so a bad value in them
        // goes unreported.
        if (choice.off || !parser.isSet(choice.option))
            continue;
        const QString value = parser.value(choice.option);
        if (value == QLatin1String("off")) {
            choice.off = true;
            continue;
        }
        bool ok = false;
        choice.port = value.toUInt(&ok);
        // An explicit 0 is refused because it could not be told from "not set" below.
        if (!ok || choice.port == 0 || choice.port > 65535) {
            QTextStream(stderr) << "invalid port for the " << choice.name << " printer: " << value << '\n';
            return 2;
        }
    }

    // Stays null without --sign-key; otherwise the page routes and the update feed share this one
    // signer.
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
    // The virtual printers, a receipt printer with a cash drawer and a kitchen printer, each on
    // a port of its own. A port left to its default may be taken, and then that printer is left
    // out; a port asked for must be free.
    QList<VirtualPrinter *> printers;
    for (const PrinterChoice &choice : choices) {
        if (choice.off)
            continue;
        // Asks the service for its port, as --port 0 leaves the number open until now. The sum is
        // a uint: 65535 + 1 stays 65536 and fails the range check, where a quint16 would wrap to 0
        // and listen on an arbitrary port.
        const uint printerPort = choice.port ? choice.port : service.port() + choice.offset;
        // Owned by the application object, which is destroyed after service because it was
        // declared first.
        auto *printer = new VirtualPrinter(choice.name, choice.hasDrawer, &app);
        if (printerPort <= 65535 && printer->listen(quint16(printerPort))) {
            printers.append(printer);
            QTextStream(stdout) << "Virtual " << choice.name << " printer on tcp://127.0.0.1:"
                                << printer->port() << Qt::endl;
            continue;
        }
        // Without this the failed printer would stay a child of app until the program ends.
        delete printer;
        QTextStream(stderr) << "cannot listen on 127.0.0.1:" << printerPort << " for the virtual "
                            << choice.name << " printer (choose a port with --" << choice.option
                            << "=N, or leave it out with --" << choice.option << "=off)" << Qt::endl;
        if (choice.port)
            return 1;
    }
    DemoSite::installPrinters(service, printers);
    if (!printers.isEmpty())
        QTextStream(stdout) << "What the printers received: " << service.baseUrl() << "/printers" << Qt::endl;
    QTextStream(stdout) << "Tessaro demo service listening on " << service.baseUrl() << Qt::endl;
    // Requests are handled in the event loop that exec() starts, so connecting this late misses
    // none. Qt::endl flushes, which shows each line at once even when the output goes to a pipe.
    QObject::connect(&service, &LocalService::requestReceived, &service, [](const LoggedRequest &request) {
        QTextStream(stdout) << request.method << ' ' << request.pathAndQuery() << Qt::endl;
    });
    return app.exec();
}
