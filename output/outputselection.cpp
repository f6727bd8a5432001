#include "outputselection.h"

#include "receiptport.h"
#include "receiptqueue.h"

#include "config/configfile.h"
#include "config/configkeys.h"

OutputSelection OutputSelection::fromSettings()
{
    QVariant useSerialPort;
    QVariant printerPort;
    {
        const ConfigFile settings;
        useSerialPort = settings.value(QString::fromLatin1(Config::kUseSerialPort), QVariant());
        printerPort = settings.value(QString::fromLatin1(Config::kPrinterPort), QVariant());
    }

    OutputSelection selection;
    selection.serialPort = std::make_unique<ReceiptPort>(QString());
    selection.printer = std::make_shared<ReceiptQueue>();

    if (useSerialPort.isNull())
        return selection;

    if (useSerialPort.toBool()) {
        if (!printerPort.isNull()) {
            selection.serialPort = std::make_unique<ReceiptPort>(printerPort.toString());
            selection.serialPort->applyLineSettings();
        }
        selection.serialMode = true;
        return selection;
    }

    // An empty name asks for no printer in particular: the default one.
    if (!printerPort.isNull())
        selection.printer = std::make_shared<ReceiptQueue>(printerPort.toString());
    selection.serialMode = false;
    return selection;
}
