// The floor for the start-up benchmark: a bare web view that opens one address maximised, with
// nothing of the shell around it.

#include <QApplication>
#include <QUrl>
#include <QWebEngineView>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QWebEngineView view;
    view.setUrl(QUrl(QApplication::arguments().value(1)));
    view.showMaximized();
    return app.exec();
}
