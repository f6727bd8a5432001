#pragma once

class QMainWindow;
class QPushButton;
class ReceiptIndicator;

// The controls of a main window's status bar, as a test finds them.
namespace StatusBarControls {

// The one button without an object name; null unless there is exactly one.
QPushButton *settingsButton(QMainWindow &window);
QPushButton *reprintButton(QMainWindow &window);
ReceiptIndicator *receiptIndicator(QMainWindow &window);

} // namespace StatusBarControls
