#pragma once

#include <QString>
#include <QVariant>

class QWebEnginePage;

// Runs script in the page's main frame and returns its result once it arrives (an invalid
// variant when nothing came back within timeoutMs). Spins the event loop meanwhile.
QVariant evaluateInPage(QWebEnginePage *page, const QString &script, int timeoutMs = 30000);

// Waits until the page has finished loading url (ok or not); false on time-out.
bool waitForLoad(QWebEnginePage *page, int timeoutMs = 30000);
