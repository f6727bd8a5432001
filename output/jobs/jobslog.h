#pragma once

#include <QLoggingCategory>

// The outputs' queues: jobs stored, sent, held, the cash drawer.
Q_DECLARE_LOGGING_CATEGORY(lcJobs)
