#include "configfile.h"

#include "configkeys.h"
#include "core/workingcopy.h"

// The name is relative on purpose: the file follows the process's working directory.
ConfigFile::ConfigFile()
    : QSettings(QString::fromLatin1(WorkingCopy::kSettingsFile), QSettings::IniFormat)
{
}
