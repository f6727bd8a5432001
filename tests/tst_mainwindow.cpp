#include "app/window/mainwindow.h"
#include "app/window/receiptindicator.h"
#include "app/process/startup.h"
#include "config/settings.h"
#include "support/debuglog.h"
#include "support/baseurlservice.h"
#include "support/pagescript.h"
#include "support/shellenvironment.h"
#include "support/shellwindow.h"
#include "support/statusbarcontrols.h"

#include "servicebaseurl.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QGridLayout>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <QWebEngineCertificateError>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <QtTest>

#include <memory>

// The main window as the operator sees it: start page, status bar, progress, closing.
class tst_MainWindow : public QObject
{
    Q_OBJECT

private slots:
    void icons();
    void startPage_data();
    void startPage();
    void noSettingsFileMeansTheServiceDefaults();
    void malformedStartPageLeavesWindowUsable();
    void formAndStatusBar();
    void startPrintsNoConnectionWarning();
    void noContextMenuInPages();
    void certificateErrorsAreNeverOverridden();
    void progressFollowsPageLoads();
    void closedAsReceiptsWarmUp();
    void webCacheIsBoundedInsideTheProfile();
    // Last: it ends the application's event loop.
    void closingEndsTheEventLoopWithZero();

private:
    static QProgressBar *progressBar(MainWindow &window);
};

QProgressBar *tst_MainWindow::progressBar(MainWindow &window)
{
    return window.statusBar()->findChild<QProgressBar *>();
}

void tst_MainWindow::icons()
{
    const QImage cloudSun(QStringLiteral(":/img/images/cloud_sun.png"));
    QCOMPARE(cloudSun.size(), QSize(128, 128));
    QVERIFY(cloudSun.hasAlphaChannel());
    const QImage gear(QStringLiteral(":/img/images/settings.png"));
    QCOMPARE(gear.size(), QSize(256, 256));
    QVERIFY(gear.hasAlphaChannel());
    // Real pictures, not empty canvases: both have transparent and opaque pixels.
    QCOMPARE(cloudSun.pixelColor(0, 127).alpha(), 0);
    QCOMPARE(cloudSun.pixelColor(64, 95).alpha(), 255);
    QCOMPARE(gear.pixelColor(0, 255).alpha(), 0);
    QCOMPARE(gear.pixelColor(128, 128).alpha(), 0);  // the hole in the middle
    QCOMPARE(gear.pixelColor(128, 190).alpha(), 255);
}

void tst_MainWindow::startPage_data()
{
    QTest::addColumn<QByteArray>("mainUrlLine");  // line for settings.ini; null = no key
    QTest::addColumn<QString>("expectedUrl");     // "@" stands for the local service's base
    QTest::addColumn<bool>("servedLocally");

    const QString login = QStringLiteral(TESSARO_SERVICE_BASE_URL "/accounts/login");
    QTest::newRow("mainUrl absent") << QByteArray() << login << false;
    QTest::newRow("mainUrl empty") << QByteArray("mainUrl=") << login << false;
    QTest::newRow("page of the service") << QByteArray("mainUrl=@/start?shop=7")
                                         << QStringLiteral("@/start?shop=7") << true;
}

void tst_MainWindow::startPage()
{
    QFETCH(QByteArray, mainUrlLine);
    QFETCH(QString, expectedUrl);
    QFETCH(bool, servedLocally);

    ShellEnvironment env;
    QVERIFY(env.isReady());
    env.service.route(QStringLiteral("/start"), ServiceReply::html("<html><body>start</body></html>"));
    const QByteArray base = env.service.baseUrl().toUtf8();
    QByteArray file = "[General]\ncheckForNewVersionUrl=" + base + "/updates/checkForUpdates?os=\n";
    if (!mainUrlLine.isNull())
        file += mainUrlLine.replace('@', base) + '\n';
    env.workDir.writeSettingsFile(file);
    expectedUrl.replace(QLatin1Char('@'), QString::fromUtf8(base));

    MainWindow window;
    QWebEngineView *view = ShellWindow::webView(window);
    QVERIFY(view);
    QCOMPARE(view->url(), QUrl(expectedUrl));
    if (servedLocally) {
        QTRY_COMPARE_WITH_TIMEOUT(evaluateInPage(view->page(), QStringLiteral("document.body.textContent")).toString(),
                                  QStringLiteral("start"), 30000);
        QCOMPARE(env.service.requestsFor(QStringLiteral("/start")).size(), 1);
        QCOMPARE(env.service.requestsFor(QStringLiteral("/start")).first().query, QStringLiteral("shop=7"));
    }
    QVERIFY(env.service.requestsFor(QStringLiteral("/blank")).isEmpty());
    // Reading the start page wrote nothing back.
    QCOMPARE(env.workDir.settingsFile(), file);
}

