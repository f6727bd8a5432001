/*
 * Searches all descendants of the window, at any depth, by object name.
 */
#include "shellwindow.h"

#include <QWebEngineView>
#include <QWidget>

QWebEngineView *ShellWindow::webView(const QWidget &window)
{
    return window.findChild<QWebEngineView *>(QStringLiteral("webView"));
}
