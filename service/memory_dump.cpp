#include "service/memory_dump.hpp"

#include <cstdio>
#include <optional>

#include "link/link_hold.hpp"
#include "link/bootloader.hpp"
#include "link/configuration.hpp"
#include "link/packet.hpp"
#include "monitor/event_log.hpp"
#include "monitor/panels.hpp"
#include "monitor/progress_popup.hpp"
#include "service/factory_test_output.hpp"
#include "service/firmware_loader.hpp"
#include "state/variables.hpp"
#include "monitor/events.hpp"
#include "platform/system/clock.hpp"
#include "platform/system/program_dir.hpp"
#include "platform/ui/ui.hpp"

namespace {

constexpr double kBlockPause = 0.01;  // between two block reads
constexpr int kFlashEnd = 0x8000;
constexpr int kInternalEepromEnd = 0x100;
constexpr int kReadBytes = 16;
constexpr int kProgressMarkEvery = 0x1000;
constexpr int kEepromDumpBase = 0x10000;
constexpr int kBlockBytes = 32;

// The dump file, opened anew ("w"). Every write is flushed, so a full disk
// shows at the block it hit and not only when the file is closed.
class DumpFile {
public:
    explicit DumpFile(const std::string& path) : file_(std::fopen(path.c_str(), "w")) {}
    ~DumpFile() { close(); }
    DumpFile(const DumpFile&) = delete;
    DumpFile& operator=(const DumpFile&) = delete;

    bool isOpen() const { return file_ != nullptr; }
    bool write(const std::string& text) {
        if (file_ == nullptr) return false;
        return std::fwrite(text.data(), 1, text.size(), file_) == text.size() && std::fflush(file_) == 0;
    }
    bool close() {
        if (file_ == nullptr) return true;
        const bool closed = std::fclose(file_) == 0;
        file_ = nullptr;
        return closed;
    }

private:
    std::FILE* file_;
};

// name: the file proposed in the program directory.
std::optional<std::string> ChooseDumpFile(const std::string& name) {
    auto chosen = ui::FileSelectPopup(sys::ProgramDir(), name, "*.txt", "Enter A file Name", true);
    if (!chosen || chosen->empty()) return std::nullopt;
    return chosen;
}

void TellWriteFailed(const std::string& path) {
    ui::MessagePopup("File Error", "Unable to write the dump file\n" + path + "\n");
}

// Appends to the production test's text box while its dialog is open, else
// to the loader's log; with neither open the text has nowhere to go.
void ShowFlashProgress(std::string_view text) {
    if (const int panel = diag_test.load(); panel != 0) {
        ui::SetCtrlVal(panel, DIAG_PANEL_DIAG_BOX, ui::GetCtrlText(panel, DIAG_PANEL_DIAG_BOX) + std::string(text));
        return;
    }
    LoaderLog(text);
}

// The reads of the whole flash dump, for its bar.
constexpr long long kFlashDumpReads = (kFlashEnd + kInternalEepromEnd) / kReadBytes;

// The flash dump holds the user-interface thread for half a minute: in the
// loader panel its step and address (the status line) and the share done
// (the bar) show as the upgrade's do, at least once a second. The production
// test's box, while that dialog is open, takes the marks alone.
void ShowFlashStep(const std::string& line, std::optional<long long> readsDone = std::nullopt) {
    if (diag_test.load() != 0) return;
    if (readsDone) LoaderProgress(*readsDone, kFlashDumpReads);
    LoaderStatus(line);
}

// What the dump has shown so far, now: at its end and before a message box.
void ShowFlashNow() {
    if (diag_test.load() == 0) ShowLoaderProgress();
}

std::string HexBytes(const std::uint8_t* bytes) {
    std::string out;
    char cell[4];
    for (int i = 0; i < kReadBytes; ++i) {
        std::snprintf(cell, sizeof cell, i == 0 ? "%2X" : " %2X", bytes[i]);
        out += cell;
    }
    return out + "\n";
}

// Reads 16 bytes at each address from 0 below end into the file; a failed
// read leaves its own line, so a dump with gaps never looks whole. `step`
// gives the status line of an address; `readsBefore` reads of the dump came
// before this part.
template <typename Read, typename Step>
bool DumpRange(DumpFile& file, int end, Read read, bool marks, Step step, long long readsBefore) {
    for (int address = 0; address < end; address += kReadBytes) {
        // The step first: a showing that falls due here names the dump's address.
        ShowFlashStep(step(address), readsBefore + address / kReadBytes);
        if (marks && address % kProgressMarkEvery == 0) ShowFlashProgress("*");
        std::array<std::uint8_t, kReadBytes> bytes{};
        const bool good = read(address, bytes) == COM_OK;
        if (!file.write(good ? HexLine(address, bytes.data()) : ReadFailedLine(address))) return false;
    }
    return true;
}

}  // namespace

std::string HexLine(int address, const std::uint8_t* bytes) {
    char head[16];
    std::snprintf(head, sizeof head, "%4X  ", static_cast<unsigned>(address));
    return head + HexBytes(bytes);
}

