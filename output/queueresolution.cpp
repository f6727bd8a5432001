/*
 * Reads a queue's default printer-resolution through CUPS and reduces it to one number of dots per
 * inch, staying at 0 when a step gives no answer.
 */
#include "queueresolution.h"

#include <cups/cups.h>

int QueueResolution::defaultDpi(const QString &queueName)
{
    if (queueName.isEmpty())
        return 0;

    const QByteArray name = queueName.toLocal8Bit();
    cups_dest_t *destination = cupsGetNamedDest(CUPS_HTTP_DEFAULT, name.constData(), nullptr);
    if (!destination)
        return 0;

    int dpi = 0;
    // Without this information dpi stays 0, and the destination is still freed below.
    if (cups_dinfo_t *info = cupsCopyDestInfo(CUPS_HTTP_DEFAULT, destination)) {
        ipp_attribute_t *resolution = cupsFindDestDefault(CUPS_HTTP_DEFAULT, destination, info,
                                                          "printer-resolution");
        if (resolution && ippGetValueTag(resolution) == IPP_TAG_RESOLUTION) {
            int vertical = 0;
            ipp_res_t units = IPP_RES_PER_INCH;
            const int horizontal = ippGetResolution(resolution, 0, &vertical, &units);
            // Qt keeps one resolution for both directions; the finer one keeps text readable.
            dpi = qMax(horizontal, vertical);
            // A default of 80 by 80 dots per centimetre gives 80 * 2.54 = 203.2, returned as 203.
            if (units == IPP_RES_PER_CM)
                dpi = qRound(dpi * 2.54);
        }
        cupsFreeDestInfo(info);
    }
    cupsFreeDests(1, destination);
    return dpi;
}
