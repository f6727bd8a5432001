#include "outputselection.h"

#include "output/printing/receiptqueue.h"

#include "config/outputsettings.h"

OutputSelection OutputSelection::from(const OutputSettings &settings)
{
    OutputSelection selection;
    selection.serialMode = settings.useSerialPort;
    selection.portName = settings.receiptPort();
    selection.statusQuery = settings.printerStatusQuery;
    // An empty name asks for no printer in particular: the default one.
    const bool printerMode = settings.useSerialPort == false;
    selection.printer = std::make_shared<ReceiptQueue>(printerMode ? settings.printerPort.value_or(QString()) : QString());
    return selection;
}
