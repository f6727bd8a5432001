#include "configfile.h"

#include "configkeys.h"

// The name is relative on purpose: the file follows the process's working directory.
ConfigFile::ConfigFile()
    : QSettings(QString::fromLatin1(Config::kSettingsFile), QSettings::IniFormat)
{
}
