#include "app/startup.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "link/configuration.hpp"
#include "link/link_hold.hpp"
#include "tech/access.hpp"
#include "notify/alerts.hpp"
#include "notify/cart_service.hpp"
#include "notify/program_end.hpp"
#include "monitor/battery_config.hpp"
#include "tech/cart_setup.hpp"
#include "monitor/connect.hpp"
#include "monitor/data_logger.hpp"
#include "tech/event_viewer.hpp"
#include "service/firmware_loader.hpp"
#include "monitor/gauge.hpp"
#include "monitor/link_wait.hpp"
#include "tech/gui_setup.hpp"
#include "tech/mail_setup.hpp"
#include "tech/maintenance.hpp"
#include "service/memory_dump.hpp"
#include "monitor/panels.hpp"
#include "monitor/poll_thread.hpp"
#include "service/factory_test.hpp"
#include "monitor/progress_popup.hpp"
#include "state/settings.hpp"
#include "monitor/shutdown_sequence.hpp"
#include "notify/smtp_password.hpp"
#include "tech/tech_panel.hpp"
#include "tech/tech_tools.hpp"
#include "state/debug_log.hpp"
#include "state/reset_registry.hpp"
#include "state/variables.hpp"
#include "platform/cartproxy/cartproxy.hpp"
#include "platform/system/host_user.hpp"
#include "platform/system/instance_lock.hpp"
#include "platform/system/open_document.hpp"
#include "platform/system/own_file.hpp"
#include "platform/system/program_dir.hpp"
#include "platform/system/termination.hpp"
#include "platform/ui/ui.hpp"

std::atomic<int> trayIconHandle{0};
std::atomic<int> MailHandle{0};

namespace {

constexpr int kTrayExitItem = 1;
constexpr int kTrayShowItem = 3;
constexpr std::size_t kTitleMax = 55;

// Held for the whole run: a second start finds it taken.
std::optional<sys::InstanceLock> g_instance;

const ResetRegistration kReset([] {
    trayIconHandle.store(0);
    MailHandle.store(0);
    g_instance.reset();
});

// True when a file name names a plain file in the program directory: no
// folder part, so a setting cannot point the viewer anywhere else.
bool PlainFileName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\\') == std::string_view::npos;
}

// Without a notification area nothing could bring a hidden gauge window
// back: it keeps its task-bar entry and is only minimised.
bool HasTray() { return trayIconHandle.load() == 0; }

void PutGaugeAway(int panel) {
    if (HasTray()) ui::HidePanel(panel);
    else ui::SetPanelAttribute(panel, "ATTR_WINDOW_ZOOM", ui::VAL_MINIMIZE);
}

// The end of every run, once the event loop is over or in its place. A mail
// or service call under way is given up rather than hold the exit; what it
// carried stays recoverable.
void EndOfRun() {
    BeginProgramEnd();
    StopAlertMailer();
    StopCartService();
    ui::RemoveTrayIcon();
}

// The exit came while a tool on the user-interface thread waits for the
// controller link (a SIGTERM, or the tray's exit that the wait's painting
// delivered): the run ends right here, as it would after the event loop.
// Returning would hand the link to a tool of a program that is ending, and
// leave the exit waiting for the poll thread's cycle.
[[noreturn]] void EndWhileToolWaits() {
    System_Logger("The program ends while a tool waits for the controller link");
    EndOfRun();
    std::fflush(nullptr);
    _exit(0);
}

}  // namespace

