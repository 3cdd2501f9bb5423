#pragma once
// A bridge chip's EEPROM kept in a text file: what the tty backend reads and
// programs in test builds, where the port is a pseudo-terminal and has no chip
// behind it. The file holds one "[EEPROM]" section, a key=value line per
// field of ProgramData, named as the field; texts are in double quotes.
// Keys that are missing keep the blank chip's values.

#include <string>

#include "platform/ftdi/ftdi.hpp"

namespace ftdi {

// What an FTDI chip carries before it is first programmed: the vendor's ids
// and strings, and no serial number.
ProgramData BlankEeprom();

// The identity in the file; a missing file is a blank chip. A file that cannot
// be read, or holds a number that does not fit its field, fails the read.
FT_STATUS ReadEepromFile(const std::string& path, ProgramData& data);
// Replaces the file with the identity, whole or not at all. A text holding a
// line end cannot be kept and fails the write.
FT_STATUS WriteEepromFile(const std::string& path, const ProgramData& data);

}  // namespace ftdi
