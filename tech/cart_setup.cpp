#include "tech/cart_setup.hpp"

#include <array>
#include <string>

#include "tech/access.hpp"
#include "monitor/cart_report.hpp"
#include "notify/cart_service.hpp"
#include "monitor/event_log.hpp"
#include "monitor/panels.hpp"
#include "tech/popup_handle.hpp"
#include "monitor/poll_thread.hpp"
#include "monitor/settings_save.hpp"
#include "state/settings.hpp"
#include "platform/cartproxy/cartproxy.hpp"
#include "platform/system/clock.hpp"
#include "platform/ui/ui.hpp"
#include "state/reset_registry.hpp"
#include "state/variables.hpp"

std::atomic<int> StartData{0};
std::atomic<int> FleetPanel{0};
std::atomic<int> LearnPanel{0};

namespace {

const ResetRegistration kReset([] {
    StartData.store(0);
    FleetPanel.store(0);
    LearnPanel.store(0);
});

constexpr std::string_view kSystem = "SYSTEM";
// The only level that may change where the cart reports to.
constexpr int kFleetLevel = 4;
// Longest texts the dialog's fields take.
constexpr std::size_t kLocationFieldMax = 29;
constexpr std::size_t kURLFieldMax = 40;

struct Interval {
    const char* text;  // as the ring shows it
    int seconds;
};
// Item values 1 to 6, in ring order. "15 minutes" has always been 960 s:
// carts and service expect it.
constexpr std::array<Interval, 6> kIntervals = {{{"2 minutes", 120},
                                                 {"5 minutes", 300},
                                                 {"10 minutes", 600},
                                                 {"15 minutes", 960},
                                                 {"30 minutes", 1800},
                                                 {"1 hour", 3600}}};

// The ring's item value: its position plus one (0 when unreadable).
int RingItem(int panel) { return ui::GetCtrlInt(panel, FLEETSP_TIMEINTE, -1) + 1; }

// Closes the popup and forgets its handle, unless a newer one took its place.
std::string UrlStringError(const std::string& typed) {
    return "Please enter the correct URL\n"
           "\n"
           "   http://255.255.255.255\n"
           " Entered " +
           typed + "\n";
}

// The settings in force, into the dialog.
void ShowCartSettings(int panel) {
    ui::SetCtrlVal(panel, FLEETSP_FLEETSEL, FleetActive.load() == 1 ? 1 : 0);
    ui::SetCtrlVal(panel, FLEETSP_LOCATION, Cart_Location.get());
    ui::SetCtrlVal(panel, FLEETSP_URL, URLaddress.get());
    ui::SetCtrlVal(panel, FLEETSP_TIMEINTE, CartIntervalItem(CartDataInterval.load()) - 1);
}

// Saves what the dialog holds, one key at a time, and sends one report with
// it, so Apply tests what was just entered. A refused address keeps the old
// one and the dialog open. A key that does not reach the file keeps its old
// value in memory too, so a restart brings back nothing else than was in force.
void Apply(int panel) {
    ui::SetWaitCursor(true);
    SettingsSave save;
    std::string location = CutText(ui::GetCtrlText(panel, FLEETSP_LOCATION), kLocationFieldMax);
    CheckForComma(location);
    ui::SetCtrlVal(panel, FLEETSP_LOCATION, location);
    if (save.Write(kSystem, "CartLocation", location)) Cart_Location.set(location);

    const int on = ui::GetCtrlInt(panel, FLEETSP_FLEETSEL) != 0 ? 1 : 0;
    if (save.Write(kSystem, "CartMangActive", on ? "1" : "0")) FleetActive.store(on);

    int seconds = CartIntervalSeconds(RingItem(panel));
    if (seconds == 0) seconds = CartDataInterval.load();
    if (save.Write(kSystem, "CartDataInterval", std::to_string(seconds))) CartDataInterval.store(seconds);

    const std::string url = CutText(ui::GetCtrlText(panel, FLEETSP_URL), kURLFieldMax);
    const bool urlTaken = IsServiceBaseAddress(url);
    if (urlTaken && save.Write(kSystem, "URLAddress", url)) URLaddress.set(url);

    // Apply always reports once, with what is saved now (a refused address
    // leaves the one saved before).
    SendTheData(ReportBoxes::Modal);
    LastCartSend.store(sys::CalendarSeconds());
    ui::SetWaitCursor(false);
    if (!save.Report()) {
        ShowCartSettings(panel);
        return;
    }
    if (!urlTaken) {
        ui::MessagePopup(" URL String Error", UrlStringError(url));
        ui::SetCtrlAttribute(panel, FLEETSP_URL, "ATTR_ACTIVE_CTRL", 1);
        return;
    }
    DiscardPopupOf(FleetPanel, panel);
}

}  // namespace

