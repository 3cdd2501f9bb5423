#pragma once
// Driver backend over serial ttys: a ttyUSB bound to the kernel's FTDI driver,
// or a pseudo-terminal (the emulated controller). The ports are the paths
// given on the command line; a path may be a symlink.
//
// Location ids are the 1-based position of a path in the configured list, so a
// port keeps its id while others come and go. A path that cannot be used (it
// does not exist, cannot be opened, is no terminal) is told to the owner's
// PortProblem with the reason, once for each new reason: the search runs
// again every few seconds while no controller answers. Description and serial number
// come from the USB device behind a ttyUSB (sysfs); a pty has neither.
//
// A pty has no line: Linux accepts and ignores its speed, parity and break
// settings, so those calls succeed there. It has no EEPROM either: EEPROM
// calls fail on it.
//
// In test builds, RORERU947_TEST_TTY_EEPROM=PATH (read when the backend is
// made) gives every port one emulated chip EEPROM kept in that file (see
// eeprom_file.hpp): the EEPROM calls read and program it, and the device list
// reports its serial number, so a run over a pty can give a unit its identity.
//
// The chip's asynchronous bit-bang mode, which the boot-loader entry uses to
// hold TXD low, is emulated on the one pin a tty has: with bit 0 of the mask
// set, entering the mode drives TXD low (break on), and each write sets TXD
// from bit 0 of its last byte instead of sending the bytes. Leaving the mode
// releases the line.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ftdi/device_backend.hpp"

namespace ftdi {

// (path, reason): the reason in the system's words ("No such file or directory").
using PortProblem = std::function<void(const std::string& path, const std::string& reason)>;

class TtyBackend final : public DeviceBackend {
public:
    explicit TtyBackend(std::vector<std::string> paths, PortProblem onProblem = {});

private:
    FT_STATUS findDevices(std::vector<DeviceInfo>& found) override;
    FT_STATUS openDevice(DWORD locationId, std::shared_ptr<OpenDevice>& device) override;
    // A port at `index` failed for `reason`; told when the reason is new.
    void problem(std::size_t index, const std::string& reason);
    // It opened: a later failure is told again.
    void fine(std::size_t index);

    const std::vector<std::string> paths_;
    std::string eepromFile_;  // the emulated EEPROM; empty: none
    const PortProblem onProblem_;
    std::mutex problemsMutex_;
    std::vector<std::string> lastProblem_;  // per path; empty: none told
};

}  // namespace ftdi
