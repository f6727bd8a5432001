/*
 * Serves a small demo till site by registering routes on a LocalService: sign-in and home, update
 * checks and files, reports, sales and virtual printers. A handler typically builds a fragment of
 * markup, page() wraps it into a document, and ServiceReply carries it back. Signing in sets a
 * cookie that signedIn() looks for; the home, reports and sales pages redirect to the login
 * without it, while the daily PDF, the update routes and the printer routes answer without it.
 * Handlers run after the install methods have returned, so they hold what they need by value,
 * through shared or guarded pointers, or in statics. Little is remembered between requests: the
 * next sale number, and whatever the virtual printers hold themselves.
 */
#include "demosite.h"

#include "localservice.h"
#include "updatesigner.h"
#include "virtualprinter.h"

#include "update/updateconstants.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QBuffer>
#include <QDate>
#include <QDateTime>
#include <QFont>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QPointer>
#include <QRandomGenerator>
#include <QUrlQuery>

#include <iterator>

namespace {

// Shared by the login, which sets the cookie, and signedIn(), which looks for it; the two must
// agree or every sign-in would lead straight back to the login page.
constexpr char kSessionCookie[] = "tessaro_session";

// Title and body go into the document exactly as given, so both must already be valid markup in
// UTF-8, the encoding the head declares. Text with characters such as "<" or "&" has to be escaped
// by the caller.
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

// Used three times: to build the download addresses, to register the route that serves them, and
// to cut the prefix off a requested path. The closing slash matters for the last one, because what
// remains must be a relative path without a leading slash.
constexpr char kUpdateFilesPath[] = "/updates/files/";

// The files of the offered update: path relative to the folder ("/" separated) to absolute path.
QMap<QString, QString> updateFiles(const QString &directory)
{
    // A QMap keeps its keys sorted, so the feed lists the files in path order and not in the order
    // the file system happens to return them.
    QMap<QString, QString> files;
    const QDir root(directory);
    // Hidden files are left out, because the filter does not ask for them. A folder that is empty
    // or does not exist simply gives an empty map.
    QDirIterator walk(directory, QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        const QString path = walk.next();
        // The key is the form in which a file is offered and asked for: "lib/core.so" for a file
        // core.so in the subfolder lib.
        files.insert(root.relativeFilePath(path), path);
    }
    return files;
}

// Gives 64 lower-case hexadecimal digits, or an empty array when the file cannot be opened or read
// to its end. The hash reads from the device piece by piece, so a large file is not held in memory
// as a whole.
QByteArray sha256Of(const QString &path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        return {};
    return hash.result().toHex();
}

// The answer to an update check, signed when there is a signer.
ServiceReply checkAnswer(const QByteArray &body, const std::shared_ptr<const UpdateSigner> &signer)
{
    // The signature covers exactly the bytes of body. Whoever changes this must sign after the
    // last change to the text: even a different spacing of the same JSON would no longer match the
    // header. Without a signer the reply simply has no signature header.
    ServiceReply reply = ServiceReply::json(body);
    if (signer)
        reply.headers.append({Update::kSignatureHeader, signer->signatureHeader(body)});
    return reply;
}

// Looks only for the cookie's name followed by "=", not at its value. No list of sessions is kept,
// so a browser that still has its cookie stays signed in when the service is restarted.
bool signedIn(const LoggedRequest &request)
{
    return request.header("Cookie").contains(QByteArray(kSessionCookie) + '=');
}

} // namespace

// Registers a complete site for a caller that has neither update files nor virtual printers. The
// update feed is not part of it, since that needs a folder and a version; installUpdateFeed()
// registers it, under the same check address that installUpdates() uses.
void DemoSite::install(LocalService &service, std::shared_ptr<const UpdateSigner> signer)
{
    installAccounts(service);
    installUpdates(service, std::move(signer));
    installReports(service);
    installSales(service);
    // With no printers the page and its addresses still exist: the state answer is an empty list,
    // which the page shows as printers that are not switched on.
    installPrinters(service, {});
}

