#pragma once

#include <QString>

// The scripts that the shell runs in pages are resources of the program.
namespace PageScripts {

// The text of the script resource at resourcePath (":/…"); empty, with a warning, when the
// program was built without it.
QString source(const QString &resourcePath);

} // namespace PageScripts
