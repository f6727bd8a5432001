#include "webprofile.h"

#include "app/appconstants.h"
#include "app/applog.h"

#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QCoreApplication>
#include <QThread>
#include <QWebEngineProfile>

#include <utility>

WebProfile::WebProfile(const QString &directory)
    : directory(directory)
{
    if (this->directory.state() != WebProfileDirectory::State::Ready) {
        engineProfile = new QWebEngineProfile;
        return;
    }
    // Named, so it is kept on disk; both of its places are set before any page uses it.
    engineProfile = new QWebEngineProfile(QLatin1String(App::kWebProfileName));
    engineProfile->setPersistentStoragePath(this->directory.path());
    engineProfile->setCachePath(QDir(this->directory.path()).filePath(QLatin1String(App::kWebCacheDirectory)));
    engineProfile->setHttpCacheType(QWebEngineProfile::DiskHttpCache);
    engineProfile->setHttpCacheMaximumSize(App::kWebCacheMaxBytes);
    // Session cookies end with the program, as in any browser.
    engineProfile->setPersistentCookiesPolicy(QWebEngineProfile::AllowPersistentCookies);
}

WebProfile::~WebProfile()
{
    save();
}

QWebEngineProfile *WebProfile::profile() const
{
    return engineProfile;
}

void WebProfile::pageLoaded()
{
    directory.pageLoaded();
}

// The engine writes local storage and cookies out some seconds after a page changed them, and at
// once when the profile ends; it then closes each database, on threads of its own, some of it
// relayed through this thread's event loop.
void WebProfile::save()
{
    if (!engineProfile)
        return;
    delete std::exchange(engineProfile, nullptr);
    QElapsedTimer waited;
    waited.start();
    while (directory.filesOpen()) {
        if (waited.elapsed() >= App::kWebProfileSaveLimit.count()) {
            qCWarning(lcApp).noquote() << QStringLiteral("Web profile %1 not written out within %2 ms")
                                          .arg(directory.path())
                                          .arg(App::kWebProfileSaveLimit.count());
            break;
        }
        QThread::msleep(static_cast<unsigned long>(App::kWebProfileSavePoll.count()));
        QCoreApplication::processEvents();
    }
    directory.close();
}