// With no settings.ini at all, the start page and the update check go to the service base URL,
// and nothing is written.
void tst_MainWindow::noSettingsFileMeansTheServiceDefaults()
{
    const QString unservable = BaseUrlService::unservableReason();
    if (!unservable.isEmpty())
        QSKIP(qPrintable(unservable));
    LocalService base;
    base.route(QStringLiteral("/accounts/login"), ServiceReply::html("<html><body>login</body></html>"));
    base.route(QStringLiteral("/updates/checkForUpdates"), ServiceReply::json(R"({"version":0,"files":[]})"));
    QString why;
    QVERIFY2(BaseUrlService::start(base, &why), qPrintable(why));
    TestWorkDir dir;
    QVERIFY(dir.isValid());

    const std::unique_ptr<MainWindow> window = Startup::openWindow();
    QWebEngineView *view = ShellWindow::webView(*window);
    QTRY_COMPARE_WITH_TIMEOUT(evaluateInPage(view->page(), QStringLiteral("document.body.textContent")).toString(),
                              QStringLiteral("login"), 30000);
    const QList<LoggedRequest> checks = base.requestsFor(QStringLiteral("/updates/checkForUpdates"));
    QCOMPARE(checks.size(), 1);
    QCOMPARE(checks.first().query, QStringLiteral("os=1"));
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("settings.ini"))));
}

void tst_MainWindow::malformedStartPageLeavesWindowUsable()
{
    ShellEnvironment env;
    QVERIFY(env.isReady());
    env.service.route(QStringLiteral("/later"), ServiceReply::html("<html><body>later</body></html>"));
    env.workDir.setSetting(QStringLiteral("mainUrl"), QStringLiteral("http://[not a host/x"));

    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QWebEngineView *view = ShellWindow::webView(window);
    QTRY_VERIFY_WITH_TIMEOUT(!view->page()->isLoading(), 30000);
    QVERIFY(env.service.requestsFor(QStringLiteral("/blank")).isEmpty());

    // The window goes on working: the settings button is there and pages still load.
    QPushButton *settings = StatusBarControls::settingsButton(window);
    QVERIFY(settings);
    QVERIFY(settings->isEnabled());
    view->setUrl(env.service.url(QStringLiteral("/later")));
    QTRY_COMPARE_WITH_TIMEOUT(evaluateInPage(view->page(), QStringLiteral("document.body.textContent")).toString(),
                              QStringLiteral("later"), 30000);
}

