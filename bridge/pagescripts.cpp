/*
 * Reads a script resource whole and decodes it as UTF-8; one that cannot be opened gives an empty
 * string.
 */
#include "pagescripts.h"

#include "bridgelog.h"

#include <QFile>

namespace PageScripts {

QString source(const QString &resourcePath)
{
    QFile file(resourcePath);
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcBridge, "missing page script resource %s", qPrintable(resourcePath));
        return {};
    }
    return QString::fromUtf8(file.readAll());
}

} // namespace PageScripts
