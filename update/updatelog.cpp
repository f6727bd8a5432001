#include "updatelog.h"

// Debug lines are on by default; QT_LOGGING_RULES="tessaro.update.debug=false" turns them off.
Q_LOGGING_CATEGORY(lcUpdate, "tessaro.update", QtDebugMsg)
