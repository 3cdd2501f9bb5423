#include "monitor/cart_report.hpp"

#include <cmath>
#include <functional>
#include <optional>

#include "monitor/event_log.hpp"
#include "monitor/maintenance.hpp"
#include "monitor/panels.hpp"
#include "monitor/settings.hpp"
#include "platform/cartproxy/cartproxy.hpp"
#include "platform/system/host_address.hpp"
#include "platform/system/program_dir.hpp"
#include "platform/ui/ui.hpp"
#include "state/battery_catalogue.hpp"

namespace {

constexpr const char* kEndpointName = "WSHttpBinding_ICartStatusService";
constexpr const char* kServicePath = "/CartStatusService.svc";
constexpr const char* kConfigFile = "app.config";
constexpr const char* kErrorTitle = "Error Wendrel";
// Beyond this many hours the gauge gives no time left.
constexpr int kMaxHoursShown = 71;

struct Box {
    std::string title;
    std::string text;
};

void Show(ReportBoxes boxes, const Box& box) {
    if (boxes == ReportBoxes::Notices) ui::NoticePopup("CartService", box.title, box.text);
    else ui::MessagePopup(box.title, box.text);
}

// One connection whose box, if any, comes back rather than being shown
// inside: no box ever waits for the user while the client's lock is held
// (the poll thread's event upload needs it).
std::optional<Box> WithService(const std::string& base,
                               const std::function<std::optional<Box>(CommunicationHandle)>& calls) {
    std::optional<Box> box;
    int created = 0;
    CallCartService(
        base,
        [&](CommunicationHandle handle) {
            box = calls(handle);
            return 0;
        },
        &created);
    if (created < 0) box = Box{kErrorTitle, CDotNetGetErrorDescription(created) + "\n"};
    return box;
}

std::string Field(std::string text) { return CheckForComma(text); }

int WholePercent(float value) {
    // Cut toward zero; a value no int holds says nothing about the battery.
    if (!std::isfinite(value) || std::fabs(value) >= 1e9F) return 0;
    return static_cast<int>(value);
}

}  // namespace

int CallCartService(const std::string& base, const std::function<int(CommunicationHandle)>& call, int* created) {
    Initialize_OBRAN_Norvo_Proxies();
    CommunicationHandle handle = 0;
    const int made = OBRAN_Norvo_Proxies_Communication__Create(
        &handle, kEndpointName, base + kServicePath, sys::ProgramFile(kConfigFile), URLDebugLink.load());
    const int result = made < 0 ? made : call(handle);
    Close_OBRAN_Norvo_Proxies();
    if (created != nullptr) *created = made;
    return result;
}

CartReportInputs GatherCartReport() {
    CartReportInputs in;
    in.serialNumber = SerialNumberBuf.get();
    in.hostName = HostName.get();
    in.location = Cart_Location.get();
    in.userName = UserName.get();
    in.boardVersion = Board_Version.get();
    in.programVersion = VersionString;
    in.firmVersion = FirmVersion.get();
    in.battText = BattText.get();
    in.cartId = CartID.get();
    in.serviceDate = ServiceDate.get();
    in.cycleText = CycleText.get();
    in.duration = Duration.get();
    in.ipAddress = sys::GetTCPHostAddr();
    in.record = log_structure.get();
    in.chargePercent = GetBatteryPercent(in.record.batteryType);
    in.hours = ghours.load();
    in.minutes = gminutes.load();
    in.ledLevel = LED_level.load();
    in.soh = SOHCalculation.load();
    in.perLifeUsed = PerLifeUsed.load();
    in.linkDown = FirmwareKind.load() == FIRMWARE_NO_LINK;
    return in;
}

std::string CartReportLine(const CartReportInputs& in) {
    // The placeholders of a link that is down go into this line only: the
    // shared values stay for the other readers until fresh readings come.
    MeasurementRecord r = in.record;
    std::string cycleText = in.cycleText;
    std::string duration = in.duration;
    int percent = in.chargePercent;
    int soh = WholePercent(in.soh);
    std::string status2 = StringPrintf("%04X", static_cast<unsigned>(r.status2) & 0x000F);
    if (in.linkDown) {
        status2 = "8000";
        percent = 0;
        soh = 0;
        r.loadAmpsX100 = r.battVoltsX100 = r.battAmpsX100 = 0;
        r.temps[3] = r.temps[4] = r.temps[5] = 0;
        cycleText = "----";
        duration = "0";
    }
    const std::string status1 = StringPrintf("%04X", static_cast<unsigned>(r.status1) & 0xFFFF);
    const std::string timeLeft =
        in.hours > kMaxHoursShown ? "--:--" : StringPrintf("%02d:%02d", in.hours, in.minutes);
    return StringPrintf(
        "%s,%s,%s,%s,%s,%s,%s,%s,%s,%s,%s,%s,%s,%s,%s,%d,%2d%%, %5.2f,%5.2f,%5.2f,%5.2f,%d,%d,%d,%d,%2d,%2d%%,%s\n",
        Field(in.serialNumber).c_str(), Field(in.hostName).c_str(), Field(in.location).c_str(),
        Field(in.userName).c_str(), Field(in.boardVersion).c_str(), Field(in.programVersion).c_str(),
        Field(in.firmVersion).c_str(), Field(in.battText).c_str(), Field(in.cartId).c_str(),
        Field(in.serviceDate).c_str(), Field(cycleText).c_str(), Field(duration).c_str(), status1.c_str(),
        status2.c_str(), timeLeft.c_str(), r.watts, percent, 0.0, 0.0, r.battVoltsX100 / 100.0,
        r.battAmpsX100 / 100.0, int{r.temps[3]}, int{r.temps[4]}, int{r.temps[5]}, in.ledLevel + 1, soh,
        in.perLifeUsed, Field(in.ipAddress).c_str());
}

void SendTheData(ReportBoxes boxes) {
    GetPrecentUsed();
    const std::string base = URLaddress.get();
    if (base.empty()) return;
    const auto box = WithService(base, [](CommunicationHandle handle) -> std::optional<Box> {
        const int sent = OBRAN_Norvo_Proxies_Communication_SendGUIData(handle, CartReportLine(GatherCartReport()));
        if (sent >= 0) return std::nullopt;
        return Box{kErrorTitle, "Please change your account control settings \r\n"
                                " to allow communication with Wendrel \r\n"
                                " Please see readme file for more details \r\n"
                                " " + CDotNetGetErrorDescription(sent) + "\n"};
    });
    if (box) Show(boxes, *box);
}

void SendFleetData() {}

int PingURLCallback(int panel, std::string_view, int event, int, int) {
    if (event != ui::EVENT_COMMIT) return 0;
    // The typed address as it stands: the service client says what is wrong with it.
    const std::string typed = ui::GetCtrlText(panel, FLEETSP_URL);
    std::optional<Box> box;
    {
        const ui::WaitCursor busy;
        box = WithService(typed, [](CommunicationHandle handle) -> std::optional<Box> {
            std::string answer;
            const int tested = OBRAN_Norvo_Proxies_Communication_TestWebService(handle, answer);
            if (tested < 0) return Box{kErrorTitle, CDotNetGetErrorDescription(tested) + "\n"};
            return Box{"URLAddress", answer + "\n"};
        });
    }
    if (box) Show(ReportBoxes::Modal, *box);
    return 0;
}
