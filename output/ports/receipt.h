#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QString>

// One receipt on its way out: the text a page gave, and how it goes out. Where it goes is the
// output that is configured when it is handed over.
struct Receipt
{
    enum class Mode {
        Text,   // plain text, byte for byte to the receipt printer's port (serial mode)
        Html,   // an HTML document, printed on an installed printer (printer mode)
    };

    QString text;
    Mode mode = Mode::Text;
    // Bytes that go to the port as they are, in place of text's (null: text's bytes).
    QByteArray raw;
};

Q_DECLARE_METATYPE(Receipt)
