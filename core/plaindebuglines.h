#pragma once

// The product's own debug lines on standard error as they always read: the text alone, without
// the name of their category in front (QT_LOGGING_RULES still selects them by it). Lines of
// other categories (Qt's own) keep it.
namespace PlainDebugLines {

// Call first thing in main(), before any other message handler is installed.
void install();

} // namespace PlainDebugLines
