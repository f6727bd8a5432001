#pragma once

#include <QtGlobal>

// A loopback port that nothing listens on, until a service of the test starts there; 0 when none
// could be found.
quint16 closedLoopbackPort();
