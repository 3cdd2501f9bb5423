#pragma once
// Opening the link to the controller, at start-up and when the poll thread
// reconnects: the device search with its messages, the version request, and
// the reads a fresh connection to the application firmware needs.

// What a fresh connection reads besides the clock, the configuration string
// and the battery type: start-up the board version, a reconnect the
// maintenance record.
enum class ConnectReads { StartUp, Reconnect };

void ConnectController(ConnectReads reads);

// The device search alone; its messages (Debug on) are shown without holding
// the caller, one box per title at a time.
void SearchController();
