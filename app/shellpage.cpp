/*
 * Builds a web page that its parent owns.
 */
#include "shellpage.h"

// Without a profile argument, Qt's default profile applies.
ShellPage::ShellPage(QObject *parent)
    : QWebEnginePage(parent)
{
}
