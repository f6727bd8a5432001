#pragma once

#include <QLoggingCategory>

// The configuration's debug lines: the configuration file and its keys.
Q_DECLARE_LOGGING_CATEGORY(lcConfig)
