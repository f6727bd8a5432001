#include "printqueue.h"

#include "cupsconnection.h"
#include "printinglog.h"

#include <QDebug>
#include <QScopeGuard>

#include <cups/cups.h>

namespace {

// IPP gives lengths in hundredths of a millimetre.
double millimetres(int hundredths)
{
    return hundredths / 100.0;
}

int integerOf(ipp_t *collection, const char *name)
{
    ipp_attribute_t *attribute = ippFindAttribute(collection, name, IPP_TAG_INTEGER);
    return attribute ? ippGetInteger(attribute, 0) : 0;
}

// The default media's size and border from media-col-default; false when the queue gives none.
bool readDefaultMedia(http_t *http, cups_dest_t *destination, cups_dinfo_t *info, PrintQueue &queue)
{
    ipp_attribute_t *mediaCol = cupsFindDestDefault(http, destination, info, "media-col");
    ipp_t *collection = mediaCol ? ippGetCollection(mediaCol, 0) : nullptr;
    ipp_attribute_t *sizeAttribute = collection
            ? ippFindAttribute(collection, "media-size", IPP_TAG_BEGIN_COLLECTION) : nullptr;
    ipp_t *size = sizeAttribute ? ippGetCollection(sizeAttribute, 0) : nullptr;
    if (size) {
        const int width = integerOf(size, "x-dimension");
        const int length = integerOf(size, "y-dimension");
        if (width > 0 && length > 0) {
            queue.mediaSize = QSizeF(millimetres(width), millimetres(length));
            queue.mediaMargins = QMarginsF(millimetres(integerOf(collection, "media-left-margin")),
                                           millimetres(integerOf(collection, "media-top-margin")),
                                           millimetres(integerOf(collection, "media-right-margin")),
                                           millimetres(integerOf(collection, "media-bottom-margin")));
            return true;
        }
    }

    // Only a media name: its size as the queue lists it.
    ipp_attribute_t *media = cupsFindDestDefault(http, destination, info, "media");
    const char *name = media ? ippGetString(media, 0, nullptr) : nullptr;
    cups_size_t known {};
    if (!name || !cupsGetDestMediaByName(http, destination, info, name, CUPS_MEDIA_FLAGS_DEFAULT, &known))
        return false;
    queue.mediaSize = QSizeF(millimetres(known.width), millimetres(known.length));
    queue.mediaMargins = QMarginsF(millimetres(known.left), millimetres(known.top),
                                   millimetres(known.right), millimetres(known.bottom));
    return true;
}

// The custom lengths the queue accepts at the default media's width: a media-size-supported
// entry whose length is a range and whose width is (or includes) that width.
void readCustomLengths(http_t *http, cups_dest_t *destination, cups_dinfo_t *info, PrintQueue &queue)
{
    ipp_attribute_t *sizes = cupsFindDestSupported(http, destination, info, "media-size");
    if (!sizes || queue.mediaSize.isEmpty())
        return;
    const int width = qRound(queue.mediaSize.width() * 100);
    for (int i = 0; i < ippGetCount(sizes); ++i) {
        ipp_t *size = ippGetCollection(sizes, i);
        ipp_attribute_t *x = size ? ippFindAttribute(size, "x-dimension", IPP_TAG_ZERO) : nullptr;
        ipp_attribute_t *y = size ? ippFindAttribute(size, "y-dimension", IPP_TAG_ZERO) : nullptr;
        if (!x || !y || ippGetValueTag(y) != IPP_TAG_RANGE)
            continue;
        int lowestX = 0;
        int highestX = 0;
        if (ippGetValueTag(x) == IPP_TAG_RANGE)
            lowestX = ippGetRange(x, 0, &highestX);
        else
            lowestX = highestX = ippGetInteger(x, 0);
        if (width < lowestX || width > highestX)
            continue;
        int highestY = 0;
        const int lowestY = ippGetRange(y, 0, &highestY);
        if (highestY > 0 && highestY >= lowestY) {
            queue.minCustomLength = millimetres(lowestY);
            queue.maxCustomLength = millimetres(highestY);
            return;
        }
    }
}

// "name/instance" as the printing system lists a destination.
QString nameOf(const cups_dest_t *destination)
{
    return QString::fromLocal8Bit(destination->name)
            + (destination->instance ? QLatin1Char('/') + QString::fromLocal8Bit(destination->instance) : QString());
}

} // namespace

QStringList PrintQueue::installedNames(CupsConnection &connection)
{
    QStringList names;
    http_t *http = connection.http();
    if (!http)
        return names;
    cups_dest_t *destinations = nullptr;
    const int count = cupsGetDests2(http, &destinations);
    for (int i = 0; i < count; ++i)
        names.append(nameOf(&destinations[i]));
    cupsFreeDests(count, destinations);
    return names;
}

PrintQueue PrintQueue::find(const QString &wantedName)
{
    CupsConnection connection;
    return find(connection, wantedName);
}

PrintQueue PrintQueue::find(CupsConnection &connection, const QString &wantedName)
{
    PrintQueue queue;
    http_t *http = connection.http();
    if (!http) {
        qCWarning(lcPrinting, "printing system not reached: %s", cupsLastErrorString());
        return queue;
    }

    // The whole list, over this connection only: asked for one name it does not know, the
    // printing system's client library would look further on a connection of its own whose
    // exchanges wait far longer than ours.
    cups_dest_t *destinations = nullptr;
    const int count = cupsGetDests2(http, &destinations);
    const auto freeDestinations = qScopeGuard([&] { cupsFreeDests(count, destinations); });
    cups_dest_t *destination = nullptr;
    if (!wantedName.isEmpty()) {
        // Queue names are unique, but the printing system finds them whatever their letter case:
        // only the exact name counts as the printer asked for.
        const qsizetype slash = wantedName.indexOf(QLatin1Char('/'));
        const QByteArray name = wantedName.left(slash).toLocal8Bit();
        const QByteArray instance = slash < 0 ? QByteArray() : wantedName.mid(slash + 1).toLocal8Bit();
        destination = cupsGetDest(name.constData(), slash < 0 ? nullptr : instance.constData(), count, destinations);
        queue.named = destination && nameOf(destination) == wantedName;
        if (!queue.named)
            destination = nullptr;
    }
    if (!destination)
        destination = cupsGetDest(nullptr, nullptr, count, destinations);
    if (!destination)
        return queue;

    queue.destination = QString::fromLocal8Bit(destination->name);
    queue.name = nameOf(destination);
    http = connection.http();
    if (cups_dinfo_t *info = http ? cupsCopyDestInfo(http, destination) : nullptr) {
        if (readDefaultMedia(http, destination, info, queue))
            readCustomLengths(http, destination, info, queue);
        cupsFreeDestInfo(info);
    }
    return queue;
}
