#pragma once

#include <QWebEnginePage>

// The window's page: one object for the window's whole life, whatever renderer it has at the
// moment, so that the scripts, the web channel and the interceptor set on it stay.
class ShellPage final : public QWebEnginePage
{
    Q_OBJECT

public:
    explicit ShellPage(QObject *parent = nullptr);
};
