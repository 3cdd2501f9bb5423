#pragma once
// The firmware loader: the "Boot Loader" panel (LODR) through which a
// technician brings the controller into its boot loader, reads an Intel HEX
// file into the image, erases and writes the program flash, checks it by
// reading it back, and starts the new application.
//
// Everything here runs on the user-interface thread while the panel is open;
// the loader holds the link then, so the poll thread leaves it alone.

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "link/intel_hex.hpp"

inline constexpr int kImageFrameBytes = 3584;  // 28 write blocks of 128 bytes
inline constexpr int kImageFrameBlocks = 28;
// Tries of one write frame (sync and frame) before the sequence gives up:
// the first and up to three more.
inline constexpr int kWriteTries = 4;
// Tries of the entry into the boot loader.
inline constexpr int kBootTries = 3;

// The loader panel while it is open, else 0.
extern std::atomic<int> PopupPanel;

// Technician panel menu item "Upgrade Firmware": after the warning, opens the
// loader panel and hands it the link until its "Exit".
void UpgradeFirm(int menuBar, std::string_view item, int panel);

// Installs this module's callbacks by name and points the boot loader's log
// at the loader panel.
void RegisterFirmwareLoaderCallbacks();

// The loader panel's log, status line and bar, for a step that holds the
// user-interface thread (the upgrade's and the flash dump's): lines and the
// status collect and are shown, with a repaint, at least once a second as
// they come; ShowLoaderProgress shows what is pending now (at the end of a
// step, before a message box). The bar shows done out of total.
void LoaderLog(std::string_view text);
void LoaderStatus(std::string_view line);
void LoaderProgress(long long done, long long total);
void ShowLoaderProgress();

// Panel callbacks.
int BaudCallback(int panel, std::string_view control, int event, int eventData1, int eventData2);
int BoothCallback(int panel, std::string_view control, int event, int eventData1, int eventData2);
int LoadHex(int panel, std::string_view control, int event, int eventData1, int eventData2);
int ProgFashCallback(int panel, std::string_view control, int event, int eventData1, int eventData2);
int ApplCallback(int panel, std::string_view control, int event, int eventData1, int eventData2);
int LoaderReturnCallback(int panel, std::string_view control, int event, int eventData1, int eventData2);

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
