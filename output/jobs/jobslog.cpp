#include "jobslog.h"

// The same name as the receipt output's own category, so that one logging rule selects both.
Q_LOGGING_CATEGORY(lcJobs, "tessaro.output", QtDebugMsg)
