/*
 * Runs the factory production test from a dialog. AutoTest_CALLBACK checks the link and the badge,
 * then settles a serial number: a retest keeps the unit's own, and a new unit takes the next one
 * from a counter file shared between stations and held under a file lock. It then opens a report
 * named after that serial, and RunSteps drives the fixed sequence of header, battery-type changes,
 * pauses and AC and load tests. The counter is read through ReadCounter and NextSerialNumber, and
 * SaveSerialNumber rewrites it only after the chip has been programmed. DiagTest opens the dialog
 * and takes the link hold, and Exit_Calback releases the hold and discards the popup.
 */
#include "service/factory_test.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <optional>

#include "link/configuration.hpp"
#include "link/dll_linterface.hpp"
#include "link/link_hold.hpp"
#include "link/packet.hpp"
#include "link/readings.hpp"
#include "link/status_bits.hpp"
#include "monitor/gauge.hpp"
#include "monitor/panels.hpp"
#include "service/factory_test_output.hpp"
#include "service/factory_test_steps.hpp"
#include "service/firmware_loader.hpp"
#include "state/settings.hpp"
#include "state/reset_registry.hpp"
#include "state/variables.hpp"
#include "platform/profile/profile.hpp"
#include "platform/system/clock.hpp"
#include "platform/system/file_lock.hpp"
#include "platform/ui/ui.hpp"

// NO_Callback sets this to 1 and Yes_Callback sets it to 0; kReset also puts it back to 0.
std::atomic<int> answer{0};