void RegisterMonitorCallbacks() {
    SetBatteryTypeChangeHandler(GetContollerConfig);
    ShowLinkWaits();
    RegisterMaintenanceCallbacks();
    RegisterDataLoggerCallbacks();
    RegisterTechToolsCallbacks();
    RegisterGuiSetupCallbacks();
    RegisterProductionTestCallbacks();
    RegisterMemoryDumpCallbacks();
    RegisterFirmwareLoaderCallbacks();
    RegisterMailSetupCallbacks();
    RegisterCartSetupCallbacks();
    ui::InstallCallback("TechCallback", TechCallback);
    ui::InstallCallback("HrdCanCallback", HrdCanCallback);
    ui::InstallCallback("exit_Callback", exit_Callback);
    ui::InstallCallback("PasswordCallback", PasswordCallback);
    ui::InstallCallback("PasswordPanelCallback", PasswordPanelCallback);
    ui::InstallCallback("DiagExitCallback", DiagExitCallback);
    ui::InstallCallback("BatteryLow_Callback", BatteryLow_Callback);
    ui::InstallCallback("Exit_Shutdown_Callback", Exit_Shutdown_Callback);
    ui::InstallCallback("AlarmOff_Callback", AlarmOff_Callback);
    ui::InstallCallback("Event_Callback", Event_Callback);
    ui::InstallCallback("ClearEvent_Callback", ClearEvent_Callback);
    ui::InstallCallback("ReadDisplay_Callback", ReadDisplay_Callback);
    ui::InstallCallback("Exit_Callback", Exit_Callback);
    ui::InstallCallback("ExitSlideCallback", ExitSlideCallback);
    SetCartProxyDebugSink([](std::string_view line) { System_Logger(line); });
    ui::InstallMenuCallback("ExitCallback", ExitCallback);
    ui::InstallMenuCallback("SoftExitCallback", SoftExitCallback);
    ui::InstallMenuCallback("HelpCallback", HelpCallback);
    ui::InstallMenuCallback("UpgradeFirm", UpgradeFirm);
    ui::InstallMenuCallback("DiagTest", DiagTest);
    ui::InstallMenuCallback("SleepMode", SleepMode);
    ui::InstallMenuCallback("FirmSetup", FirmSetup);
    ui::InstallMenuCallback("PowerSaveMode", PowerSaveMode);
}

int StartMonitor() {
    sys::EnsureProgramDir();
    int lockError = 0;
    std::vector<sys::InstanceLock::NotMade> lockNotMade;
    g_instance = sys::InstanceLock::Acquire(sys::ProgramDir(), &lockError, &lockNotMade);
    // Only a lock another running copy holds means one runs; a lock that
    // cannot be made anywhere must not keep the monitor from a cart.
    if (!g_instance && lockError == EWOULDBLOCK) {
        ui::MessagePopup("Roreru-947", " The system has detected another instance\nof series-940 is loaded....\n");
        return -1;
    }
    RegisterMonitorCallbacks();

    log_structure.update([](MeasurementRecord& r) { r.sohFromController = 0; });
    DebugMode.store(LeadingInt(GetApplicationIniLineItem("Debug")).value_or(0));
    if (!g_instance) {
        System_Logger("No instance lock could be made: started without one");
        for (const auto& place : lockNotMade)
            System_Logger("Instance lock " + place.path + ": " + sys::OwnFileErrorText(place.error));
    }

    const int tray = ui::InstallTrayIcon(GetApplicationIniLineItem("TrayIcon"),
                                         "Roreru 947 Application\rRight mouse click for\rMenu Options", TaskbarIconCB);
    trayIconHandle.store(tray);
    ui::InsertTrayMenuItem("Exit Roreru 947 Application ");
    ui::InsertTrayMenuItem("");
    ui::InsertTrayMenuItem("Display Nurses Screen  ");

    if (!InitSettingsFile()) {
        ui::NoticePopup("SettingsFile", "Roreru-947",
                        "The settings file Roreru-947.ini is too large to be read.\n"
                        "The default settings apply; the file is left as it is.");
    }
    LoadSmtpPassword();

    const int gauge = ui::LoadPanel(0, kGaugeFile, KRV_863);
    GaugePanel.store(gauge > 0 ? gauge : 0);
    ui::SetPanelAttribute(GaugePanel.load(), "ATTR_HAS_TASKBAR_BUTTON", HasTray() ? 0 : 1);
    ui::SetTrayMenuItemDimmed(kTrayExitItem, true);

    ui::SetWaitCursor(false);
    ActiveScreen.store(0);
    ReadPassword();

    const std::string title = GetApplicationIniLineItem("NursePanelTitle") + " " + VersionString;
    ui::SetPanelAttribute(GaugePanel.load(), "ATTR_TITLE", CutText(title, kTitleMax));
    // Without a notification area the window is the only way in: show it.
    if (LeadingInt(GetApplicationIniLineItem("HideNurseGuage")).value_or(0) == 1 || !HasTray())
        ui::DisplayPanel(GaugePanel.load());

    UserName.set(CutText(sys::LoginUserName(), kUserNameMax));
    MailHandle.store(ui::LoadPanel(0, kDialogFile, MAILPANEL));

    ConnectController(ConnectReads::StartUp);
    // After the first connection, so the header can read the controller; its
    // notes prompt waits beside the monitoring instead of holding it.
    StartAutoDataLogger();

    // An unreadable host name leaves it empty: the monitor must never end
    // silently on a cart that relies on it.
    HostName.set(CutText(sys::HostName().value_or(""), kHostNameMax));
    return 0;
}

