/*
 * Narrows text to single bytes in one pass over a presized buffer.
 */
#include "receiptbytes.h"

QByteArray ReceiptBytes::fromText(const QString &text)
{
    QByteArray bytes(text.size(), Qt::Uninitialized);
    char *out = bytes.data();
    for (const QChar unit : text) {
        const char16_t code = unit.unicode();
        *out++ = code <= 0xFF ? static_cast<char>(code) : '?';
    }
    return bytes;
}
