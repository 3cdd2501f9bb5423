#pragma once
// The service dumps of the controller's memory into a text file a technician
// reads: the event EEPROM (2016 blocks of 32 bytes, 0xB3) while the
// application runs, and the program flash and internal EEPROM (16 bytes a
// read, 0x40 / 0x42) while the boot loader runs.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

inline constexpr int kEepromDumpBlocks = 2016;

// Menu item "Upload EEPROM Data" of the technician panel.
void Upload_EEPROM_Callback(int menuBar, std::string_view item, int panel);
// The firmware loader's "Dump Flash". Its progress marks go to the production
// test's text box while that dialog is open, else to the loader's log.
int Upload_Flash_Callback(int panel, std::string_view control, int event, int eventData1, int eventData2);

// The lines one event-EEPROM block leaves in the dump: its event number and,
// for a used event block, the column headers and the decoded event; then its
// two hex lines.
std::string EepromBlockLines(int block, const std::array<std::uint8_t, 32>& bytes);
// "%4X  %2X ... %2X\n" of an address and 16 bytes.
std::string HexLine(int address, const std::uint8_t* bytes);
// What a failed 16-byte read leaves in the flash dump's place.
std::string ReadFailedLine(int address);

void RegisterMemoryDumpCallbacks();