int WinMain() {
    const int started = StartMonitor();
    if (started < 0) return -1;
    // From here SIGTERM ends the program as "Software Exit" does, once the
    // event loop runs.
    if (const int signalled = sys::CatchTerminationSignal(); signalled >= 0)
        ui::WhenReadable(signalled, [] {
            System_Logger("Termination requested");
            SoftExitCallback(0, "", 0);
        });
    // An exit that comes while a tool of this thread waits for the link ends
    // the run in that wait. Only this thread runs the end: a wait on another
    // thread goes on until the process ends.
    SetLinkWaitEnding([uiThread = std::this_thread::get_id()] {
        if (std::this_thread::get_id() == uiThread) EndWhileToolWaits();
    });
    StartPollThread();
    ui::RunUserInterface();
    SetLinkWaitEnding(nullptr);
    EndOfRun();
    return 0;
}

int TaskbarIconCB(int, int item) {
    if (item == kTrayExitItem) {
        BeginProgramEnd();
        ui::HidePanel(GaugePanel.load());
        ui::QuitUserInterface(0);
    } else if (item == kTrayShowItem) {
        ui::DisplayPanel(GaugePanel.load());
    }
    return 0;
}

int exit_Callback(int panel, std::string_view, int event, int, int) {
    if (event == ui::EVENT_CLOSE) PutGaugeAway(panel);
    return 0;
}

int HrdCanCallback(int, std::string_view, int event, int, int) {
    if (event == ui::EVENT_COMMIT) PutGaugeAway(GaugePanel.load());
    return 0;
}

void SoftExitCallback(int, std::string_view, int) {
    // First: nothing the windows do from here on may wait on a network.
    BeginProgramEnd();
    CleanUpThreads();
    // The poll thread must not use the windows from here on.
    ActiveScreen.store(0);
    ui::DiscardPopup(TechPanel.exchange(0));
    ui::DiscardPanel(GaugePanel.exchange(0));
    ui::QuitUserInterface(0);
}

void HelpCallback(int, std::string_view, int) {
    // A technician who gets no manual is told where it was looked for, so the
    // file can be put there (or a viewer installed).
    const std::string name = ManualName.get();
    if (!PlainFileName(name)) {
        ui::MessagePopup("Help", "ManualName in " + std::string(kSettingsFileName) + " names no file of the folder\n" +
                                     sys::ProgramDir() + "\n(it holds \"" + name + "\").");
        return;
    }
    const std::string path = sys::ProgramFile(name);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        ui::MessagePopup("Help", "The manual " + name + " was not found in the folder\n" + sys::ProgramDir());
        return;
    }
    if (!sys::OpenDocument(path))
        ui::MessagePopup("Help", "The manual\n" + path + "\ncould not be opened: no viewer for it was found.");
}

void CleanUpThreads() {}

int Popup_Display() {
    ui::DisplayPanel(GaugePanel.load());
    return 0;
}
