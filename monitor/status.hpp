#pragma once
// Status handling: the controller's status words read once per update cycle
// and kept with the flags derived from them, the status lamps, and the
// alarms and the low-battery shutdown sequence they drive (monitor/alarms.hpp,
// monitor/shutdown_sequence.hpp). Everything here runs on the poll thread.

#include "link/status_bits.hpp"

// Reads the status words and acts on them; once per update cycle.
void Update_Status();
