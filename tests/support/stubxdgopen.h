#pragma once

#include <QStringList>
#include <QTemporaryDir>

// A stand-in xdg-open for a real program under test: a script in a private directory that records
// every argument it is called with. Put directory() first on the program's PATH.
class StubXdgOpen final
{
public:
    StubXdgOpen();

    bool isValid() const;
    QString directory() const;
    // The arguments of all calls so far, in order.
    QStringList arguments() const;

private:
    QTemporaryDir dir;
    bool written = false;
};