void tst_MainWindow::formAndStatusBar()
{
    ShellEnvironment env;
    QVERIFY(env.isReady());
    MainWindow window;

    QCOMPARE(window.objectName(), QStringLiteral("MainWindow"));
    QCOMPARE(window.windowTitle(), QStringLiteral("Halvik Tessaro"));
    QVERIFY(!window.windowIcon().isNull());
    QCOMPARE(window.centralWidget()->objectName(), QStringLiteral("centralWidget"));
    auto *grid = window.centralWidget()->findChild<QGridLayout *>(QStringLiteral("gridLayout"));
    QVERIFY(grid);
    QCOMPARE(grid->spacing(), 6);
    QCOMPARE(grid->contentsMargins(), QMargins(3, 3, 3, 3));
    int row, column, rowSpan, columnSpan;
    grid->getItemPosition(grid->indexOf(ShellWindow::webView(window)), &row, &column, &rowSpan, &columnSpan);
    QCOMPARE(QList<int>({row, column, rowSpan, columnSpan}), QList<int>({0, 0, 1, 2}));

    // Icon-only settings button at the right, without an object name; beside it the reprint
    // button, disabled before the first receipt; progress bar hidden at the left.
    QCOMPARE(window.statusBar()->findChildren<QPushButton *>().size(), 2);
    QPushButton *settings = StatusBarControls::settingsButton(window);
    QVERIFY(settings);
    QVERIFY(settings->text().isEmpty());
    QVERIFY(!settings->icon().isNull());
    QCOMPARE(settings->iconSize(), QSize(20, 24));
    QPushButton *reprint = StatusBarControls::reprintButton(window);
    QVERIFY(reprint);
    QCOMPARE(reprint->text(), QStringLiteral("Ispiši ponovno"));
    QVERIFY(!reprint->isEnabled());
    QWidget *indicator = StatusBarControls::receiptIndicator(window);
    QVERIFY(indicator);
    QVERIFY(indicator->isHidden());
    QProgressBar *bar = progressBar(window);
    QVERIFY(bar);
    QCOMPARE(bar->minimum(), 0);
    QCOMPARE(bar->maximum(), 100);

    window.showMaximized();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_VERIFY_WITH_TIMEOUT(!ShellWindow::webView(window)->page()->isLoading(), 30000);
    QVERIFY(!bar->isVisible());
    QVERIFY(settings->isVisible());
    QVERIFY(settings->mapTo(&window, QPoint()).x() > window.width() / 2);
    // The reprint button sits left of the settings button.
    QVERIFY(reprint->isVisible());
    QVERIFY(reprint->mapTo(&window, QPoint()).x() < settings->mapTo(&window, QPoint()).x());
    QVERIFY(reprint->mapTo(&window, QPoint()).x() > window.width() / 2);

    window.showNormal();
    QTRY_COMPARE(window.size(), QSize(800, 600));
}

// The forms' slots are connected explicitly: neither the window (with the Updates dialog it runs)
// nor the Settings dialog asks for a connection by name that finds no signal.
void tst_MainWindow::startPrintsNoConnectionWarning()
{
    ShellEnvironment env;
    QVERIFY(env.isReady());
    const DebugLog log;
    MainWindow window;
    const Settings settings(&window);
    for (const QString &line : log.lines())
        QVERIFY2(!line.contains(QLatin1String("connectSlotsByName")), qPrintable(line));
}

// Right clicks open no menu in the window's pages. A plain view with the default setting, showing
// the same page, is the control: the same synthetic events open its menu.
void tst_MainWindow::noContextMenuInPages()
{
    ShellEnvironment env;
    QVERIFY(env.isReady());
    env.service.route(QStringLiteral("/text"),
                      ServiceReply::html("<html><body style='margin:0'><p style='font-size:40px'>Text to "
                                         "click on</p><a href='/x'>a link</a></body></html>"));
    env.workDir.setSetting(QStringLiteral("mainUrl"), env.service.baseUrl() + QStringLiteral("/text"));
    // Right-clicks the page until the page has had its contextmenu event (a renderer that has
    // just started can drop the first input); the answer that tells it comes after the view was
    // asked for a menu, so any menu of that click is there by then.
    const auto rightClick = [](QWebEngineView *view) {
        QWebEnginePage *page = view->page();
        evaluateInPage(page, QStringLiteral("window.menuEvents = 0;"
                                            "window.addEventListener('contextmenu', () => ++window.menuEvents, true)"));
        for (int attempt = 0; attempt < 20; ++attempt) {
            QWidget *target = view->focusProxy();
            QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(20, 20), target->mapToGlobal(QPoint(20, 20)));
            QApplication::sendEvent(target, &event);
            QTest::mouseClick(target, Qt::RightButton, {}, QPoint(30, 20));
            const QDeadlineTimer deadline(1000);
            while (!deadline.hasExpired()) {
                if (evaluateInPage(page, QStringLiteral("window.menuEvents")).toInt() > 0)
                    return true;
            }
        }
        return false;
    };
    const auto shownMenus = [](QWidget *widget) {
        QList<QMenu *> menus = widget->findChildren<QMenu *>();
        menus.removeIf([](const QMenu *menu) { return !menu->isVisible(); });
        return menus;
    };

    const QString textPage = env.service.url(QStringLiteral("/text")).toString();
    const auto pageLoaded = [&textPage](QWebEngineView *view) {
        return view->focusProxy()
                && evaluateInPage(view->page(), QStringLiteral("location.href + ' ' + document.readyState")).toString()
                == textPage + QStringLiteral(" complete");
    };

    {
        QWebEngineView plain;
        QCOMPARE(plain.contextMenuPolicy(), Qt::DefaultContextMenu);
        plain.resize(400, 300);
        plain.setUrl(QUrl(textPage));
        plain.show();
        QVERIFY(QTest::qWaitForWindowExposed(&plain));
        QTRY_VERIFY_WITH_TIMEOUT(pageLoaded(&plain), 30000);
        QVERIFY(rightClick(&plain));
        QTRY_VERIFY_WITH_TIMEOUT(!shownMenus(&plain).isEmpty(), 30000);
        // Its menus go with it.
    }
    QVERIFY(!QApplication::activePopupWidget());

    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QWebEngineView *view = ShellWindow::webView(window);
    QTRY_VERIFY_WITH_TIMEOUT(pageLoaded(view), 30000);
    QVERIFY(rightClick(view));
    QVERIFY(!QApplication::activePopupWidget());
    QVERIFY(window.findChildren<QMenu *>().isEmpty());
}