int CartIntervalSeconds(int item) {
    if (item < 1 || item > static_cast<int>(kIntervals.size())) return 0;
    return kIntervals[static_cast<std::size_t>(item - 1)].seconds;
}

int CartIntervalItem(int seconds) {
    for (std::size_t i = 0; i < kIntervals.size(); ++i)
        if (kIntervals[i].seconds == seconds) return static_cast<int>(i) + 1;
    // A new settings file's 200 s, and anything else, show the first item.
    return 1;
}

void KRVFleetCallback(int, std::string_view, int) {
    if (CheckPasWord(1) == 0 || Pasword_level.load() != kFleetLevel) return;
    const int panel = ui::LoadPanel(0, kDialogFile, FLEETSP);
    if (panel <= 0) return;
    FleetPanel.store(panel);
    ShowCartSettings(panel);
    ui::InstallPopup(panel);
}

int LearnMoreCallback(int, std::string_view, int event, int, int) {
    if (event != ui::EVENT_COMMIT) return 0;
    const int panel = ui::LoadPanel(0, kDialogFile, LEARN);
    if (panel <= 0) return 0;
    LearnPanel.store(panel);
    ui::InstallPopup(panel);
    return 0;
}

int CartExitCallback(int panel, std::string_view, int event, int, int) {
    if (event == ui::EVENT_COMMIT) DiscardPopupOf(LearnPanel, panel);
    return 0;
}

int FleetSelCallback(int panel, std::string_view control, int event, int, int) {
    if (event != ui::EVENT_COMMIT) return 0;
    // Only the first switch-on of the run starts the interval anew.
    if (ui::GetCtrlInt(panel, control) != 0 && StartData.load() == 0) {
        LastCartSend.store(sys::CalendarSeconds());
        SendFleetData();
        StartData.store(1);
    }
    return 0;
}

int TimeInteCallback(int panel, std::string_view, int event, int, int) {
    if (event != ui::EVENT_COMMIT) return 0;
    // In force at once, even when the dialog is then left with Exit.
    if (const int seconds = CartIntervalSeconds(RingItem(panel)); seconds != 0) CartDataInterval.store(seconds);
    return 0;
}

int FtSetupExitCallback(int panel, std::string_view control, int event, int, int) {
    if (event != ui::EVENT_COMMIT) return 0;
    if (control == FLEETSP_APPLY) {
        Apply(panel);
        return 0;
    }
    ui::SetWaitCursor(false);
    DiscardPopupOf(FleetPanel, panel);
    return 0;
}

int PingURLCallback(int panel, std::string_view, int event, int, int) {
    if (event != ui::EVENT_COMMIT) return 0;
    // The typed address as it stands: the service client says what is wrong with it.
    const std::string typed = ui::GetCtrlText(panel, FLEETSP_URL);
    std::optional<ServiceBox> box;
    {
        const ui::WaitCursor busy;
        box = WithCartService(typed, [](CommunicationHandle handle) -> std::optional<ServiceBox> {
            std::string answer;
            const int tested = OBRAN_Norvo_Proxies_Communication_TestWebService(handle, answer);
            if (tested < 0) return ServiceBox{kCartServiceErrorTitle, CDotNetGetErrorDescription(tested) + "\n"};
            return ServiceBox{"URLAddress", answer + "\n"};
        });
    }
    if (box) ui::MessagePopup(box->title, box->text);
    return 0;
}

void RegisterCartSetupCallbacks() {
    ui::InstallMenuCallback("KRVFleetCallback", KRVFleetCallback);
    ui::InstallCallback("LearnMoreCallback", LearnMoreCallback);
    ui::InstallCallback("CartExitCallback", CartExitCallback);
    ui::InstallCallback("FleetSelCallback", FleetSelCallback);
    ui::InstallCallback("TimeInteCallback", TimeInteCallback);
    ui::InstallCallback("FtSetupExitCallback", FtSetupExitCallback);
    ui::InstallCallback("PingURLCallback", PingURLCallback);
}
