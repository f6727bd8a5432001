#pragma once

#include <QLoggingCategory>

// The base's own lines (the web profile's directory): they read under the program's category.
Q_DECLARE_LOGGING_CATEGORY(lcCore)
