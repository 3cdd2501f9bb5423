#include "service/firmware_loader.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <mutex>
#include <optional>

#include "link/bootloader.hpp"
#include "link/dll_linterface.hpp"
#include "link/intel_hex.hpp"
#include "link/link_hold.hpp"
#include "link/packet.hpp"
#include "monitor/gauge.hpp"
#include "monitor/panels.hpp"
#include "platform/system/clock.hpp"
#include "platform/system/program_dir.hpp"
#include "platform/system/guarded.hpp"
#include "platform/ui/ui.hpp"
#include "state/reset_registry.hpp"
#include "state/variables.hpp"


std::atomic<int> PopupPanel{0};

namespace {

// The link is the loader's from the opening of its panel to "Exit".
LinkHold g_loaderHold{LinkHold::Start::Released};

// When the loader last showed its progress, and last let the window answer
// (monotonic seconds); never yet: the first showing is due at once.
constexpr double kNever = -std::numeric_limits<double>::infinity();
double g_lastShown = kNever;
double g_lastAnswered = kNever;

const ResetRegistration kReset([] {
    PopupPanel.store(0);
    g_lastShown = kNever;
    g_lastAnswered = kNever;
});

// Fixed contents the boot loader relies on: the reset vector at address 0
// (replaces the file's first four bytes) and the end of its own block.
constexpr std::array<std::uint8_t, 4> kResetVector = {0x81, 0xEF, 0xFE, 0xF0};
constexpr std::array<std::uint8_t, 4> kBootBlockTail = {0x16, 0xEF, 0x00, 0xF0};
constexpr int kBootBlockBytes = 128;
// The boot loader's flash read has a 16-bit address: nothing above it can be read back.
constexpr int kReadableTop = 0x10000;
constexpr int kReadBytes = 16;
// A firmware file is a few hundred KiB; anything far larger is not one.
constexpr std::uintmax_t kMaxHexFile = 4u << 20;
// The log keeps its newest text within this size.
constexpr std::size_t kLogMax = 512u << 10;
constexpr const char* kBlankField = "       ";

// The loader log. The panel's callbacks hold the user-interface thread while
// they run, so nothing would be drawn before they return anyway: lines
// collect here and reach the text box at the end of a step and before any
// message box, which keeps a long listing from being copied into the widget
// once per line. The text box itself holds the log (the flash dump adds its
// marks there too); it keeps its newest kLogMax bytes.
struct LoaderLog {
    int panel = 0;  // the loader panel the pending text belongs to
    std::string pending;
    std::optional<std::string> status;
    std::optional<int> progress;  // percent of the running step
};
Guarded<LoaderLog> g_log;

void ForPanel(LoaderLog& log, int panel) {
    if (log.panel == panel) return;
    log = LoaderLog{};
    log.panel = panel;
}

void FlushLog();

// A step holds the user-interface thread for many seconds: at least this
// often the collected lines and the status line are shown and the panel
// repainted (no clicks are taken meanwhile), so the technician sees the step
// and its address move instead of a window that seems to hang.
constexpr double kProgressEvery = 1.0;
// Far more often the window answers what has come in, a screen reader's
// calls above all: each of them waits for such a pass, and one reading of
// the status line takes a few calls in a row.
constexpr double kAnswerEvery = 0.05;

void ShowProgressWhenDue() {
    const double now = sys::MonotonicSeconds();
    if (now - g_lastShown >= kProgressEvery) {
        g_lastShown = now;
        FlushLog();
    } else if (now - g_lastAnswered < kAnswerEvery) {
        return;
    }
    g_lastAnswered = now;
    ui::ProcessDrawEvents();
}

// A pause of the loader's own, the window answering meanwhile.
void DelayAnswering(double seconds) {
    const int slices = std::max(1, static_cast<int>(std::ceil(seconds / kAnswerEvery)));
    for (int i = 0; i < slices; ++i) {
        sys::Delay(seconds / slices);
        ShowProgressWhenDue();
    }
}

void AppendLog(std::string_view line) {
    const int panel = PopupPanel.load();
    g_log.update([&](LoaderLog& log) {
        ForPanel(log, panel);
        log.pending.append(line);
    });
    ShowProgressWhenDue();
}

void SetStatus(std::string_view line) {
    const int panel = PopupPanel.load();
    g_log.update([&](LoaderLog& log) {
        ForPanel(log, panel);
        log.status = std::string(line);
    });
    ShowProgressWhenDue();
}

// How far the running step has gone: shown with the next status line, so
// the bar and the address it names move together.
void SetProgress(long long done, long long total) {
    const int percent = total > 0 ? static_cast<int>(std::clamp(done * 100 / total, 0LL, 100LL)) : 100;
    const int panel = PopupPanel.load();
    g_log.update([&](LoaderLog& log) {
        ForPanel(log, panel);
        log.progress = percent;
    });
}

void FlushLog() {
    const int panel = PopupPanel.load();
    LoaderLog taken;
    g_log.update([&](LoaderLog& log) {
        if (log.panel == panel) std::swap(taken, log);
        log.panel = panel;
    });
    if (!taken.pending.empty()) {
        std::string text = ui::GetCtrlText(panel, LODR_TEXTBOX) + taken.pending;
        if (text.size() > kLogMax) {
            // Drop the oldest whole lines.
            const std::size_t cut = text.find('\n', text.size() - kLogMax);
            text.erase(0, cut == std::string::npos ? text.size() - kLogMax : cut + 1);
        }
        ui::SetCtrlVal(panel, LODR_TEXTBOX, text);
    }
    if (taken.status) ui::SetCtrlVal(panel, LODR_TXTMG, *taken.status);
    if (taken.progress) ui::SetCtrlVal(panel, LODR_PROGRESS, *taken.progress);
}

void Message(std::string_view title, std::string_view text) {
    FlushLog();
    ui::MessagePopup(title, text);
}

void SetOperable(int panel, std::initializer_list<const char*> controls, bool operable) {
    for (const char* control : controls) ui::SetCtrlAttribute(panel, control, "ATTR_DIMMED", operable ? 0 : 1);
}

int TimeOfDaySeconds() {
    const sys::CalendarTime t = sys::CalendarNow();
    return t.hour * 3600 + t.minute * 60 + t.second;
}

void PurgeQueues() {
    std::lock_guard lock(LinkMutex());
    ftStatus.store(ftdi::FT_Purge(FDI_Handle.load(), ftdi::FT_PURGE_RX | ftdi::FT_PURGE_TX));
}

// One write frame after a fresh sync, tried until the controller answers both.
bool WriteWithTries(int address, int blocks, std::span<const std::uint8_t> data, bool bootBlock) {
    for (int attempt = 0; attempt < kWriteTries; ++attempt) {
        if (SendStartTX(1) == 1 && SendWriteFrame(address, blocks, data, bootBlock) == 1) return true;
    }
    return false;
}

// Reads the written image back 16 bytes at a time: the first address that
// differs or cannot be read, or nothing when all match.
struct Mismatch {
    int address = 0;
    bool unread = false;
    int read = 0;
};
std::optional<Mismatch> FirstMismatch(int end) {
    for (int a = 0; a < end; a += kReadBytes) {
        SetProgress(a, end);
        SetStatus(StringPrintf(" Verifying Add %05x\r\n", a));
        std::array<std::uint8_t, kReadBytes> bytes{};
        if (ReadProgramFlash16(a, bytes) != COM_OK) return Mismatch{a, true, 0};
        for (int i = 0; i < kReadBytes; ++i)
            if (bytes[static_cast<std::size_t>(i)] != CodeBuffer[static_cast<std::size_t>(a + i)])
                return Mismatch{a + i, false, bytes[static_cast<std::size_t>(i)]};
    }
    SetProgress(end, end);
    return std::nullopt;
}

}  // namespace

