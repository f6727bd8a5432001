#pragma once

#include <QLoggingCategory>

// The printing system's client and the HTML receipts: their lines share the receipt output's
// category name.
Q_DECLARE_LOGGING_CATEGORY(lcPrinting)
