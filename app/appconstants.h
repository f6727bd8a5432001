#pragma once

// Fixed texts and keys of the main window. UTF-8.
namespace App {

// The status-bar button and shortcut that output the last receipt again.
inline constexpr char kReprintText[] = "Ispiši ponovno";
inline constexpr char kReprintToolTip[] = "Ispiši zadnji račun ponovno (Ctrl+Shift+P)";
inline constexpr char kReprintShortcut[] = "Ctrl+Shift+P";

} // namespace App
