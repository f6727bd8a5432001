#include "corelog.h"

// The program's own category name, as these lines always had.
Q_LOGGING_CATEGORY(lcCore, "tessaro.app", QtDebugMsg)