std::string ReadFailedLine(int address) {
    char line[32];
    std::snprintf(line, sizeof line, "%4X  read failed\n", static_cast<unsigned>(address));
    return line;
}

std::string EepromBlockLines(int block, const std::array<std::uint8_t, 32>& bytes) {
    std::string out;
    if (block > 0) {
        out += StringPrintf("Event # %d\n", block);
        const std::uint16_t timeWord = EventWord(bytes, 0);
        if (timeWord != 0xFFFF) {
            out += "   Date        Time      charge      load   batt   batt    Tempc1 Tempc2 TempAC Temp1 Temp2 "
                   "Temp3\n";
            out += "                                      curr   volt   curr \n";
            out += StringPrintf("%s  %s %5d%%     %5.2fA %5.2frV %5.2fA %5d %5d %5d %5d %5d %5d\n",
                                Get_ContollerDate(EventDateWord(bytes)).c_str(),
                                Get_ContollerTime(iVersion_number.load(), timeWord).c_str(), EventWord(bytes, 12),
                                EventWord(bytes, 28) / 100.0, EventWord(bytes, 24) / 100.0,
                                EventWord(bytes, 26) / 100.0, bytes[14], bytes[15], bytes[16], bytes[17], bytes[18],
                                bytes[19]);
        }
    }
    out += HexLine(kEepromDumpBase + kBlockBytes * block, bytes.data());
    out += "       " + HexBytes(bytes.data() + kReadBytes);
    return out;
}

void Upload_EEPROM_Callback(int, std::string_view, int) {
    giStopUpland.store(0);
    if (FirmwareKind.load() == FIRMWARE_BOOTLOADER) {
        ui::MessagePopup("Upload Event EEPROM", "Application must be executing");
        return;
    }
    // Cancelling leaves the data logger's toggle alone: it is the logger's.
    const auto path = ChooseDumpFile(UnitFileName("_EEPROM.txt"));
    if (!path) return;
    DumpFile file(*path);
    if (!file.isOpen()) {
        ui::MessagePopup("Roreru-947", "Uable to open the the logger file\n");
        return;
    }
    LinkHold halt;
    ui::WaitCursor busy;
    if (!file.write("EEPROM Data\nEEPROM HEADER\n")) {
        TellWriteFailed(*path);
        return;
    }
    OpenProgressPopup(kEepromDumpBlocks);
    for (int block = 0; block < kEepromDumpBlocks; ++block) {
        if (StopRequested()) break;
        SetProgress(block);
        std::array<std::uint8_t, 32> bytes{};
        if (Read_EEPROM_Block(block, bytes) != COM_OK) {
            file.close();
            ui::MessagePopup("Error Message", "Failed to read EEPROM\n");
            CloseProgressPopup();
            return;
        }
        if (!file.write(EepromBlockLines(block, bytes))) {
            CloseProgressPopup();
            TellWriteFailed(*path);
            return;
        }
        sys::Delay(kBlockPause);
    }
    halt.release();
    const bool closed = file.close();
    CloseProgressPopup();
    if (closed) ui::MessagePopup("Done Message", "Upload is complete\n");
    else TellWriteFailed(*path);
}

int Upload_Flash_Callback(int, std::string_view, int event, int, int) {
    if (event != ui::EVENT_COMMIT) return 0;
    if (FirmwareKind.load() != FIRMWARE_BOOTLOADER) {
        ui::MessagePopup("Upload Flash", "Bootloader must be executing");
        return 0;
    }
    const auto path = ChooseDumpFile(UnitFileName("_Flash.txt"));
    if (!path) return 0;
    DumpFile file(*path);
    if (!file.isOpen()) {
        ui::MessagePopup("Roreru-947", " Uable to open the the logger file\n");
        return 0;
    }
    ui::WaitCursor busy;
    const bool written =
        DumpRange(file, kFlashEnd, ReadProgramFlash16, true,
                  [](int a) { return StringPrintf(" Dumping Flash Add %04x\r\n", a); }, 0) &&
        file.write("\n\n\nInternal EEPROM:\n") &&
        DumpRange(file, kInternalEepromEnd, ReadInternalEeprom16, false,
                  [](int a) { return StringPrintf(" Dumping EEPROM Add %02x\r\n", a); }, kFlashEnd / kReadBytes) &&
        file.close();
    if (!written) {
        ShowFlashStep(" Flash dump stopped: the file could not be written\r\n");
        ShowFlashNow();
        TellWriteFailed(*path);
        return 0;
    }
    ShowFlashProgress("Upload is complete\n");
    ShowFlashProgress("Flash dump written to " + *path + "\n");
    ShowFlashStep(" Flash dump written to " + *path + "\r\n", kFlashDumpReads);
    ShowFlashNow();
    return 0;
}

void RegisterMemoryDumpCallbacks() {
    ui::InstallMenuCallback("Upload_EEPROM_Callback", Upload_EEPROM_Callback);
    ui::InstallCallback("Upload_Flash_Callback", Upload_Flash_Callback);
}
