#pragma once

#include <QLoggingCategory>

// The receipt printer's port: its lines share the receipt output's category name.
Q_DECLARE_LOGGING_CATEGORY(lcPorts)
