#pragma once

#include <QLoggingCategory>

// The page bridge's debug lines: calls from the service's pages.
Q_DECLARE_LOGGING_CATEGORY(lcBridge)
