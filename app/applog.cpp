#include "applog.h"

// Debug lines are on by default; QT_LOGGING_RULES="tessaro.page.debug=false", say, turns
// one category off.
Q_LOGGING_CATEGORY(lcApp, "tessaro.app", QtDebugMsg)
Q_LOGGING_CATEGORY(lcPage, "tessaro.page", QtDebugMsg)
Q_LOGGING_CATEGORY(lcReports, "tessaro.reports", QtDebugMsg)
