#include "shellpage.h"

ShellPage::ShellPage(QWebEngineProfile *profile, QObject *parent)
    : QWebEnginePage(profile, parent)
{
}

// The engine's own dialogs stay; the shell only notes when they are open. The question before
// leaving a page comes as a confirmation too.
void ShellPage::javaScriptAlert(const QUrl &securityOrigin, const QString &msg)
{
    emit javaScriptDialogOpened();
    QWebEnginePage::javaScriptAlert(securityOrigin, msg);
    emit javaScriptDialogClosed();
}

bool ShellPage::javaScriptConfirm(const QUrl &securityOrigin, const QString &msg)
{
    emit javaScriptDialogOpened();
    const bool confirmed = QWebEnginePage::javaScriptConfirm(securityOrigin, msg);
    emit javaScriptDialogClosed();
    return confirmed;
}

bool ShellPage::javaScriptPrompt(const QUrl &securityOrigin, const QString &msg, const QString &defaultValue,
                                 QString *result)
{
    emit javaScriptDialogOpened();
    const bool accepted = QWebEnginePage::javaScriptPrompt(securityOrigin, msg, defaultValue, result);
    emit javaScriptDialogClosed();
    return accepted;
}