// A page of a service whose certificate nobody vouches for (self-signed) does not show: the
// engine asks, the window rejects, and no request for the page reaches the service.
void tst_MainWindow::certificateErrorsAreNeverOverridden()
{
    ShellEnvironment env;
    QVERIFY(env.isReady());
    LocalService secure;
    QVERIFY(secure.enableTls());
    secure.route(QStringLiteral("/secret"), ServiceReply::html("<html><body>Secret page</body></html>"));
    QVERIFY(secure.start());

    MainWindow window;
    window.show();
    QWebEngineView *view = ShellWindow::webView(window);
    const QString blank = env.service.url(QStringLiteral("/blank")).toString();
    QTRY_COMPARE_WITH_TIMEOUT(evaluateInPage(view->page(), QStringLiteral("location.href + ' ' + document.readyState")).toString(),
                              blank + QStringLiteral(" complete"), 30000);
    // Connected after the window's own handler: sees each error once the window has decided.
    QList<QWebEngineCertificateError> errors;
    connect(view->page(), &QWebEnginePage::certificateError, this,
            [&errors](const QWebEngineCertificateError &error) { errors.append(error); });

    QSignalSpy finished(view, &QWebEngineView::loadFinished);
    const QUrl secret = secure.url(QStringLiteral("/secret"));
    view->setUrl(secret);
    QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), 30000);
    QCOMPARE(finished.last().at(0).toBool(), false);
    QCOMPARE(errors.size(), 1);
    QCOMPARE(errors.first().url(), secret);
    // The window could have let the page through, and did not.
    QVERIFY(errors.first().isOverridable());
    QVERIFY(secure.requestsFor(QStringLiteral("/secret")).isEmpty());
    QVERIFY(!evaluateInPage(view->page(), QStringLiteral("document.documentElement.innerText")).toString()
                     .contains(QStringLiteral("Secret page")));
}

