#pragma once

#include <QLoggingCategory>

// The window's own debug lines, in three categories:
// the program itself: start, end, signals, the web profile;
Q_DECLARE_LOGGING_CATEGORY(lcApp)
// the window's page: recovery, outages, a hung page, the renderer's memory;
Q_DECLARE_LOGGING_CATEGORY(lcPage)
// reports: their requests, downloads and the hand-over to the viewer.
Q_DECLARE_LOGGING_CATEGORY(lcReports)
