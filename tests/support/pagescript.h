#pragma once

#include <QString>
#include <QVariant>

class QWebEnginePage;

// Runs script in the page's main world and returns its result once it arrives. Spins the event
// loop meanwhile. *answered (when given) tells an answer, even an empty one, from no answer
// within timeoutMs; an answer that comes later is dropped safely.
QVariant evaluateInPage(QWebEnginePage *page, const QString &script, int timeoutMs = 30000,
                        bool *answered = nullptr);
