/*
 * Builds sale pages for the tests and drives a real main window through them. A Shell writes the
 * printer settings, constructs the window and waits for its start page, after which open() loads
 * further pages. Waiting is done by running small scripts in the page again and again while the
 * event loop turns.
 */
#include "receiptshell.h"

#include "pagescript.h"
#include "shellwindow.h"

#include "app/window/mainwindow.h"
#include "config/configkeys.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>
#include <QWebEngineView>

QByteArray scriptString(const QString &text)
{
    // JSON does the escaping: the text a"b becomes ["a\"b"], and cutting the first and last byte
    // leaves the quoted string.
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

QByteArray salePage(const QString &receiptId, const QString &receipt, const QByteArray &receiptMarkup)
{
    QByteArray body = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Sale</title></head><body>"
                      "<p>Sale</p><input type=\"hidden\" id=\"IsShell\" value=\"false\">";
    // Given markup wins over receiptId; with both empty the page has no receipt element.
    if (!receiptMarkup.isEmpty()) {
        body += receiptMarkup;
    } else if (!receiptId.isEmpty()) {
        body += "<input type=\"hidden\" id=\"" + receiptId.toUtf8() + "\"><script>document.getElementById('"
                + receiptId.toUtf8() + "').value = " + scriptString(receipt) + ";</script>";
    }
    return body + "</body></html>";
}

QString evaluate(QWebEngineView *view, const QString &script)
{
    bool answered = false;
    const QVariant result = evaluateInPage(view->page(), script, kLoadTimeout, &answered);
    // A script that yields undefined or null gives an empty string, which stays distinct from no
    // answer.
    return answered ? result.toString() : QStringLiteral("(no answer)");
}

QString shellMark(QWebEngineView *view)
{
    return evaluate(view, QStringLiteral("(function(){var e=document.getElementById('IsShell');"
                                         "return e ? String(e.getAttribute('value')) : '';})()"));
}

// Defined here because unique_ptr needs the complete MainWindow to delete it; the header only
// declares the class.
Shell::Shell() = default;
Shell::~Shell() = default;

bool Shell::start()
{
    window = std::make_unique<MainWindow>();
    view = ShellWindow::webView(*window);
    const QString blank = environment.service.url(QStringLiteral("/blank")).toString();
    // The address is compared too, since a page that was there before could also report
    // "complete".
    return view && QTest::qWaitFor([&] {
        return evaluate(view, QStringLiteral("location.href + ' ' + document.readyState"))
                == blank + QStringLiteral(" complete");
    }, kLoadTimeout);
}

bool Shell::startSerial(const QString &port)
{
    return startWith(true, port);
}

bool Shell::startPrinter(const QString &printerName)
{
    return startWith(false, printerName);
}

bool Shell::startWith(bool useSerialPort, const QString &printerPort)
{
    if (!environment.isReady())
        return false;
    // The settings have to be written before start() constructs the window.
    environment.workDir.setSetting(QString::fromLatin1(Config::kUseSerialPort), useSerialPort);
    environment.workDir.setSetting(QString::fromLatin1(Config::kPrinterPort), printerPort);
    return start();
}

bool Shell::open(const QString &pathOrUrl)
{
    const QUrl url = pathOrUrl.startsWith(QLatin1Char('/')) ? environment.service.url(pathOrUrl) : QUrl(pathOrUrl);
    // The spy must exist before setUrl(), or an early signal could be missed.
    QSignalSpy finished(view, &QWebEngineView::loadFinished);
    view->setUrl(url);
    // The address check passes over a finish that belongs to another page. The mark is polled
    // separately, and only after the load, so each wait has its own kLoadTimeout.
    return QTest::qWaitFor([&] { return !finished.isEmpty() && view->url() == url; }, kLoadTimeout)
            && QTest::qWaitFor([&] { return shellMark(view) == QLatin1String("true"); }, kLoadTimeout);
}
