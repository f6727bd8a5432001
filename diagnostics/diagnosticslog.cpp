#include "diagnosticslog.h"

// Debug lines are on by default; QT_LOGGING_RULES="tessaro.diagnostics.debug=false" turns them off.
Q_LOGGING_CATEGORY(lcDiagnostics, "tessaro.diagnostics", QtDebugMsg)
