#pragma once

class QWebEngineView;
class QWidget;

// Finds the parts of the shell's main window that the tests drive.
namespace ShellWindow {

// The window's web view (the object named "webView"); null when the window has none.
QWebEngineView *webView(const QWidget &window);

} // namespace ShellWindow