namespace {

// The link is the dialog's from its opening to EXIT: the run issues every
// exchange itself.
LinkHold g_dialogHold{LinkHold::Start::Released};

// Hands the reset registry a step that returns answer to 0.
const ResetRegistration kReset([] {
    answer.store(0);
});

// Settings values are cut to 99 characters, and SN_Start to 27 before it is parsed.
constexpr std::size_t kIniValueMax = 99;
constexpr std::size_t kSNStartMax = 27;
constexpr int kReasonMax = 128;
// Seconds given to TestPause: after the header's status read, after each battery-type change,
// after the switch back, and after the restore to type 1.
constexpr double kHeaderPause = 0.5;
constexpr double kType1Pause = 10;
constexpr double kType3Pause = 20;
constexpr double kSwitchBackPause = 2;
constexpr double kRestorePause = 5;
// How often a station waiting for the counter looks again, and after how
// long it tells the operator why nothing happens.
constexpr double kCounterRetry = 0.1;
// Compared with the seconds LockSerialCounter reports, so the notice appears once the wait reaches
// 3 s.
constexpr double kCounterWaitNotice = 3;

constexpr const char* kStars23 = "***********************\n";

// What the counter file gave.
enum class Counter { Number, Missing, Unreadable, NoDigits, TooLarge };

// Every decimal digit of the file in order, the rest skipped; a number that
// does not fit an int is TooLarge.
Counter ReadCounter(const std::string& path, long long& number) {
    // O_NONBLOCK keeps the open from waiting on a special file such as a FIFO; fstat below then
    // refuses anything that is not a regular file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    // Only a file that does not exist counts as Missing, which lets NextSerialNumber fall back to
    // SN_Start; every other open failure is Unreadable.
    if (fd < 0) return errno == ENOENT ? Counter::Missing : Counter::Unreadable;
    struct stat st {};
    // A regular file starts as NoDigits and becomes Number at its first digit; anything else is
    // Unreadable, and the read loop is skipped.
    Counter result = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? Counter::NoDigits : Counter::Unreadable;
    number = 0;
    char buffer[512];
    // Reads until read returns 0 (end of file); EINTR is retried rather than treated as an error.
    for (ssize_t n; result != Counter::Unreadable && (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
        if (n < 0) {
            if (errno == EINTR) continue;
            result = Counter::Unreadable;
            break;
        }
        // Digits are joined across lines and text, so "SN 10\n42" gives 1042; once TooLarge is
        // set, the rest of the file is read but ignored.
        for (ssize_t i = 0; i < n && result != Counter::TooLarge; ++i) {
            if (buffer[i] < '0' || buffer[i] > '9') continue;
            number = number * 10 + (buffer[i] - '0');
            // The check runs after each digit and cannot overflow a long long: "2147483648"
            // becomes TooLarge at its last digit.
            result = number > INT_MAX ? Counter::TooLarge : Counter::Number;
        }
    }
    ::close(fd);
    return result;
}

// A decimal number of digits only that fits an int.
std::optional<int> DigitsNumber(std::string_view text) {
    // More than 10 characters can never fit an int, so the loop below cannot overflow;
    // "2147483648" passes this check but fails the INT_MAX test, and "" or "12a" give nothing.
    if (text.empty() || text.size() > 10) return std::nullopt;
    long long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value > INT_MAX) return std::nullopt;
    return static_cast<int>(value);
}

void FileError(const std::string& text) { ui::MessagePopup("File Error", text); }

// Dims the dialog's buttons for the run: the run alone decides when it ends.
class RunningDialog {
public:
    // Buttons are dimmed while the object lives, so every return path of AutoTest_CALLBACK turns
    // them back on.
    explicit RunningDialog(int panel) : panel_(panel) { dim(1); }
    ~RunningDialog() { dim(0); }
    RunningDialog(const RunningDialog&) = delete;
    RunningDialog& operator=(const RunningDialog&) = delete;

private:
    void dim(int on) {
        for (const char* button : {DIAG_PANEL_COMMANDBUTTON_2, DIAG_PANEL_COMMANDBUTTON})
            ui::SetCtrlAttribute(panel_, button, "ATTR_DIMMED", on);
    }
    int panel_;
};

// Opens the report for appending: a retest's, or the one a new unit has just
// created for itself.
bool OpenReport(const std::string& path) {
    // Any earlier report is closed and its state flags are cleared before the new open.
    if (handle.is_open()) handle.close();
    handle.clear();
    // Append mode lets a retest add to the unit's existing report; binary mode writes the text as
    // given.
    handle.open(path, std::ios::out | std::ios::binary | std::ios::app);
    return handle.is_open();
}

void CannotOpenReport(const std::string& path) { FileError(" Cannot open path...\n " + path); }

// The run after the report is open.
int RunSteps(const std::string& badge, const std::string& serial) {
    // DoTestHeader returns 1 when the unit runs on battery; the run then stops after the verdict
    // line and returns 1, with none of the load steps.
    BeginVerdict();
    if (DoTestHeader(badge, serial) == 1) {
        NoteStep("AC power", 1);
        DiagOut(VerdictLine());
        handle.close();
        return 1;
    }
    DoTest();

    // Type 1 with a 10 s pause, its AC test and the load test; then type 3 with a 20 s pause and
    // its AC test once the operator has confirmed the load.
    DiagOut("\n****** 35 Amp Test ********\n");
    ChangeBatteryType(1);
    TestPause(kType1Pause);
    ACTest(1);
    DoLoadTest();

    DiagOut("\n****** 35x2 Amp Test ********\n");
    // Only holds the run until the operator has switched the load on.
    ui::ConfirmPopup("Load Required", "Is load ON?");
    DiagBoxOut("\n****** System is waiting 20 seconds ********\n");
    ChangeBatteryType(3);
    TestPause(kType3Pause);
    ACTest(3);
    DiagOut(kStars23);

    Switch_Cmd(0);
    TestPause(kSwitchBackPause);
    DiagOut("\n****** Restore to 35 Amp ********\n");
    // Leaves the unit configured as type 1 again at the end of every full run.
    ChangeBatteryType(1);
    TestPause(kRestorePause);

    DiagOut("End of Auto Test\n");
    DiagOut(VerdictLine());
    handle.close();
    return 0;
}

}  // namespace

// Reads a key of the SYSTEM section, with empty as the default, cut to 99 characters.
std::string GetIniFileName(std::string_view key) {
    return CutText(ParsedSettings().Get("SYSTEM", key, ""), kIniValueMax);
}

