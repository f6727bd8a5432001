#pragma once

#include "core/retrydelay.h"

#include <QtGlobal>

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
// At start, how long the window may wait after the check for its start page to finish loading
// before it shows.
inline constexpr std::chrono::milliseconds kStartPageHeadStart{500};

// Recovery of the window's page after its renderer ended: recoveries count as a row while each
// comes within kRecoveryRow of the load of the one before; from the kRecoveriesBeforeStartPage-th
// in a row the start page is loaded, and from the next one on each waits (kSpacedRecoveryDelay): 2 s
// at first, twice as long each time, at most 60 s.
inline constexpr std::chrono::seconds kRecoveryRow{60};
inline constexpr int kRecoveriesBeforeStartPage = 3;
inline constexpr RetryDelay kSpacedRecoveryDelay{std::chrono::seconds(2), std::chrono::seconds(60)};

// The shell's own page while the service cannot be reached.
inline constexpr char kOutageHeading[] = "Servis nije dostupan";
// %1: whole seconds.
inline constexpr char kOutageRetryIn[] = "Novi pokušaj za %1 s";
inline constexpr char kOutageRetryNow[] = "Pokušaj sada";
inline constexpr char kOutageFormMayBeLost[] = "Prodaja možda nije spremljena: provjerite prije ponovnog unosa.";
// The pauses after failed attempts: 1, 2 and 4 s, then every 5 s.
inline constexpr RetryDelay kOutageRetryDelay{std::chrono::seconds(1), std::chrono::seconds(5)};

// The watch on a hanging page asks kQuestionsPerLimit questions within its limit (every 5 s for
// the 15 s of hungPageTimeout), and looks at the window's thread kTicksPerQuestion times between
// two questions. It asks in a script world of the shell's own, beside the page's (0), the bridge's
// (1) and the receipt capture's (2).
inline constexpr int kQuestionsPerLimit = 3;
inline constexpr int kTicksPerQuestion = 5;
inline constexpr quint32 kWatchWorld = 3;

// The ceiling on the renderer's memory (rendererMemoryLimitMiB) is looked at this often; away
// from the start page it is enforced only once nobody has touched the till for kIdleBeforeReplace.
inline constexpr std::chrono::seconds kMemoryCheckInterval{5};
inline constexpr std::chrono::minutes kIdleBeforeReplace{10};

// The window's web profile, in the working directory (its directory's name is
// WorkingCopy::kWebProfileDirectory): its storage name, the folder of its disk cache inside it and
// that cache's bound.
inline constexpr char kWebProfileName[] = "tessaro";
inline constexpr char kWebCacheDirectory[] = "cache";
inline constexpr int kWebCacheMaxBytes = 64 * 1024 * 1024;
// Before the restart after an update, how long the web engine may take to write out what the
// pages keep, looked at every kWebProfileSavePoll.
inline constexpr std::chrono::milliseconds kWebProfileSaveLimit{3000};
inline constexpr std::chrono::milliseconds kWebProfileSavePoll{10};

// How many of the latest main-frame requests are kept to tell which one a document answers.
inline constexpr int kNotedMainFrameRequests = 16;

} // namespace App
