#pragma once

#include <QLoggingCategory>

// The receipt output's debug lines: ports, print queues, receipt rendering.
Q_DECLARE_LOGGING_CATEGORY(lcOutput)
