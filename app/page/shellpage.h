#pragma once

#include <QWebEnginePage>

// The window's page: one object for the window's whole life, whatever renderer it has at the
// moment, so that the scripts, the web channel and the interceptor set on it stay. Tells when a
// JavaScript dialog of the page (alert, confirm, prompt, the question before leaving a page)
// holds the page's renderer.
class ShellPage final : public QWebEnginePage
{
    Q_OBJECT

public:
    // profile must outlive the page.
    ShellPage(QWebEngineProfile *profile, QObject *parent);

signals:
    // Around each JavaScript dialog of the page; the renderer waits for the operator meanwhile.
    void javaScriptDialogOpened();
    void javaScriptDialogClosed();

protected:
    void javaScriptAlert(const QUrl &securityOrigin, const QString &msg) override;
    bool javaScriptConfirm(const QUrl &securityOrigin, const QString &msg) override;
    bool javaScriptPrompt(const QUrl &securityOrigin, const QString &msg, const QString &defaultValue,
                          QString *result) override;
};
