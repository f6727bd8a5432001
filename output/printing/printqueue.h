#pragma once

#include <QMarginsF>
#include <QSizeF>
#include <QString>
#include <QStringList>

class CupsConnection;

// A print queue of the printing system and the paper it takes, as the printing system tells it.
struct PrintQueue
{
    // Asks the printing system for the installed printer whose name equals wantedName exactly
    // (letter case counts; "name/instance" for an instance), or for the default destination when
    // wantedName is empty or names no installed printer. Without either, the result is not valid.
    // Asks over a connection of its own.
    static PrintQueue find(const QString &wantedName);
    // The same over connection; every exchange is bounded by its timeout.
    static PrintQueue find(CupsConnection &connection, const QString &wantedName);

    // The installed printers' names (with an instance, "name/instance"), in the printing system's
    // order, over connection.
    static QStringList installedNames(CupsConnection &connection);

    bool isValid() const { return !name.isEmpty(); }
    // Whether the queue takes pages of any length between the custom limits at the media width.
    bool takesCustomLengths() const { return maxCustomLength > 0; }

    QString name;               // as the printing system lists it, instance included
    QString destination;        // the queue that jobs go to (the name without an instance)
    bool named = false;         // true: the printer asked for by name; false: the default one
    QSizeF mediaSize;           // the queue's default media in mm (width, length); empty: unknown
    QMarginsF mediaMargins;     // the default media's unprintable border in mm
    double minCustomLength = 0; // page lengths the queue accepts at the media width, in mm;
    double maxCustomLength = 0; // both 0 when it takes only its listed sizes
};
