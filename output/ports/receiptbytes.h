#pragma once

#include <QByteArray>
#include <QString>

// Turns a receipt text into the bytes the receipt printer gets: one byte per UTF-16 code unit,
// U+0000 to U+00FF as the byte of the same value (Latin-1, control codes included), any other
// code unit as '?'. Zero bytes are kept and nothing is added.
namespace ReceiptBytes {

QByteArray fromText(const QString &text);

} // namespace ReceiptBytes
