#pragma once

#include <QSettings>

// settings.ini in the working directory: every reader or writer opens one for one operation and
// lets it go when done. A reader writes nothing back.
class ConfigFile final : public QSettings
{
public:
    ConfigFile();
};
