#pragma once
// Finding, opening and identifying the controller's USB-serial bridge.

#include <atomic>

#include "platform/ftdi/ftdi.hpp"

// Driver status of the last EEPROM read.
extern std::atomic<ftdi::FT_STATUS> ftStatus;

// The description a controller's bridge chip carries.
inline constexpr const char* kControllerDescription = "SERIES 947/953";

// (Re)opens the link: the device search. The caller learns the outcome from
// its next version request.
void ConnectUSB();
// Searches the driver's devices and leaves FDI_Handle open on the first one
// that is the controller (by description, or because it answers the version
// request), or 0.
void LoadDLL();
// Reads the open device's stored identity into the UsbIdentity buffers.
void SetupUSBPort();
// Programs the open device's stored identity from the UsbIdentity buffers.
void ProgramSerialNumber();
