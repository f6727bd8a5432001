#pragma once

#include "core/result.h"

#include <optional>

class QString;

// The installed version: the key version of settings.ini in the working directory, and the
// version that was put back, rejectedVersion.
namespace InstalledVersion {

// The stored number; 0 when the key is missing or holds no number.
double read();
// Stores version; done once the file is on disk, otherwise fails with the reason.
Result<> write(double version);

// The key's text as stored; nothing when there is no key.
std::optional<QString> stored();
// Puts back a text that stored() returned (no text: the key goes); done once on disk.
Result<> restore(const std::optional<QString> &text);

// The key rejectedVersion: the version that was put back after it failed its probation;
// nothing when the key is missing or holds no number.
std::optional<double> rejected();
// The put-back of version failed, in one write: version is rejected, and when it is still the
// installed version, the version key returns to previous (a text that stored() returned).
// Done once on disk.
Result<> putBack(double failed, const std::optional<QString> &previous);

} // namespace InstalledVersion
