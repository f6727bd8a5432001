#include "outputselection.h"

#include "queueresolution.h"
#include "receiptport.h"

#include "config/configfile.h"
#include "config/configkeys.h"

#include <QMarginsF>
#include <QPageLayout>
#include <QPrinter>
#include <QPrinterInfo>

namespace {

// Qt starts every CUPS queue at 72 dpi (or the screen's resolution); the queue knows better.
void useQueueResolution(QPrinter &printer)
{
    const int dpi = QueueResolution::defaultDpi(printer.printerName());
    if (dpi > 0)
        printer.setResolution(dpi);
}

std::shared_ptr<QPrinter> defaultPrinter()
{
    auto printer = std::make_shared<QPrinter>(QPrinter::ScreenResolution);
    useQueueResolution(*printer);
    return printer;
}

std::shared_ptr<QPrinter> namedPrinter(const QPrinterInfo &info)
{
    auto printer = std::make_shared<QPrinter>(info, QPrinter::PrinterResolution);
    useQueueResolution(*printer);
    // Margins below the printer's own minimum are refused unless the layout covers the full page.
    printer->setFullPage(true);
    printer->setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
    return printer;
}

} // namespace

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
    selection.printer = defaultPrinter();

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

    if (!printerPort.isNull()) {
        const QString wanted = printerPort.toString();
        const QList<QPrinterInfo> installed = QPrinterInfo::availablePrinters();
        for (const QPrinterInfo &info : installed) {
            if (info.printerName() == wanted) {
                selection.printer = namedPrinter(info);
                break;
            }
        }
    }
    selection.serialMode = false;
    return selection;
}
