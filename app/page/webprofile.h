#pragma once

#include "core/webprofiledirectory.h"

#include <QString>

class QWebEngineProfile;

// The window's web profile: what the service's pages keep (local storage, IndexedDB, service
// workers and their caches, persistent cookies) and a bounded disk cache of their files, in a
// directory of the working directory that outlives the program. When that directory cannot be
// had, a profile that keeps nothing, so the till works all the same.
class WebProfile final
{
public:
    // directory: absolute path of the profile's directory (see WebProfileDirectory).
    explicit WebProfile(const QString &directory);
    // Saves the profile (see save()).
    ~WebProfile();
    WebProfile(const WebProfile &) = delete;
    WebProfile &operator=(const WebProfile &) = delete;

    // Null once saved.
    QWebEngineProfile *profile() const;
    // The first page load with the profile has finished (whatever its outcome).
    void pageLoaded();
    // Ends the profile and waits until the engine has written out what the pages keep and closed
    // the profile's files, at most App::kWebProfileSaveLimit, running events meanwhile; then
    // releases the directory. Every page on the profile must be gone before.
    void save();

private:
    WebProfileDirectory directory;
    QWebEngineProfile *engineProfile = nullptr;
};
