#pragma once
// Finding, opening and identifying the controller's USB-serial bridge.

#include <atomic>
#include <string>
#include <vector>

#include "platform/ftdi/ftdi.hpp"

// Driver status of the last EEPROM read.
extern std::atomic<ftdi::FT_STATUS> ftStatus;

// The description a controller's bridge chip carries.
inline constexpr const char* kControllerDescription = "SERIES 947/953";

// A message of the device search for its caller to show (only with Debug on).
struct LinkMessage {
    std::string title;
    std::string text;
};

// (Re)opens the link: the device search. The caller learns the outcome from
// its next version request; the messages are the search's own.
std::vector<LinkMessage> ConnectUSB();
// Searches the driver's devices and leaves FDI_Handle open on the first one
// that is the controller (by description, or because it answers the version
// request), or 0.
std::vector<LinkMessage> LoadDLL();
// Reads the open device's stored identity into the UsbIdentity buffers.
void SetupUSBPort();
// Programs the open device's stored identity from the UsbIdentity buffers.
// Returns the driver's status; on failure the caller shows "Error Programing
// Serial Number".
ftdi::FT_STATUS ProgramSerialNumber();