int ProcessLoaderFile() {
    const auto chosen = ui::FileSelectPopup(sys::ProgramDir(), "", "*.hex", "Select a Hex File", false);
    if (!chosen || chosen->empty()) return 0;
    std::ifstream file(*chosen, std::ios::binary);
    if (!file) {
        Message("Open File", " Cannot Open COMINFO.DAT File...\n");
        return 0;
    }
    std::string text;
    text.resize(kMaxHexFile + 1);
    file.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(file.gcount()));

    HexImage hex;
    if (text.size() > kMaxHexFile) hex.reason = "the file is too large for a firmware file";
    else hex = ParseHexFile(text);
    if (!hex.ok) {
        std::string where = hex.line > 0 ? StringPrintf("Line %d: ", hex.line) : std::string();
        Message("Load Hex File", where + hex.reason + ".\nThe file was not loaded.\n");
        return 0;
    }
    std::copy(hex.image.begin(), hex.image.end(), CodeBuffer.begin());
    EndAddress = hex.endAddress;
    AppendLog(hex.listing);
    for (const HexRange& r : hex.skipped)
        AppendLog(StringPrintf("%05llx-%05llx not part of the program flash; skipped\r\n", r.first, r.last));
    SetOperable(PopupPanel.load(), {LODR_PROGFL}, true);
    return 1;
}

