#include "configlog.h"

// Debug lines are on by default; QT_LOGGING_RULES="tessaro.config.debug=false" turns them off.
Q_LOGGING_CATEGORY(lcConfig, "tessaro.config", QtDebugMsg)
