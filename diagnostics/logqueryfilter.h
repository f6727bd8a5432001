#pragma once

#include <QByteArray>

// Removes the query part of every address in log lines: a report's path and query authorise it.
namespace LogQueryFilter {

// text with each address's query, from its "?" on, replaced by "?…" (a fragment after the
// query goes with it). An address is "scheme://…", or a path starting with "/" at the start
// of a line or after a space, a quote, "=" or an opening bracket. In quotes (as qDebug() writes a
// string, \" inside) the query runs to the closing quote; otherwise it may hold spaces and runs
// to the end of the line. Lines keep their ends; everything else stays as it is.
QByteArray withoutQueries(const QByteArray &text);

} // namespace LogQueryFilter
