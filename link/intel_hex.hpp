#pragma once
// The controller's program flash as the firmware loader fills it, and the
// strict Intel HEX reader that fills it: every record checked, line numbers
// in what it says, nothing taken from a file it refuses.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The image covers the 16-bit address space and one write frame beyond it.
inline constexpr int kCodeBufferSize = 0x10E00;
// The boot loader's own block, and the top of what an erase clears.
inline constexpr int kBootBlockAddress = 0x1FC80;
inline constexpr int kEraseTop = 0x1FB00;
// From here up lie the configuration, ID and data-EEPROM spaces of the
// controller family: a compiler's HEX file carries them, the boot loader
// cannot write them, so their records are passed over.
inline constexpr long long kNonProgramSpace = 0x200000;

// The firmware image, 0xFF where no record put a byte; and the highest
// address the last accepted file loaded (-1 before any).
extern std::array<std::uint8_t, kCodeBufferSize> CodeBuffer;
extern int EndAddress;

// Reads 4 hex digits when four is 1, else 2, most significant first: 0 with
// the number in value, or 1 at the first character that is not a hex digit
// (either case), value untouched.
int get_hex_byte(std::string_view text, int& value, int four);

// Addresses of one data record passed over, first and last byte.
struct HexRange {
    long long first = 0;
    long long last = 0;
};

// The reader's verdict on a whole file. A file is taken only when every line
// is a well-formed record with a good checksum and all its data lie inside
// the image or wholly at or above kNonProgramSpace (those are passed over and
// listed in `skipped`); otherwise `line` and `reason` say where and why it
// was refused. Lines may end in CR, LF or CR LF, with blanks before the end.
struct HexImage {
    bool ok = false;
    int line = 0;  // 1-based line of the refusal; 0 when the file as a whole is at fault
    std::string reason;
    std::vector<std::uint8_t> image;  // kCodeBufferSize bytes when ok
    int endAddress = -1;              // highest address loaded
    std::string listing;              // one "%05x  " + "%02x "... + "\n\r" line per data record
    std::vector<HexRange> skipped;    // records outside the program flash, in file order
};
HexImage ParseHexFile(std::string_view text);
