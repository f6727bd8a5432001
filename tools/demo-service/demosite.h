#pragma once

class LocalService;

// The pages and endpoints of the bundled stand-in for the web service: a login page, a start
// page that talks to the shell through JSConnector, sale pages that carry receipts, and the
// update check.
class DemoSite final
{
public:
    // Adds every route of the demo to service.
    static void install(LocalService &service);

private:
    static void installAccounts(LocalService &service);
    static void installUpdates(LocalService &service);
    static void installSales(LocalService &service);
};
