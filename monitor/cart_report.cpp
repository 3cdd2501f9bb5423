/*
 * Builds the cart's one-line report and sends it. GatherCartReport copies the shared values into
 * CartReportInputs at one moment. CartReportLine formats that snapshot into a comma-separated
 * line, applying the link-down placeholders to a local copy only. SendTheData refreshes the
 * percent used, builds the line and either queues it or sends it at once and shows any box the
 * sender returns.
 */
#include "monitor/cart_report.hpp"

#include <cmath>
#include <functional>
#include <optional>

#include "monitor/event_log.hpp"
#include "monitor/maintenance_record.hpp"
#include "state/settings.hpp"
#include "notify/cart_service.hpp"
#include "platform/system/host_address.hpp"
#include "platform/ui/ui.hpp"
#include "state/battery_catalogue.hpp"

namespace {

// Beyond this many hours the gauge gives no time left.
constexpr int kMaxHoursShown = 71;

// Each text field goes through CheckForComma before it is placed between the line's commas.
std::string Field(std::string text) { return CheckForComma(text); }

// Examples: 87.9 gives 87, -0.5 gives 0, and NaN or 2e9 gives 0.
int WholePercent(float value) {
    // Cut toward zero; a value no int holds says nothing about the battery.
    if (!std::isfinite(value) || std::fabs(value) >= 1e9F) return 0;
    return static_cast<int>(value);
}

}  // namespace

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
    // Only the low four bits of status2 are reported, so 0x80A3 becomes "0003". A link that is
    // down overrides this with "8000".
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
    // Above 71 hours no time is shown: 72 hours gives "--:--", while 5 hours 7 minutes gives
    // "05:07".
    const std::string timeLeft =
        in.hours > kMaxHoursShown ? "--:--" : StringPrintf("%02d:%02d", in.hours, in.minutes);
    // The two 0.0 columns are fixed values. The LED level is reported one higher than stored. Only
    // temperatures 3 to 5 are included.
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
    // With no URL nothing is built or sent, though GetPrecentUsed has already run.
    if (base.empty()) return;
    // The line takes this moment's values, wherever it is sent from.
    std::string line = CartReportLine(GatherCartReport());
    // Queued lines show no box here. A direct send shows a box only when SendCartReport returns
    // one.
    if (boxes == ReportBoxes::Notices) {
        QueueCartReport(base, std::move(line));
        return;
    }
    if (const auto box = SendCartReport(base, line)) ui::MessagePopup(box->title, box->text);
}

void SendFleetData() {}
