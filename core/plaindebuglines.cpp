#include "plaindebuglines.h"

#include <QLoggingCategory>

#include <cstring>

namespace {

// The prefix of every category of the product (tessaro.output, tessaro.update, ...).
constexpr char kProductCategoryPrefix[] = "tessaro.";

QtMessageHandler previousHandler = nullptr;

void handleMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (context.category && std::strncmp(context.category, kProductCategoryPrefix, sizeof kProductCategoryPrefix - 1) == 0) {
        QMessageLogContext plain(context.file, context.line, context.function, "default");
        previousHandler(type, plain, message);
        return;
    }
    previousHandler(type, context, message);
}

} // namespace

void PlainDebugLines::install()
{
    if (previousHandler)
        return;
    // Qt hands back its own default handler when none was installed before.
    previousHandler = qInstallMessageHandler(&handleMessage);
}
