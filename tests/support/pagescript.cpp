/*
 * Starts a script in a web page and pumps events until its callback reports or time runs out.
 */
#include "pagescript.h"

#include <QDeadlineTimer>
#include <QTest>
#include <QWebEnginePage>

#include <memory>

QVariant evaluateInPage(QWebEnginePage *page, const QString &script, int timeoutMs, bool *answered)
{
    // Shared ownership keeps both alive for a callback that runs after this function has returned.
    auto result = std::make_shared<QVariant>();
    auto done = std::make_shared<bool>(false);
    page->runJavaScript(script, [result, done](const QVariant &value) {
        *result = value;
        *done = true;
    });
    QDeadlineTimer deadline(timeoutMs);
    while (!*done && !deadline.hasExpired())
        QTest::qWait(10);
    if (answered)
        *answered = *done;
    return *result;
}