// The way in: "/" leads to the login, a POST there leads to "/home", and "/home" without the
// cookie leads back to the login.
void DemoSite::installAccounts(LocalService &service)
{
    service.route(QStringLiteral("/"), ServiceReply::redirect("/accounts/login"));

    // One address serves both halves of the sign-in: a POST from the form sets the cookie and
    // redirects, and a request with another method gets the form itself.
    service.route(QStringLiteral("/accounts/login"), [](const LoggedRequest &request) {
        if (request.method == "POST") {
            // Any name and password sign in.
            ServiceReply reply = ServiceReply::redirect("/home");
            // A fresh random 64-bit number in hexadecimal, so each sign-in gets its own value.
            // "Path=/" is needed because a cookie set at "/accounts/login" would otherwise apply
            // only below "/accounts", and "/home" would never receive it. There is no lifetime, so
            // the browser treats it as a session cookie, and HttpOnly keeps it out of reach of
            // page scripts.
            const QByteArray session = QByteArray::number(QRandomGenerator::global()->generate64(), 16);
            reply.headers.append({"Set-Cookie", QByteArray(kSessionCookie) + '=' + session + "; Path=/; HttpOnly"});
            return reply;
        }
        // The hidden IsShell field starts as "false" on this page as on the others that have it.
        // The sales pages watch the same field for the value "true", which is how they learn that
        // the shell has marked the page.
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
        // The script tests for JSConnector with typeof, because naming an undeclared variable
        // directly would throw in a plain browser and stop the rest of the script. It tests twice:
        // once while the page is parsed, to send the greeting, and again at the load event, to
        // choose the text shown.
        return ServiceReply::html(page("Tessaro", R"(
<h1>Tessaro</h1>
<p id="shell">Checking for the desktop shell&hellip;</p>
<nav><a href="/sales/text">Prodaja (blagajna)</a><a href="/sales/html">Prodaja (pisač)</a>
<a href="/sales/devices">Prodaja (svi pisači)</a><a href="/printers">Virtualni pisači</a>
<a href="/reports">Izvještaji</a><a href="/accounts/login">Odjava</a></nav>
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

void DemoSite::installUpdates(LocalService &service, std::shared_ptr<const UpdateSigner> signer)
{
    // This answer never changes, so it is built and signed once, here, and not at each request.
    // Version 0 with an empty file list offers nothing.
    service.route(QStringLiteral("/updates/checkForUpdates"), checkAnswer(R"({"version":0,"files":[]})", signer));
}

// Offers the files of a folder as an update. One route describes them, the other delivers them,
// and both list the folder afresh at each request, so a file added while the service runs appears
// at the next check without a restart.
void DemoSite::installUpdateFeed(LocalService &service, const QString &directory, double version,
                                 std::shared_ptr<const UpdateSigner> signer)
{
    // The folder, version and signer are captured by value because the handler outlives this call;
    // the shared pointer keeps the signer alive as long as the route exists.
    service.route(QStringLiteral("/updates/checkForUpdates"), [directory, version, signer](const LoggedRequest &request) {
        // The addresses name the host and port the shell reached the service by.
        const QString origin = request.url.toString(QUrl::RemovePath | QUrl::RemoveQuery
                                                    | QUrl::RemoveFragment | QUrl::StripTrailingSlash);
        QJsonArray files;
        const QMap<QString, QString> offered = updateFiles(directory);
        for (auto it = offered.cbegin(); it != offered.cend(); ++it) {
            // The position is -1 for a file directly in the folder, which therefore gets an empty
            // FilePath. Otherwise FilePath is the folder part alone: "lib/x/core.so" gives
            // "lib/x". The file's own name appears only at the end of DownloadURL.
            const qsizetype slash = it.key().lastIndexOf(QLatin1Char('/'));
            QJsonObject entry;
            entry.insert(QStringLiteral("FilePath"), slash < 0 ? QString() : it.key().left(slash));
            entry.insert(QStringLiteral("DownloadURL"),
                         origin + QLatin1String(kUpdateFilesPath)
                                 + QString::fromLatin1(QUrl::toPercentEncoding(it.key(), "/")));
            // Hashed at each check from the file as it is now, so a file replaced while the
            // service runs is announced with its new hash. The price is that each check reads
            // every offered file in full.
            entry.insert(QStringLiteral("SHA256"), QString::fromLatin1(sha256Of(it.value())));
            files.append(entry);
        }
        QJsonObject answer;
        answer.insert(QStringLiteral("version"), version);
        answer.insert(QStringLiteral("files"), files);
        // The compact text is produced once and handed over as bytes, so the body that is sent and
        // the body that is signed are the same.
        return checkAnswer(QJsonDocument(answer).toJson(QJsonDocument::Compact), signer);
    });

    // The trailing "*" makes one route stand for everything below the prefix, including files in
    // subfolders.
    service.route(QLatin1String(kUpdateFilesPath) + QLatin1Char('*'), [directory](const LoggedRequest &request) {
        // Only the files on offer are served, whatever the path asks for.
        const QString wanted = request.path.mid(qsizetype(qstrlen(kUpdateFilesPath)));
        // The requested text is only a key to look up, never a path to open. For
        // "/updates/files/lib/core.so" the key is "lib/core.so"; a key that is not in the map,
        // such as one starting with "../", gives an empty path.
        const QString path = updateFiles(directory).value(wanted);
        QFile file(path);
        // A file that is on offer but cannot be opened gets the same 404 as an unknown one. The
        // empty path is tested first, so nothing is opened for a key that was not found.
        if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
            return ServiceReply::html("Not found", 404);
        return ServiceReply::bytes("application/octet-stream", file.readAll());
    });
}
void DemoSite::installReports(LocalService &service)
{
    service.route(QStringLiteral("/reports"), [](const LoggedRequest &request) {
        if (!signedIn(request))
            return ServiceReply::redirect("/accounts/login");
        // Goes into both the date field and the link, so the link is right before the user has
        // touched the field; the script rewrites it only when the field changes.
        const QByteArray today = QDate::currentDate().toString(Qt::ISODate).toLatin1();
        // The page offers the report in two ways. The link opens it like any address, while the
        // button hands the path to the shell through JSConnector and only shows a message where
        // that object does not exist. Both take their path from reportPath() once the date has
        // changed.
        return ServiceReply::html(page("Izvještaji", R"(
<h1>Izvještaji</h1>
<label for="date">Datum</label><input id="date" type="date" value=")" + today + R"(">
<p><button id="download" type="button">Preuzmi dnevni izvještaj</button></p>
<p id="status"></p>
<p><a id="open" href="/reports/daily?date=)" + today + R"(">Dnevni izvještaj (PDF)</a></p>
<nav><a href="/home">Početna</a></nav>
<input type="hidden" id="IsShell" value="false">
<script>
  var date = document.getElementById('date');
  var link = document.getElementById('open');
  function reportPath() { return '/reports/daily?date=' + encodeURIComponent(date.value); }
  date.addEventListener('change', function () { link.href = reportPath(); });
  document.getElementById('download').addEventListener('click', function () {
    if (typeof JSConnector === 'undefined') {
      document.getElementById('status').textContent = 'Preuzimanje radi samo u desktop ljusci.';
      return;
    }
    JSConnector.downloadReport(reportPath());
  });
</script>
)"));
    });

    // Identified by its address alone: the shell fetches it without the page's sign-in.
    service.route(QStringLiteral("/reports/daily"), [](const LoggedRequest &request) {
        const QString text = QUrlQuery(request.query).queryItemValue(QStringLiteral("date"));
        // A missing parameter, text in another format and a day that does not exist, such as 30
        // February, all give an invalid date and end in the 400 below.
        const QDate date = QDate::fromString(text, Qt::ISODate);
        if (!date.isValid())
            return ServiceReply::html(page("Izvještaj", "<p>Nepoznat datum.</p>"), 400);
        // Empty means that the program runs without a QGuiApplication, so no PDF can be drawn.
        // That is a condition of the service and not of the request, hence 503 and not 400.
        const QByteArray pdf = dailyReportPdf(date);
        if (pdf.isEmpty())
            return ServiceReply::html(page("Izvještaj", "<p>Izvještaj trenutno nije dostupan.</p>"), 503);
        // The file name is built from the parsed date, not from the text of the request, so
        // nothing the caller typed reaches the header. "inline" asks the browser to show the PDF
        // rather than save it.
        ServiceReply reply = ServiceReply::bytes("application/pdf", pdf);
        reply.headers.append({"Content-Disposition",
                              "inline; filename=\"daily-" + date.toString(Qt::ISODate).toLatin1() + ".pdf\""});
        return reply;
    });
}

// Draws the report in memory and returns the finished PDF, or an empty array when it cannot draw.
// The lines are made first, because the number of pages, printed in each footer, must be known
// before the first page is drawn.
QByteArray DemoSite::dailyReportPdf(const QDate &date)
{
    // Drawing text needs the font system that QGuiApplication sets up; with a plain
    // QCoreApplication it is not there. The cast also gives null when there is no application
    // object at all.
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return {};

    // The figures are made up, but the same date always gives the same report.
    struct Line { QString item; int quantity; int priceCents; };
    // The position in this list also decides the price, so moving an entry changes what it costs,
    // and changing the length changes which items a given date draws.
    static const char *const items[] = {"Kava", "Čaj", "Sok od naranče", "Voda 0,5 l", "Kroasan",
                                        "Sendvič", "Jogurt", "Kolač", "Novine", "Žvakaće gume"};
    // The day number is the seed, so a date always starts the same sequence. Each line draws twice
    // from it, first the item and then the quantity; an extra draw or a different order would
    // change every report.
    QRandomGenerator generator(quint32(date.toJulianDay()));
    QList<Line> lines;
    for (int i = 0; i < 110; ++i) {
        const int which = generator.bounded(int(std::size(items)));
        // The upper bound is excluded, so quantities run from 1 to 5. An item costs the same on
        // every line: the first one 120 cents, the last one 120 + 9 * 85 = 885 cents.
        lines.append({QString::fromUtf8(items[which]), generator.bounded(1, 6), 120 + which * 85});
    }

    constexpr int kLinesPerPage = 45;
    // Division rounded up: 110 lines give (110 + 44) / 45 = 3 pages, holding 45, 45 and 20 lines.
    const int pages = int((lines.size() + kLinesPerPage - 1) / kLinesPerPage);
    // Formats cents with a decimal comma and always two decimals: 885 becomes "8,85" and 1205
    // becomes "12,05". Without the zero padding the second would read "12,5". Whole cents also
    // keep the sums exact.
    auto money = [](qint64 cents) {
        return QStringLiteral("%1,%2").arg(cents / 100).arg(cents % 100, 2, 10, QLatin1Char('0'));
    };

    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setTitle(QStringLiteral("Dnevni izvještaj %1").arg(date.toString(Qt::ISODate)));
    writer.setCreator(QStringLiteral("Tessaro demo service"));
    writer.setResolution(72);                       // one unit is one point
    // The margins are in points, the default unit here. They leave about 499 by 746 of the A4 page
    // for drawing, and the painter's origin is the corner of that area, so the coordinates below
    // do not include the margin.
    writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(48, 48, 48, 48)));

    QPainter painter(&writer);
    const QFont titleFont(QStringLiteral("DejaVu Sans"), 16, QFont::Bold);
    const QFont bodyFont(QStringLiteral("DejaVu Sans"), 9);
    const int width = writer.pageLayout().paintRect(QPageLayout::Point).toRect().width();
    // The left edges of number, item, quantity, price and amount. The last column has to fit
    // between 410 and the width of about 499.
    const int columns[] = {0, 40, 260, 320, 410};
    qint64 total = 0;
    for (int pageIndex = 0; pageIndex < pages; ++pageIndex) {
        // The painter already opens the first page when it starts, so a new one is needed only
        // from the second on; otherwise the document would begin with an empty page.
        if (pageIndex > 0)
            writer.newPage();
        painter.setFont(titleFont);
        painter.drawText(0, 20, QStringLiteral("Halvik Tessaro: dnevni izvještaj"));
        painter.setFont(bodyFont);
        painter.drawText(0, 40, QStringLiteral("Datum: %1").arg(date.toString(QStringLiteral("dd.MM.yyyy."))));
        int y = 70;
        painter.drawText(columns[0], y, QStringLiteral("Br."));
        painter.drawText(columns[1], y, QStringLiteral("Artikl"));
        painter.drawText(columns[2], y, QStringLiteral("Kol."));
        painter.drawText(columns[3], y, QStringLiteral("Cijena"));
        painter.drawText(columns[4], y, QStringLiteral("Iznos"));
        painter.drawLine(0, y + 4, width, y + 4);
        // The first row is drawn at 88 and rows are 14 apart, so the 45th is at 88 + 44 * 14 =
        // 704. A full last page would still place the total at 724, above the footer at 740. More
        // lines per page or taller rows would run into the footer.
        y += 18;
        for (int i = pageIndex * kLinesPerPage; i < qMin(int(lines.size()), (pageIndex + 1) * kLinesPerPage); ++i) {
            const Line &line = lines.at(i);
            // Widened before multiplying, so the product is computed in 64 bits like the total it
            // is added to.
            const qint64 amount = qint64(line.quantity) * line.priceCents;
            total += amount;
            // Counts through the whole report: the second page starts with number 46.
            painter.drawText(columns[0], y, QString::number(i + 1));
            painter.drawText(columns[1], y, line.item);
            painter.drawText(columns[2], y, QString::number(line.quantity));
            painter.drawText(columns[3], y, money(line.priceCents));
            painter.drawText(columns[4], y, money(amount));
            y += 14;
        }
        // The total is complete only after the last line has been added, so it is drawn on the
        // last page alone. At this point y is already one row below the last line, and the rule
        // goes 8 above that.
        if (pageIndex == pages - 1) {
            painter.drawLine(0, y - 8, width, y - 8);
            painter.drawText(columns[3], y + 6, QStringLiteral("Ukupno"));
            painter.drawText(columns[4], y + 6, money(total) + QStringLiteral(" EUR"));
        }
        painter.drawText(0, 740, QStringLiteral("Stranica %1 / %2").arg(pageIndex + 1).arg(pages));
    }
    // Must come before the buffer is read: the closing parts of the PDF, such as its
    // cross-reference table, are written only when painting ends, and without them readers could
    // not open the document.
    painter.end();
    return buffer.data();
}
// Three sample sales, one for each way a page hands a receipt over: plain text in
// PrintInvoiceData, HTML in PrintInvoiceDataHTML, and direct calls to TessaroDevices. The first
// two share the note below, which is static so that the handlers can use it without capturing it.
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
        // The raw string passes the backslash escapes through untouched, and the browser turns
        // them into control characters. The preview removes the same codes again, so a new kind of
        // code in the receipt needs a matching pattern there. The figures agree: 2 * 2,50 + 1,80 +
        // 2,20 = 9,00, of which 25 % tax on 7,20 is 1,80.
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
        // The receipt is a whole HTML document inside a textarea, so its markup is written with
        // entities. The browser decodes them once, and the field's value is then the real markup.
        // Written with plain tags, a closing textarea tag in the receipt would end the field
        // early. The total is 2 * 2,00 + 1,80 = 5,80.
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

    // A sale that prints on the named outputs through the shell's TessaroDevices: the receipt
    // (ESC/POS) on "receipt", a ticket on "kitchen", then the cash drawer. Each page is a new
    // sale; its number makes the jobs' keys, so charging the same sale again prints nothing twice.
    // The numbers start from the clock, so that a restarted service does not reuse keys the
    // shell still remembers.
    auto nextSale = std::make_shared<qint64>(QDateTime::currentSecsSinceEpoch() % 10000000);
    // The counter sits behind a shared pointer so that copies of the handler go on counting
    // together, and because a lambda's captured values are constant. The clock moves on by one
    // each second, so a restarted service starts above the numbers already given out unless pages
    // were opened faster than that. The remainder wraps after 10000000 seconds, about 115 days.
    service.route(QStringLiteral("/sales/devices"), [nextSale](const LoggedRequest &request) {
        if (!signedIn(request))
            return ServiceReply::redirect("/accounts/login");
        // Taken after the sign-in check, so a redirected request uses up no number. Reloading the
        // page is a new sale; pressing the charge button again on the same page is not.
        const QByteArray sale = QByteArray::number((*nextSale)++);
        // The number consists of digits only, so it can stand in markup and in a script string
        // unescaped. Charging waits until each job is accepted or refused, not until it is
        // printed: follow() runs on alongside and asks every 500 ms. print() handles its own
        // errors, so a refused receipt stops neither the kitchen ticket nor the drawer. The lines
        // add up to 4,00 + 1,80 + 4,50 = 10,30.
        return ServiceReply::html(page("Prodaja " + sale, R"(
<style>
  table{border-collapse:collapse;margin:.5em 0}
  th,td{border-bottom:1px solid #dde;padding:.2em .6em;text-align:left;vertical-align:top}
  .failed{color:#b00}
</style>
<h1>Prodaja )" + sale + R"( (svi pisači)</h1>
<p id="support">Provjera ljuske&hellip;</p>
<p>Naplata ispisuje račun na izlaz <b>receipt</b> i narudžbu na izlaz <b>kitchen</b>, zatim
otvara ladicu. Ponovna naplata iste prodaje ne ispisuje ništa dvaput.</p>
<p><button id="charge" type="button">Naplati</button>
<button id="drawer" type="button">Stanje ladice</button></p>
<table><thead><tr><th>Korak</th><th>Ishod</th><th>Stanje posla</th></tr></thead>
<tbody id="steps"></tbody></table>
<p id="drawerState"></p>
<h2>Izlazi</h2>
<table><thead><tr><th>Izlaz</th><th>Stanje</th><th>Na čekanju</th><th>Zadržano</th><th>Neuspjelo</th></tr></thead>
<tbody id="outputs"></tbody></table>
<p>Što su pisači primili: <a href="/printers">Virtualni pisači</a></p>
<nav><a href="/home">Natrag</a><a href="/sales/devices">Nova prodaja</a></nav>
<input type="hidden" id="IsShell" value="false">
<script>
  var sale = ')" + sale + R"(';
  // The receipt printer reads Latin-1 text with ESC/POS commands: initialise, centre, bold
  // header, left, the lines, feed and cut.
  var receipt = '\x1b@'
    + '\x1ba\x01\x1bE\x01Caf\xe9 Tessaro\x1bE\x00\n'
    + 'Ilica 1, 10000 Zagreb\n'
    + '\x1ba\x00'
    + 'Racun ' + sale + '\n'
    + '--------------------------------\n'
    + 'Kava s mlijekom        2 x 2,00\n'
    + 'Kroasan                1 x 1,80\n'
    + 'Sendvic                1 x 4,50\n'
    + '--------------------------------\n'
    + '\x1bE\x01UKUPNO               10,30 EUR\x1bE\x00\n'
    + 'Hvala na posjeti!\n'
    + '\x1bd\x04'
    + '\x1dV\x00';
  var kitchen = 'KUHINJA - prodaja ' + sale + '\n'
    + '--------------------\n'
    + '2 x Kava s mlijekom\n'
    + '1 x Kroasan\n'
    + '1 x Sendvic\n\n\n';

  function devices() { return typeof TessaroDevices !== 'undefined' ? TessaroDevices : null; }
  function reason(error) { return error && error.message ? error.message : String(error); }
  function show(cell, text, failed) {
    cell.textContent = text;
    cell.className = failed ? 'failed' : '';
  }
  function notShell() {
    show(document.getElementById('support'), 'Ovaj preglednik nije Tessaro ljuska', true);
  }
  function row(title) {
    var tr = document.createElement('tr');
    var cells = {title: document.createElement('td'), outcome: document.createElement('td'),
                 state: document.createElement('td')};
    cells.title.textContent = title;
    cells.outcome.textContent = '\u2026';
    tr.appendChild(cells.title);
    tr.appendChild(cells.outcome);
    tr.appendChild(cells.state);
    document.getElementById('steps').appendChild(tr);
    return cells;
  }
  function pause(ms) { return new Promise(function (done) { setTimeout(done, ms); }); }

  // Asks for the job's state until it is printed or failed (for two minutes at most).
  async function follow(id, cell) {
    var until = Date.now() + 120000;
    for (;;) {
      var job;
      try {
        job = await devices().job(id);
      } catch (error) {
        show(cell, 'greška: ' + reason(error), true);
        return;
      }
      show(cell, job.state + (job.reason ? ' \u2013 ' + job.reason : ''), job.state === 'failed');
      if (job.state === 'printed' || job.state === 'failed') {
        refreshOutputs();
        return;
      }
      if (Date.now() > until) {
        cell.textContent += ' (praćenje zaustavljeno)';
        return;
      }
      await pause(500);
    }
  }
  async function print(title, output, job) {
    var cells = row(title);
    try {
      var result = await devices().print(output, job);
      show(cells.outcome, 'posao ' + result.id + ' (' + result.state + ')');
      show(cells.state, result.state);
      follow(result.id, cells.state);
    } catch (error) {
      show(cells.outcome, 'odbijeno: ' + reason(error), true);
    }
  }
  async function refreshOutputs() {
    var body = document.getElementById('outputs');
    try {
      var list = await devices().outputs();
      body.replaceChildren();
      list.forEach(function (output) {
        var tr = document.createElement('tr');
        [output.name, output.state, output.queued, output.held, output.failed].forEach(function (value) {
          var td = document.createElement('td');
          td.textContent = value;
          tr.appendChild(td);
        });
        body.appendChild(tr);
      });
    } catch (error) {
      body.replaceChildren();
      var td = document.createElement('td');
      td.colSpan = 5;
      show(td, 'greška: ' + reason(error), true);
      body.appendChild(document.createElement('tr')).appendChild(td);
    }
  }

  document.getElementById('charge').addEventListener('click', async function () {
    if (!devices()) {
      notShell();
      return;
    }
    var button = this;
    button.disabled = true;
    document.getElementById('steps').replaceChildren();
    await print('Račun \u2192 receipt', 'receipt', {text: receipt, key: 'sale-' + sale + '-receipt'});
    await print('Narudžba \u2192 kitchen', 'kitchen', {text: kitchen, key: 'sale-' + sale + '-kitchen'});
    var cells = row('Ladica \u2192 receipt');
    try {
      var opened = await devices().openDrawer('receipt');
      show(cells.outcome, opened && opened.opened === true ? 'otvorena' : JSON.stringify(opened));
    } catch (error) {
      show(cells.outcome, 'odbijeno: ' + reason(error), true);
    }
    button.disabled = false;
    refreshOutputs();
  });

  document.getElementById('drawer').addEventListener('click', async function () {
    var line = document.getElementById('drawerState');
    if (!devices()) {
      notShell();
      return;
    }
    try {
      var state = await devices().drawer('receipt');
      var words = {open: 'otvorena', closed: 'zatvorena', unknown: 'nepoznato'};
      show(line, 'Ladica: ' + (words[state] || state) + ' (' + state + ')');
    } catch (error) {
      show(line, 'Ladica: ' + reason(error), true);
    }
  });

  window.addEventListener('load', function () {
    if (!devices()) {
      notShell();
      return;
    }
    show(document.getElementById('support'), 'Tessaro ljuska, TessaroDevices ' + devices().version + '.');
    refreshOutputs();
  });
</script>
)"));
    });
}

// Lets a browser watch the virtual printers and act on them. The printers stay the caller's: they
// are neither owned nor kept alive here, and each request asks them for their current state.
void DemoSite::installPrinters(LocalService &service, const QList<VirtualPrinter *> &printers)
{
    // Guarded pointers become null when a printer is destroyed, so the handlers, which may live
    // longer, skip it instead of calling into a deleted object.
    QList<QPointer<VirtualPrinter>> watched;
    for (VirtualPrinter *printer : printers)
        watched.append(printer);

    // The printers the request names (?printer=name), or all of them.
    const auto chosen = [watched](const LoggedRequest &request) {
        // A request without the parameter gives an empty name and so means all printers. A name
        // that no printer has selects none, and the action then changes nothing but still answers
        // with the state.
        const QString name = QUrlQuery(request.query).queryItemValue(QStringLiteral("printer"));
        QList<VirtualPrinter *> result;
        for (const QPointer<VirtualPrinter> &printer : watched) {
            if (printer && (name.isEmpty() || printer->name() == name))
                result.append(printer);
        }
        // These are plain pointers, meant to be used at once within the same request; only the
        // guarded list may be kept.
        return result;
    };
    // Also the answer to the two actions below, so a caller sees the effect of its request without
    // asking again. Printers appear in the order in which they were passed in.
    const auto stateReply = [watched] {
        QJsonArray list;
        for (const QPointer<VirtualPrinter> &printer : watched) {
            if (printer)
                list.append(printer->state());
        }
        QJsonObject answer;
        answer.insert(QStringLiteral("printers"), list);
        return ServiceReply::json(QJsonDocument(answer).toJson(QJsonDocument::Compact));
    };
    // The actions change something, so merely opening their address must not trigger them. A 405
    // reply has to name the permitted methods, which is what the Allow header does.
    const auto postOnly = [] {
        ServiceReply reply = ServiceReply::html(page("Pisači", "<p>Samo POST.</p>"), 405);
        reply.headers.append({QByteArray("Allow"), QByteArray("POST")});
        return reply;
    };

    // Open to anyone on this machine, so that the page can be watched in any browser next to
    // the shell.
    service.route(QStringLiteral("/printers"), ServiceReply::html(page("Virtualni pisači", R"(
<style>
  main{max-width:60em}
  section.printer{border-top:1px solid #ccd;margin-top:1em}
  .open{color:#a40;font-weight:bold}
  .job{margin:.8em 0}
  .meta{font-size:.85em;color:#667}
  pre{background:#fafaf4;border:1px solid #ddd;padding:.5em;white-space:pre-wrap;margin:.2em 0}
  .code{font:.75em sans-serif;background:#dde6f3;color:#245;border-radius:3px;padding:0 .25em;margin:0 .1em}
  #status{color:#b00}
</style>
<h1>Virtualni pisači</h1>
<p>Demo blagajna šalje ispise ovim pisačima (TCP na 127.0.0.1). Naredbe pisača (ESC/POS) vide se
kao <span class="code">[oznake]</span>. Najnoviji ispis je na vrhu; čuva se zadnjih 50 po pisaču.
Stranica se osvježava svake sekunde.</p>
<p><button id="clear" type="button">Obriši ispise</button> <span id="status"></span></p>
<div id="printers">Učitavanje&hellip;</div>
<nav><a href="/home">Početna</a></nav>
<input type="hidden" id="IsShell" value="false">
<script>
  var sections = {};
  function el(tag, className, text) {
    var node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  }
  function post(path) {
    return fetch(path, {method: 'POST'}).then(refreshNow, function () {
      document.getElementById('status').textContent = 'Demo servis ne odgovara.';
    });
  }
  function sectionFor(printer) {
    var known = sections[printer.name];
    if (known) return known;
    var parts = {root: el('section', 'printer'), jobsText: ''};
    parts.root.appendChild(el('h2', '', 'Pisač \u201e' + printer.name + '\u201c (' + printer.address + ')'));
    if (printer.hasDrawer) {
      var line = el('p');
      parts.drawer = el('span');
      parts.close = el('button', '', 'Zatvori ladicu');
      parts.close.type = 'button';
      parts.close.addEventListener('click', function () {
        post('/printers/drawer/close?printer=' + encodeURIComponent(printer.name));
      });
      line.appendChild(parts.drawer);
      line.appendChild(document.createTextNode(' '));
      line.appendChild(parts.close);
      parts.root.appendChild(line);
    } else {
      parts.root.appendChild(el('p', '', 'Bez ladice.'));
    }
    parts.counts = el('p', 'meta');
    parts.root.appendChild(parts.counts);
    parts.jobs = el('div');
    parts.root.appendChild(parts.jobs);
    sections[printer.name] = parts;
    return parts;
  }
  function renderJobs(container, jobs) {
    container.replaceChildren();
    if (!jobs.length) container.appendChild(el('p', 'meta', 'Još ništa nije primljeno.'));
    jobs.forEach(function (job) {
      var box = el('div', 'job');
      box.appendChild(el('div', 'meta', 'Ispis ' + job.id + ' \u00b7 ' + job.received.substring(11, 19)
          + ' \u00b7 ' + job.size + ' B' + (job.connected ? ' \u00b7 veza je još otvorena' : '')
          + (job.truncated ? ' \u00b7 prikazan je samo prvi MiB' : '')));
      var text = el('pre');
      job.decoded.forEach(function (part) {
        if (part.code !== undefined) text.appendChild(el('span', 'code', part.code));
        else text.appendChild(document.createTextNode(part.text));
      });
      box.appendChild(text);
      container.appendChild(box);
    });
  }
  function render(state) {
    var root = document.getElementById('printers');
    if (!state.printers.length) {
      root.textContent = 'Virtualni pisači nisu uključeni.';
      return;
    }
    if (root.firstChild && root.firstChild.nodeType === Node.TEXT_NODE) root.replaceChildren();
    state.printers.forEach(function (printer) {
      var parts = sectionFor(printer);
      if (!parts.root.parentNode) root.appendChild(parts.root);
      if (parts.drawer) {
        var open = printer.drawer === 'open';
        parts.drawer.textContent = 'Ladica: ' + (open ? 'otvorena' : 'zatvorena')
            + (open ? ' (sama se zatvara za ' + Math.ceil(printer.drawerClosesInMs / 1000) + ' s)' : '');
        parts.drawer.className = open ? 'open' : '';
        parts.close.disabled = !open;
      }
      parts.counts.textContent = 'Ispisa: ' + printer.jobs.length
          + (printer.hasDrawer ? ' \u00b7 otvaranja ladice: ' + printer.drawerPulses : '')
          + ' \u00b7 veza samo s upitom stanja: ' + printer.statusOnlyConnections;
      var jobsText = JSON.stringify(printer.jobs);
      if (jobsText !== parts.jobsText) {
        parts.jobsText = jobsText;
        renderJobs(parts.jobs, printer.jobs);
      }
    });
  }
  function refreshNow() {
    return fetch('/printers/state', {cache: 'no-store'})
      .then(function (reply) { return reply.json(); })
      .then(function (state) {
        document.getElementById('status').textContent = '';
        render(state);
      }, function () {
        document.getElementById('status').textContent = 'Demo servis ne odgovara.';
      });
  }
  function poll() { refreshNow().then(function () { setTimeout(poll, 1000); }); }
  document.getElementById('clear').addEventListener('click', function () { post('/printers/clear'); });
  poll();
</script>
)")));

    // The page asks for this a second after the previous answer has been dealt with, so slow
    // answers do not pile up. It compares the jobs as JSON text with what it last drew and
    // rebuilds a printer's list only when they differ, while the drawer line and the counts are
    // updated each time.
    service.route(QStringLiteral("/printers/state"), [stateReply](const LoggedRequest &) { return stateReply(); });

    service.route(QStringLiteral("/printers/drawer/close"), [chosen, stateReply, postOnly](const LoggedRequest &request) {
        if (request.method != "POST")
            return postOnly();
        // The page's button sends the printer's name and closes one drawer; without a name this
        // closes the drawer of each watched printer. The state is read afterwards, so the reply
        // reflects the change.
        for (VirtualPrinter *printer : chosen(request))
            printer->closeDrawer();
        return stateReply();
    });

    service.route(QStringLiteral("/printers/clear"), [chosen, stateReply, postOnly](const LoggedRequest &request) {
        if (request.method != "POST")
            return postOnly();
        // The page's button sends no name, so it clears the jobs of all printers; adding the
        // parameter limits it to one.
        for (VirtualPrinter *printer : chosen(request))
            printer->clearJobs();
        return stateReply();
    });
}
