#pragma once

#include <QList>

#include <memory>

class LocalService;
class UpdateSigner;
class QString;
class QByteArray;
class QDate;
class VirtualPrinter;

// The pages and endpoints of the bundled stand-in for the web service: a login page, a start
// page that talks to the shell through JSConnector, sale pages that carry receipts, the reports,
// the update check, and the page that shows what the virtual printers received.
class DemoSite final
{
public:
    // Adds every route of the demo to service. With a signer, every answer of the update check
    // carries its signature.
    static void install(LocalService &service, std::shared_ptr<const UpdateSigner> signer = {});
    // Shows printers on /printers (with /printers/state, its JSON, and the POST routes
    // /printers/drawer/close and /printers/clear). install() shows none; the printers must
    // outlive the service.
    static void installPrinters(LocalService &service, const QList<VirtualPrinter *> &printers);
    // Makes the update check offer version, made of every file below directory (subdirectories
    // become the files' FilePath), each with its SHA256 sum, served under /updates/files/.
    static void installUpdateFeed(LocalService &service, const QString &directory, double version,
                                  std::shared_ptr<const UpdateSigner> signer = {});

    // The daily report for date: a PDF of several pages. Needs a QGuiApplication (for the fonts);
    // empty without one.
    static QByteArray dailyReportPdf(const QDate &date);

private:
    static void installAccounts(LocalService &service);
    static void installUpdates(LocalService &service, std::shared_ptr<const UpdateSigner> signer);
    static void installReports(LocalService &service);
    static void installSales(LocalService &service);
};
