#include "demosite.h"

#include "localservice.h"

#include <QRandomGenerator>
#include <QUrlQuery>

namespace {

constexpr char kSessionCookie[] = "tessaro_session";

QByteArray page(const QByteArray &title, const QByteArray &body)
{
    return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + title
            + "</title><style>"
              "body{font-family:sans-serif;margin:2em;background:#f4f6f8;color:#223}"
              "main{background:#fff;max-width:32em;padding:1.5em 2em;border-radius:6px;"
              "box-shadow:0 1px 4px rgba(0,0,0,.15)}"
              "label{display:block;margin:.6em 0 .2em}input,button{font-size:1em;padding:.3em}"
              "nav a{margin-right:1em}"
              "</style></head><body><main>"
            + body + "</main></body></html>\n";
}

bool signedIn(const LoggedRequest &request)
{
    return request.header("Cookie").contains(QByteArray(kSessionCookie) + '=');
}

} // namespace

void DemoSite::install(LocalService &service)
{
    installAccounts(service);
    installUpdates(service);
    installSales(service);
}

void DemoSite::installAccounts(LocalService &service)
{
    service.route(QStringLiteral("/"), ServiceReply::redirect("/accounts/login"));

    service.route(QStringLiteral("/accounts/login"), [](const LoggedRequest &request) {
        if (request.method == "POST") {
            // Any name and password sign in.
            ServiceReply reply = ServiceReply::redirect("/home");
            const QByteArray session = QByteArray::number(QRandomGenerator::global()->generate64(), 16);
            reply.headers.append({"Set-Cookie", QByteArray(kSessionCookie) + '=' + session + "; Path=/; HttpOnly"});
            return reply;
        }
        return ServiceReply::html(page("Prijava", R"(
<h1>Halvik Tessaro</h1>
<form method="post" action="/accounts/login">
  <label for="username">Korisnik</label><input id="username" name="username" autofocus>
  <label for="password">Lozinka</label><input id="password" name="password" type="password">
  <p><button type="submit">Prijava</button></p>
</form>
<input type="hidden" id="IsShell" value="false">
)"));
    });

    service.route(QStringLiteral("/home"), [](const LoggedRequest &request) {
        if (!signedIn(request))
            return ServiceReply::redirect("/accounts/login");
        return ServiceReply::html(page("Tessaro", R"(
<h1>Tessaro</h1>
<p id="shell">Checking for the desktop shell&hellip;</p>
<nav><a href="/sales/text">Prodaja (blagajna)</a><a href="/sales/html">Prodaja (pisač)</a>
<a href="/accounts/login">Odjava</a></nav>
<input type="hidden" id="IsShell" value="false">
<script>
  if (typeof JSConnector !== 'undefined')
    JSConnector.displayString('Tessaro start page loaded');
  window.addEventListener('load', function () {
    document.getElementById('shell').textContent = (typeof JSConnector !== 'undefined')
        ? 'Running inside the Tessaro desktop shell.' : 'Running in a plain browser.';
  });
</script>
)"));
    });
}

void DemoSite::installUpdates(LocalService &service)
{
    service.route(QStringLiteral("/updates/checkForUpdates"),
                  ServiceReply::json(R"({"version":0,"files":[]})"));
}

void DemoSite::installSales(LocalService &service)
{
    // Shows, once the shell has marked the page, that the receipt went to the shell.
    static const QByteArray shellNote = R"(
<p id="shellNote">Opened outside the desktop shell: no receipt is output.</p>
<input type="hidden" id="IsShell" value="false">
<script>
  new MutationObserver(function () {
    if (document.getElementById('IsShell').getAttribute('value') === 'true')
      document.getElementById('shellNote').textContent = 'The desktop shell has the receipt.';
  }).observe(document.getElementById('IsShell'), {attributes: true});
</script>
)";

    // A plain-text receipt for a receipt printer on a serial or parallel port: ESC/POS codes
    // (initialise, bold, double height, paper cut with its zero byte) and Latin-1 characters.
    // The script sets the value, so that control characters reach the element unchanged.
    service.route(QStringLiteral("/sales/text"), [](const LoggedRequest &request) {
        if (!signedIn(request))
            return ServiceReply::redirect("/accounts/login");
        return ServiceReply::html(page("Prodaja 1001", R"(
<h1>Prodaja 1001</h1>
<pre id="preview"></pre>
<nav><a href="/home">Natrag</a><a href="/sales/text">Ponovi</a></nav>
<input type="hidden" id="PrintInvoiceData">
<script>
  var receipt = '\x1b@'
    + '\x1b!\x30Caf\xe9 Tessaro\x1b!\x00\n'
    + 'Stra\xdfe 12, 10000 Zagreb\n'
    + '--------------------------------\n'
    + '\x1bE\x01Racun 1001\x1bE\x00\n'
    + 'Caf\xe9 cr\xe8me        2 x 2,50\n'
    + 'Cro\xefssant             1 x 1,80\n'
    + 'Th\xe9 \xe0 la menthe     1 x 2,20\n'
    + '--------------------------------\n'
    + '\x1bE\x01UKUPNO               9,00 EUR\x1bE\x00\n'
    + 'PDV 25 %                   1,80\n\n'
    + 'Hvala na posjeti!\n\n\n\n'
    + '\x1dV\x00';
  document.getElementById('PrintInvoiceData').value = receipt;
  document.getElementById('preview').textContent = receipt.replace(/\x1b[!E]./g, '').replace(/\x1b@|\x1dV\x00/g, '');
</script>
)" + shellNote));
    });

    // An HTML receipt for an installed printer.
    service.route(QStringLiteral("/sales/html"), [](const LoggedRequest &request) {
        if (!signedIn(request))
            return ServiceReply::redirect("/accounts/login");
        return ServiceReply::html(page("Prodaja 1002", R"(
<h1>Prodaja 1002</h1>
<p>The receipt below is printed on the printer chosen in the shell's settings.</p>
<nav><a href="/home">Natrag</a><a href="/sales/html">Ponovi</a></nav>
<textarea id="PrintInvoiceDataHTML" readonly rows="12" cols="60">&lt;!DOCTYPE html&gt;
&lt;html&gt;&lt;head&gt;&lt;meta charset="utf-8"&gt;&lt;style&gt;
body { font: 11pt sans-serif; margin: 4mm; width: 72mm; }
h1 { font-size: 16pt; text-align: center; margin: 0 0 2mm; }
table { width: 100%; border-collapse: collapse; }
td.amount { text-align: right; }
tr.total td { border-top: 1px solid #000; font-weight: bold; }
&lt;/style&gt;&lt;/head&gt;&lt;body&gt;
&lt;h1&gt;Café Tessaro&lt;/h1&gt;
&lt;p&gt;Račun 1002 · Zagreb&lt;/p&gt;
&lt;table&gt;
&lt;tr&gt;&lt;td&gt;Kava s mlijekom&lt;/td&gt;&lt;td class="amount"&gt;2 × 2,00&lt;/td&gt;&lt;/tr&gt;
&lt;tr&gt;&lt;td&gt;Kroasan&lt;/td&gt;&lt;td class="amount"&gt;1 × 1,80&lt;/td&gt;&lt;/tr&gt;
&lt;tr class="total"&gt;&lt;td&gt;Ukupno&lt;/td&gt;&lt;td class="amount"&gt;5,80 €&lt;/td&gt;&lt;/tr&gt;
&lt;/table&gt;
&lt;p&gt;Hvala i doviđenja!&lt;/p&gt;
&lt;/body&gt;&lt;/html&gt;</textarea>
)" + shellNote));
    });
}