// Returns the next number, or -1 with why filled in. A counter holding n gives n + 1 (1041 gives
// 1042); a missing file gives SN_Start as it stands, so "500" gives 500.
int NextSerialNumber(std::string& why) {
    const std::string path = GetIniFileName("SN_File");
    if (path.empty()) {
        why = " No serial number counter file is set (SN_File in Roreru-947.ini).";
        return -1;
    }
    long long number = 0;
    switch (ReadCounter(path, number)) {
        case Counter::Number:
            // The serial length check refuses what no longer fits.
            return number == INT_MAX ? INT_MAX : static_cast<int>(number + 1);
        case Counter::Unreadable:
            why = " Cannot read the serial number counter file...\n " + path;
            return -1;
        case Counter::NoDigits:
            why = " The serial number counter file holds no number...\n " + path;
            return -1;
        case Counter::TooLarge:
            why = " The serial number counter file holds a number too large...\n " + path;
            return -1;
        case Counter::Missing:
            break;
    }
    const std::string start = CutText(ParsedSettings().Get("SYSTEM", "SN_Start", ""), kSNStartMax);
    if (const auto first = DigitsNumber(start)) return *first;
    why = " The serial number counter file does not exist and SN_Start in Roreru-947.ini is not a number...\n " + path;
    return -1;
}

// Shows the reason in a File Error popup when no number can be had, and still returns -1.
int GetSerialNumber() {
    std::string why;
    const int number = NextSerialNumber(why);
    if (number < 0) FileError(why);
    return number;
}

// Waits without limit while another holder has the lock (EWOULDBLOCK), calling waiting with the
// seconds waited before each 0.1 s pause; any other error gives nothing at once.
std::optional<sys::FileLock> LockSerialCounter(const std::string& counterPath,
                                               const std::function<void(double waited)>& waiting) {
    const std::string lockPath = counterPath + kCounterLockSuffix;
    const double start = sys::MonotonicSeconds();
    for (;;) {
        int error = 0;
        if (auto lock = sys::FileLock::TryAcquire(lockPath, &error)) return lock;
        if (error != EWOULDBLOCK) return std::nullopt;
        if (waiting) waiting(sys::MonotonicSeconds() - start);
        sys::Delay(kCounterRetry);
    }
}

// Stores the number just used, so the next read of the counter gives that number + 1.
bool SaveSerialNumber(int number) {
    return profile::ReplaceFile(GetIniFileName("SN_File"), std::to_string(number), 0);
}

