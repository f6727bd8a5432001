#pragma once

#include <QLoggingCategory>

// The updates' debug lines: check, install, probation and putting a version back.
Q_DECLARE_LOGGING_CATEGORY(lcUpdate)
