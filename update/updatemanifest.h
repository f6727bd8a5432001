#pragma once

#include "updatefile.h"

#include <QString>

// The service's answer to an update check, read from its JSON text: the version on offer and the
// files that make it up.
class UpdateManifest final
{
public:
    // Never fails: text that is no JSON object offers version 0 and no files.
    static UpdateManifest read(const QString &text);

    // True when the offered version is a number strictly greater than installed.
    bool isNewerThan(double installed) const;

    // The offered version; NaN when the answer's version is not a number.
    double version = 0;
    // The files in answer order; entries without a download address are left out.
    UpdateFileList files;
};