void TellWriteFailed(int address) {
    Message("Program Flash", StringPrintf("The controller did not take the frame at address %05x after %d tries.\n"
                                    "The firmware is not complete: program the flash again.\n",
                                    address, kWriteTries));
}

int WriteImage() {
    if (EndAddress < 0) return 0;
    std::copy(kResetVector.begin(), kResetVector.end(), CodeBuffer.begin());
    const int started = TimeOfDaySeconds();
    // The frames holding the image, then the boot block.
    const int parts = EndAddress / kImageFrameBytes + 2;
    for (int a = 0; a <= EndAddress; a += kImageFrameBytes) {
        SetProgress(a / kImageFrameBytes, parts);
        // The last frame may reach past the image: the frame pads it with 0xFF.
        const auto frame = std::span<const std::uint8_t>(CodeBuffer).subspan(
            static_cast<std::size_t>(a), std::min<std::size_t>(kImageFrameBytes, CodeBuffer.size() - a));
        if (!WriteWithTries(a, kImageFrameBlocks, frame, false)) {
            TellWriteFailed(a);
            return 0;
        }
    }
    std::array<std::uint8_t, kBootBlockBytes> bootBlock;
    bootBlock.fill(0xFF);
    std::copy(kBootBlockTail.begin(), kBootBlockTail.end(), bootBlock.end() - kBootBlockTail.size());
    SetProgress(parts - 1, parts);
    if (!WriteWithTries(kBootBlockAddress, 1, bootBlock, true)) {
        TellWriteFailed(kBootBlockAddress);
        return 0;
    }
    SetProgress(parts, parts);
    AppendLog(StringPrintf(" time of %i sec  \r\n\r\n\r\n", TimeOfDaySeconds() - started));
    return 1;
}

int VerifyImage() {
    if (EndAddress < 0) return 0;
    // The frames written end with the one that holds EndAddress.
    const int written = (EndAddress / kImageFrameBytes + 1) * kImageFrameBytes;
    const int end = std::min(written, kReadableTop);
    AppendLog(StringPrintf("Verifying %05x to %05x\r\n", 0, end - 1));
    if (written > end) AppendLog(StringPrintf("Not readable back: %05x to %05x\r\n", end, written - 1));
    if (const auto bad = FirstMismatch(end)) {
        Message("Verify Error",
                bad->unread ? StringPrintf("The flash at address %05x could not be read back.\n"
                                     "Program the flash again.\n",
                                     bad->address)
                            : StringPrintf("The flash at address %05x reads %02x where the file has %02x.\n"
                                     "Program the flash again.\n",
                                     bad->address, bad->read, CodeBuffer[static_cast<std::size_t>(bad->address)]));
        return 0;
    }
    AppendLog("Verified\r\n");
    return 1;
}

// What the final message says was checked: the read-back reaches up to
// FFFF only, so the boot block and any frame bytes above it are named as
// written but not read back.
std::string CompletionText() {
    const int written = (EndAddress / kImageFrameBytes + 1) * kImageFrameBytes;
    const int end = std::min(written, kReadableTop);
    std::string text = StringPrintf("FLASH PROGRAMMING COMPLETE\n\nVerified %05x to %05x.\n", 0, end - 1);
    if (written > end)
        text += StringPrintf("Written but not readable back: the boot block\nand %05x to %05x.\n", end, written - 1);
    else
        text += "Written but not readable back: the boot block.\n";
    return text + "\nPlease Select Application button\nto activate the firmware";
}

int WriteFlash() {
    // Never write an image that no file filled.
    if (EndAddress < 0) return 0;
    const int panel = PopupPanel.load();
    // From the erase on, the flash holds no application until a write is verified.
    SetOperable(panel, {LODR_APPL}, false);
    ui::WaitCursor busy;
    PurgeQueues();
    SetProgress(0, kEraseTop);
    EraseFlashCode(0, kEraseTop, [](int address) { SetProgress(kEraseTop - address, kEraseTop); });
    SetProgress(kEraseTop, kEraseTop);
    PurgeQueues();
    if (!WriteImage() || !VerifyImage()) return 0;
    SetOperable(panel, {LODR_APPL}, true);
    Message("Upload Complete", CompletionText());
    return 1;
}

