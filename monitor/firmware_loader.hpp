#pragma once
// The firmware loader: the "Boot Loader" panel (LODR) through which a
// technician brings the controller into its boot loader, reads an Intel HEX
// file into the image, erases and writes the program flash, checks it by
// reading it back, and starts the new application.
//
// Everything here runs on the user-interface thread while the panel is open;
// Halt_Flag is 1 then, so the poll thread leaves the link alone.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The image covers the 16-bit address space and one write frame beyond it.
inline constexpr int kCodeBufferSize = 0x10E00;
inline constexpr int kImageFrameBytes = 3584;  // 28 write blocks of 128 bytes
inline constexpr int kImageFrameBlocks = 28;
inline constexpr int kBootBlockAddress = 0x1FC80;
inline constexpr int kEraseTop = 0x1FB00;
// Tries of one write frame (sync and frame) before the sequence gives up:
// the first and up to three more.
inline constexpr int kWriteTries = 4;
// Tries of the entry into the boot loader.
inline constexpr int kBootTries = 3;

// The firmware image, 0xFF where no record put a byte; and the highest
// address the last accepted file loaded (-1 before any).
extern std::array<std::uint8_t, kCodeBufferSize> CodeBuffer;
extern int EndAddress;

// Installs this module's callbacks by name and points the boot loader's log
// at the loader panel.
void RegisterFirmwareLoaderCallbacks();

// Panel callbacks.
int BaudCallback(int panel, std::string_view control, int event, int eventData1, int eventData2);
int BoothCallback(int panel, std::string_view control, int event, int eventData1, int eventData2);
int LoadHex(int panel, std::string_view control, int event, int eventData1, int eventData2);
int ProgFashCallback(int panel, std::string_view control, int event, int eventData1, int eventData2);
int ApplCallback(int panel, std::string_view control, int event, int eventData1, int eventData2);
int LoaderReturnCallback(int panel, std::string_view control, int event, int eventData1, int eventData2);

// Reads 4 hex digits when four is 1, else 2, most significant first: 0 with
// the number in value, or 1 at the first character that is not a hex digit
// (either case), value untouched.
int get_hex_byte(std::string_view text, int& value, int four);

// The reader's verdict on a whole file. A file is taken only when every line
// is a well-formed record with a good checksum and all its data lie inside
// the image; otherwise `line` and `reason` say where and why it was refused.
struct HexImage {
    bool ok = false;
    int line = 0;  // 1-based line of the refusal; 0 when the file as a whole is at fault
    std::string reason;
    std::vector<std::uint8_t> image;  // kCodeBufferSize bytes when ok
    int endAddress = -1;              // highest address loaded
    std::string listing;              // one "%05x  " + "%02x "... + "\n\r" line per data record
};
HexImage ParseHexFile(std::string_view text);

// Chooses a file and loads it into the image: 1 when it was taken, 0 when
// cancelled, not opened or refused (the image then stays as it was).
int ProcessLoaderFile();
// Erases the flash, writes the image and the boot block, and reads the image
// back: 1 when every byte that can be read back matches, else 0 (a message
// says where it stopped).
int WriteFlash();
// Its steps after the erase. WriteImage puts the reset vector into the image
// and writes its frames from address 0 through the one holding EndAddress,
// then the boot block: 1 when the controller took every frame, else 0 with a
// message naming the frame's address. VerifyImage reads those frames back
// with the boot loader's 16-bit flash read (so up to 0xFFFF; the boot block
// and anything above cannot be read): 1 when all match, else 0 with a
// message naming the first address that differs or could not be read.
int WriteImage();
int VerifyImage();
