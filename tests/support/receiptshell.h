#pragma once

#include "shellenvironment.h"

#include <QByteArray>
#include <QString>

#include <memory>

class MainWindow;
class QWebEngineView;

// A page load on a loaded machine.
inline constexpr int kLoadTimeout = 30000;

// A JavaScript string literal for text, control characters and zero bytes included.
QByteArray scriptString(const QString &text);

// A sale page: the receipt element (a form field unless given as other markup) gets its value
// from a script, so any character can be carried; IsShell starts out "false".
QByteArray salePage(const QString &receiptId, const QString &receipt, const QByteArray &receiptMarkup = {});

// What script gives in the main world of the page in view, as text ("(no answer)" when it
// gives none in time).
QString evaluate(QWebEngineView *view, const QString &script);

// The value attribute of IsShell in the page in view ("" when there is no such element).
QString shellMark(QWebEngineView *view);

// A main window in the test's working directory, with its start page loaded.
struct Shell
{
    Shell();
    ~Shell();

    // Constructs the window (settings.ini as the test left it) and waits for its start page.
    bool start();
    // The same, with receipts going to port in serial mode.
    bool startSerial(const QString &port);
    // The same, with receipts printed on the named printer in printer mode.
    bool startPrinter(const QString &printerName);

    // Loads a path of the service (or a full address), waits for that load to finish and for the
    // page to be marked.
    bool open(const QString &pathOrUrl);

    ShellEnvironment environment;
    std::unique_ptr<MainWindow> window;
    QWebEngineView *view = nullptr;

private:
    bool startWith(bool useSerialPort, const QString &printerPort);
};
