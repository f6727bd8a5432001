#include "bridgelog.h"

// Debug lines are on by default; QT_LOGGING_RULES="tessaro.bridge.debug=false" turns them off.
Q_LOGGING_CATEGORY(lcBridge, "tessaro.bridge", QtDebugMsg)
