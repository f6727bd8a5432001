#pragma once

#include <QLoggingCategory>

// The diagnostics bundle's debug lines.
Q_DECLARE_LOGGING_CATEGORY(lcDiagnostics)