// Accepts "KRV-" followed by 1 to 9 digits: "KRV-123456789" passes, while "KRV-" and
// "KRV-1234567890" do not.
bool IsProductionSerial(std::string_view serial) {
    if (!serial.starts_with("KRV-")) return false;
    const std::string_view digits = serial.substr(4);
    return !digits.empty() && digits.size() <= 9 &&
           std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Writes the header into the report and the box, then returns 0 when the status shows AC power and
// 1 when it shows battery.
int DoTestHeader(const std::string& badge, const std::string& serial) {
    CheckFirmwarePresent();
    DiagOut(StringPrintf("    Controller Software Revision %d.%d\n", major.load(), minor.load()));
    DiagOut(StringPrintf("    GUI Software Revision %s\n", VersionString));
    DiagOut("    Controller Type 863 \n\n");
    DiagOut("    Badge Number " + badge + "\n\n");
    DiagOut("    Serial Number " + serial + "\n\n");
    const sys::CalendarTime now = sys::CalendarNow();
    DiagOut(StringPrintf("    Test Date %d/%d/%d %d:%d:%d\n\n\n", now.month, now.day, now.year, now.hour, now.minute,
                         now.second));
    GetVoltsFactor();
    // The factor line is kept so that a failure can show it again in the box.
    const std::string factor = StringPrintf("    Factor %i\n\n", iFactor.load());
    DiagOut(factor);

    int status1 = 0, status2 = 0;
    Read_Status(status1, status2);
    TestPause(kHeaderPause);
    if ((status1 & kStatusOnBattery) == 0) return 0;
    RedText();
    DiagBoxOut("Test Failed -- PS must be plugged into AC\n\r");
    DiagBoxOut(factor);
    return 1;
}

// Passes type - 1 to the unit, so type 1 is sent as 0, along with today's day, month and the year
// less 2000. It always returns 0.
int ChangeBatteryType(int type) {
    const sys::CalendarTime today = sys::CalendarNow();
    log_structure.update([type](MeasurementRecord& r) { r.batteryType = type; });
    MaitCycle.store(2);
    Duration.set("26");
    SendBattery_Init(type - 1, 'W', 26, today.day, today.month, today.year - 2000);
    SendConfigString();
    return 0;
}

int AutoTest_CALLBACK(int, std::string_view, int event, int, int) {
    if (event != ui::EVENT_COMMIT) return 0;
    // The dialog's handle as DiagTest stored it.
    const int panel = diag_test.load();
    RunningDialog running(panel);
    BlackText();
    {
        ui::WaitCursor busy;
        CheckFirmwarePresent();
    }
    if (FirmwareKind.load() == FIRMWARE_NO_LINK) {
        ui::MessagePopup(" Error", " No USB connection or Firmware detected..");
        return 0;
    }
    // Everything that can refuse the run comes before a serial number is given out.
    const std::string badge = CutText(ui::GetCtrlText(panel, DIAG_PANEL_BADGENUM), kManufacturerIdMax);
    // Refused before any lock or counter read, so an empty badge never uses up a number.
    if (badge.empty()) {
        ui::MessagePopup(" Badge Number", " Please enter the operators Badge Number?\n\r");
        return 0;
    }
    const std::string current = SerialNumberBuf.get();
    // A serial starting "KRV" marks a retest, which must then be in production form: "KRV-77" is
    // retested, "KRVX" is refused, and anything else is a new unit.
    const bool retest = current.starts_with("KRV");
    std::string serial = current;
    int number = -1;
    if (retest && !IsProductionSerial(current)) {
        ui::MessagePopup("Error Message", " The unit's serial number " + current +
                                              " is not KRV- and 1 to 9 digits.\n No report can be named after it.");
        return 0;
    }
    // A new unit holds the counter from its read to its rewrite, so a station
    // sharing it never gives out the same number. Boxes wait until it is let go.
    std::optional<sys::FileLock> counterLock;
    if (!retest) {
        const std::string counterPath = GetIniFileName("SN_File");
        // With SN_File empty, no lock is taken, and NextSerialNumber reports the missing setting.
        if (!counterPath.empty()) {
            bool told = false;
            // Events are processed on every try so the program stays responsive while another
            // station holds the lock.
            counterLock = LockSerialCounter(counterPath, [&](double waited) {
                if (!told && waited >= kCounterWaitNotice) {
                    told = true;
                    DiagBoxOut("Waiting for another station to release the serial number counter file...\n " +
                               counterPath + "\n");
                }
                ui::ProcessSystemEvents();
            });
            if (!counterLock) {
                FileError(" Cannot lock the serial number counter file...\n " + counterPath + kCounterLockSuffix);
                return 0;
            }
        }
        std::string why;
        number = NextSerialNumber(why);
        if (number < 0) {
            // The lock is let go before the blocking popup, so other stations are not held while
            // it waits.
            counterLock.reset();
            FileError(why);
            return 0;
        }
        serial = "KRV-" + std::to_string(number);
        if (serial.size() > kProductionSerialMax) {
            counterLock.reset();
            ui::MessagePopup("Error Message",
                             " Serial number " + serial + " is longer than 13 characters: the chip cannot hold it.");
            return 0;
        }
    }
    ui::SetCtrlVal(panel, DIAG_PANEL_SERIAL_STRING, serial);

    // A series value of 1 picks the other product; any other value, or a control that cannot be
    // read (fallback 0), gives the default.
    const char* product = ui::GetCtrlInt(panel, DIAG_PANEL_SERIES, 0) == 1 ? "Roreru 865-6603" : "Roreru 863-6601";
    // The folder setting is joined directly to the serial, so it must end with a separator:
    // "reports/" gives "reports/KRV-1042.txt".
    const std::string path = GetIniFileName("ProductTestDir") + serial + ".txt";
    ManufacturerIdBuf.set(badge);
    DescriptionBuf.set(product);

    if (retest) {
        // A cancelled prompt leaves an empty reason; the reason is cut again to 128 characters
        // when it is written.
        const std::string reason = ui::PromptPopup("Retest", "Reason for retest??", kReasonMax).value_or("");
        if (!OpenReport(path)) {
            CannotOpenReport(path);
            return 0;
        }
        BlackText();
        ReportOut("********************************************\n");
        ReportOut("    Retest   \n\n");
        ReportOut(kStars23);
        ReportOut("  $" + CutText(reason, kReasonMax) + "\n");
        ReportOut(kStars23);
    } else {
        // A new unit's report is never written over: one already there is
        // another unit's (its chip refused the number, or the counter went back).
        int error = 0;
        // Creation fails with EEXIST when a report by that name is already there.
        if (!sys::CreateNewFile(path, &error)) {
            counterLock.reset();
            if (error == EEXIST)
                FileError(" The report " + path + " already exists.\n It belongs to another unit: nothing was " +
                          "programmed.\n Move that report away or advance the serial number counter file.");
            else
                CannotOpenReport(path);
            return 0;
        }
        if (!OpenReport(path)) {
            counterLock.reset();
            CannotOpenReport(path);
            return 0;
        }
        // The serial is set before ProgramSerialNumber is called.
        SerialNumberBuf.set(serial);
        ReportOut("Device S/N:\n\n");
        DiagOut("Auto Test Suite\n");
        // The number is used up only once the chip carries it.
        const bool programmed = ProgramSerialNumber() == ftdi::FT_OK;
        // The counter is written only after programming succeeds, and the lock is held until then.
        // Either failure is only reported: the run still goes on to RunSteps.
        const bool saved = programmed && SaveSerialNumber(number);
        counterLock.reset();
        if (!programmed) {
            ui::MessagePopup("Error Message", "Error Programing Serial Number");
        } else if (!saved) {
            FileError(" Cannot update the serial number counter file...\n " + GetIniFileName("SN_File") + "\n " +
                      serial + " is in this unit: the file must hold " + std::to_string(number) +
                      " before the next unit.");
        }
    }
    return RunSteps(badge, serial);
}

int Exit_Calback(int, std::string_view, int event, int, int) {
    if (event != ui::EVENT_COMMIT) return 0;
    g_dialogHold.release();
    // exchange(0) leaves diag_test at 0, so a second Exit discards handle 0, which does nothing.
    ui::DiscardPopup(diag_test.exchange(0));
    ForgetDiagBox();
    return 0;
}

// When the panel cannot be loaded, the hold is not taken and diag_test is left as it was.
void DiagTest(int, std::string_view, int) {
    const int panel = ui::OpenPopup(kDialogFile, "DIAG_PANEL");
    if (panel == 0) return;
    diag_test.store(panel);
    g_dialogHold.take();
}

// Returns -1 when diag_test holds no dialog handle after the attempt.
int DiagTest_Callback(int panel, std::string_view, int event, int, int) {
    if (event != ui::EVENT_COMMIT) return 0;
    DiagTest(0, {}, panel);
    return diag_test.load() > 0 ? 0 : -1;
}

// Returns -1 when the question panel cannot be loaded; otherwise its handle goes to PopupPanel.
int Get_Answer() {
    const int panel = ui::OpenPopup(kDialogFile, QUESTION);
    if (panel == 0) return -1;
    PopupPanel.store(panel);
    return 0;
}

// Each of these two sets answer and echoes a word to the diagnostic box, whatever the event.
int Yes_Callback(int, std::string_view, int, int, int) {
    answer.store(0);
    DiagBoxOut("NO");
    return 0;
}

int NO_Callback(int, std::string_view, int, int, int) {
    answer.store(1);
    DiagBoxOut("YES");
    return 0;
}

int toggle_20Amps_Callback(int, std::string_view, int event, int, int) {
    if (event != ui::EVENT_COMMIT) return 0;
    std::uint8_t none[1] = {};
    // Reads nothing back: the receive length is 0, so the one-byte buffer only gives the call
    // somewhere to point.
    Exchange(0xB0, {0x0A}, none, 0, 1000, 50000);
    return 0;
}

int GotoSleepCallback(int, std::string_view, int event, int, int) {
    if (event == ui::EVENT_COMMIT) Sleep_Cmd();
    return 0;
}

// Each name must match the callback name given in the panel file; DiagTest is bound as a menu
// callback and the others as control callbacks.
void RegisterProductionTestCallbacks() {
    ui::InstallMenuCallback("DiagTest", DiagTest);
    ui::InstallCallback("AutoTest_CALLBACK", AutoTest_CALLBACK);
    ui::InstallCallback("Exit_Calback", Exit_Calback);
    ui::InstallCallback("Yes_Callback", Yes_Callback);
    ui::InstallCallback("NO_Callback", NO_Callback);
    ui::InstallCallback("DiagTest_Callback", DiagTest_Callback);
    ui::InstallCallback("toggle_20Amps_Callback", toggle_20Amps_Callback);
    ui::InstallCallback("GotoSleepCallback", GotoSleepCallback);
}
