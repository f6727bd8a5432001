#include "outputlog.h"

// Debug lines are on by default; QT_LOGGING_RULES="tessaro.output.debug=false" turns them off.
Q_LOGGING_CATEGORY(lcOutput, "tessaro.output", QtDebugMsg)
