#pragma once

#include <chrono>

// Fixed texts, keys and limits of the main window and the program's start. UTF-8.
namespace App {

// The status-bar button and shortcut that output the last receipt again.
inline constexpr char kReprintText[] = "Ispiši ponovno";
inline constexpr char kReprintToolTip[] = "Ispiši zadnji račun ponovno (Ctrl+Shift+P)";
inline constexpr char kReprintShortcut[] = "Ctrl+Shift+P";

// At start, how long the update check may run before its dialog shows: an answer that comes
// sooner ends the check unseen.
inline constexpr std::chrono::milliseconds kUnseenCheck{200};

} // namespace App