void tst_MainWindow::progressFollowsPageLoads()
{
    ShellEnvironment env;
    QVERIFY(env.isReady());
    ServiceReply slow = ServiceReply::html("<html><body>slow</body></html>");
    slow.delay = std::chrono::milliseconds(1500);
    env.service.route(QStringLiteral("/slow"), slow);

    MainWindow window;
    window.show();
    QWebEngineView *view = ShellWindow::webView(window);
    QProgressBar *bar = progressBar(window);
    // The start page's load may begin only once the window shows: wait for that page itself.
    const QString blank = env.service.url(QStringLiteral("/blank")).toString();
    QTRY_COMPARE_WITH_TIMEOUT(evaluateInPage(view->page(), QStringLiteral("location.href + ' ' + document.readyState")).toString(),
                              blank + QStringLiteral(" complete"), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(!bar->isVisible(), 30000);

    QSignalSpy finished(view, &QWebEngineView::loadFinished);
    view->setUrl(env.service.url(QStringLiteral("/slow")));
    QTRY_VERIFY_WITH_TIMEOUT(bar->isVisible(), 30000);
    QCOMPARE(bar->minimum(), 0);
    QVERIFY(finished.isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 30000);
    QVERIFY(!bar->isVisible());
    QCOMPARE(bar->value(), 100);
}

// The service's files are cached on disk inside the web profile, at most 64 MiB of them.
void tst_MainWindow::webCacheIsBoundedInsideTheProfile()
{
    ShellEnvironment env;
    QVERIFY(env.isReady());
    MainWindow window;
    const QWebEngineProfile *profile = ShellWindow::webView(window)->page()->profile();
    QCOMPARE(profile->httpCacheType(), QWebEngineProfile::DiskHttpCache);
    QCOMPARE(profile->httpCacheMaximumSize(), 64 * 1024 * 1024);
    const QString profileDirectory = QDir(env.workDir.path()).filePath(QStringLiteral(".webprofile"));
    QCOMPARE(profile->persistentStoragePath(), profileDirectory);
    QCOMPARE(profile->cachePath(), profileDirectory + QStringLiteral("/cache"));
}

void tst_MainWindow::closingEndsTheEventLoopWithZero()
{
    ShellEnvironment env;
    QVERIFY(env.isReady());
    MainWindow window;
    window.showMaximized();
    // As at start-up: the off-screen page that lays HTML receipts out is made and warms up.
    window.warmUpReceipts();
    QTimer::singleShot(500, &window, &QWidget::close);
    QCOMPARE(QApplication::exec(), 0);
    QVERIFY(!window.isVisible());
    // The application's end took every page of the window apart, the receipts' page included:
    // one left for the window's destruction can bring the web engine down (seen with a page still
    // warming up when the window was closed at once).
    QCOMPARE(window.findChildren<QWebEnginePage *>(), QList<QWebEnginePage *>());
}

// A window closed the moment its receipts begin to warm up ends cleanly, every time: the web
// engine cannot take the receipts' page apart in the middle of its first load (deleted then, it
// brought the program down about one time in six). A crash fails the test.
void tst_MainWindow::closedAsReceiptsWarmUp()
{
    ShellEnvironment env;
    QVERIFY(env.isReady());
    // Closed inside the receipts' page's first load: at each step of that load the engine reports
    // (its start, then each progress it tells), found as the window's one page that no view shows;
    // then at blind moments of the warm-up as well.
    const auto receiptsPageOf = [](MainWindow &window) -> QWebEnginePage * {
        for (QWebEnginePage *page : window.findChildren<QWebEnginePage *>()) {
            if (page != ShellWindow::webView(window)->page())
                return page;
        }
        return nullptr;
    };
    for (int step = 0; step < 4; ++step) {
        auto window = std::make_unique<MainWindow>();
        window->show();
        QTRY_VERIFY_WITH_TIMEOUT(window->pageLoaded(), 30000);
        window->warmUpReceipts();
        QWebEnginePage *receiptsPage = receiptsPageOf(*window);
        QVERIFY2(receiptsPage, "the warm-up made no page for the receipts");
        // Step 0: at the load's start; step N: at the N-th progress the load reports.
        int seen = receiptsPage->isLoading() ? 1 : 0;
        QEventLoop reached;
        connect(receiptsPage, &QWebEnginePage::loadStarted, &reached, [&] {
            if (++seen > step)
                reached.quit();
        });
        connect(receiptsPage, &QWebEnginePage::loadProgress, &reached, [&] {
            if (++seen > step)
                reached.quit();
        });
        connect(receiptsPage, &QWebEnginePage::loadFinished, &reached, &QEventLoop::quit);
        QTimer::singleShot(10000, &reached, &QEventLoop::quit);
        if (seen <= step)
            reached.exec();
        window.reset();
    }
    for (int attempt = 0; attempt < 16; ++attempt) {
        auto window = std::make_unique<MainWindow>();
        window->show();
        QTRY_VERIFY_WITH_TIMEOUT(window->pageLoaded(), 30000);
        window->warmUpReceipts();
        QTest::qWait(attempt * 10);
        window.reset();
    }
}

QTEST_MAIN(tst_MainWindow)
#include "tst_mainwindow.moc"