void UpgradeFirm(int, std::string_view, int) {
    // A stray Enter must not start what may leave the controller unusable.
    const int yes = ui::ConfirmPopup(
        " WARNING",
        "This task should ONLY \nbe performed by a  \nqualified technician.\n\nAn unsuccessfull firmware upgrade\n"
        "could render equipment unusable\nand require a factory reset to recover..\n",
        ui::ConfirmDefault::No);
    if (yes == 0) return;
    // Without its panel there is nothing to hand the link to: leave polling alone.
    const int panel = ui::OpenPopup(kTechFile, "LODR");
    if (panel == 0) return;
    PopupPanel.store(panel);
    ActiveScreen.store(3);
    g_loaderHold.take();
    sys::Delay(0.5);
}

int BaudCallback(int panel, std::string_view, int event, int, int) {
    if (event != ui::EVENT_COMMIT) return 0;
    // Ring values 1, 2, 3 sit at positions 0, 1, 2.
    switch (ui::GetCtrlInt(panel, LODR_BDRATE, 1) + 1) {
    case 1:
        Boot_baud.store(57600);
        boot_delay.store(0.005);
        break;
    case 2:
        Boot_baud.store(115200);
        boot_delay.store(0.005);
        break;
    case 3:
        Boot_baud.store(230400);
        boot_delay.store(0.002);
        break;
    default: break;
    }
    return 0;
}

int BoothCallback(int panel, std::string_view, int event, int, int) {
    if (event != ui::EVENT_COMMIT) return 0;
    for (const char* field : {LODR_FIRMV, LODR_BOOTST, LODR_BOOTED}) ui::SetCtrlVal(panel, field, kBlankField);
    bool entered = false;
    {
        ui::WaitCursor busy;
        for (int attempt = 0; attempt < kBootTries && !entered; ++attempt) {
            BootloaderInfo info;
            entered = SelectBootMode(&info) != 0;
            DelayAnswering(1.0);
            if (!entered) continue;
            ui::SetCtrlVal(panel, LODR_FIRMV, StringPrintf("v%d.%02d ", info.major, info.minor));
            ui::SetCtrlVal(panel, LODR_BOOTST, StringPrintf(" %x ", info.startAddress));
            ui::SetCtrlVal(panel, LODR_BOOTED, StringPrintf(" %x ", info.endAddress));
            SetOperable(panel, {LODR_BDRATE, LODR_APPL, LODR_FLASH, LODR_DUMPFL}, true);
        }
        // The boot loader answers the version request: the firmware kind and
        // the technician panel then say so, and the flash dump may run.
        if (entered) Update_Device_Version();
    }
    if (!entered) {
        Message("Bootloader Mode", " The system Didn't switch over into Bootleader Mode...\n");
        return 0;
    }
    FlushLog();
    return 0;
}

int LoadHex(int, std::string_view, int event, int, int) {
    if (event != ui::EVENT_COMMIT) return 0;
    ProcessLoaderFile();
    FlushLog();
    return 0;
}

int ProgFashCallback(int, std::string_view, int event, int, int) {
    if (event != ui::EVENT_COMMIT) return 0;
    WriteFlash();
    FlushLog();
    return 0;
}

int ApplCallback(int panel, std::string_view, int event, int, int) {
    if (event != ui::EVENT_COMMIT) return 0;
    SelectApplication();
    // Whatever the run command's outcome: the boot loader is left behind.
    SetOperable(panel, {LODR_BDRATE, LODR_APPL, LODR_FLASH, LODR_PROGFL, LODR_DUMPFL}, false);
    FlushLog();
    return 0;
}

int LoaderReturnCallback(int, std::string_view, int event, int, int) {
    if (event != ui::EVENT_COMMIT) return 0;
    {
        ui::WaitCursor busy;
        Update_Device_Version();
    }
    ui::DiscardPopup(PopupPanel.exchange(0));
    g_loaderHold.release();
    return 0;
}

void LoaderLog(std::string_view text) { AppendLog(text); }

void LoaderStatus(std::string_view line) { SetStatus(line); }

void LoaderProgress(long long done, long long total) { SetProgress(done, total); }

void ShowLoaderProgress() { FlushLog(); }

void RegisterFirmwareLoaderCallbacks() {
    SetBootLoaderLog(AppendLog, SetStatus);
    ui::InstallMenuCallback("UpgradeFirm", UpgradeFirm);
    ui::InstallCallback("BaudCallback", BaudCallback);
    ui::InstallCallback("BoothCallback", BoothCallback);
    ui::InstallCallback("LoadHex", LoadHex);
    ui::InstallCallback("ProgFashCallback", ProgFashCallback);
    ui::InstallCallback("ApplCallback", ApplCallback);
    ui::InstallCallback("LoaderReturnCallback", LoaderReturnCallback);
}
