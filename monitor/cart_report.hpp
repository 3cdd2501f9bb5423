#pragma once
// The cart report: one comma-separated line of the cart's state for the
// cart-management service, sent by the poll thread every CartDataInterval
// seconds while cart reporting is on and once by the Cart Setup dialog's
// Apply. The time of the last report,
// LastCartSend, is the poll thread's (monitor/poll_thread.hpp).

#include <string>

#include "state/variables.hpp"

// What one report line is made of, as read when the report goes out.
struct CartReportInputs {
    std::string serialNumber, hostName, location, userName, boardVersion, programVersion, firmVersion, battText,
        cartId, serviceDate, cycleText, duration, ipAddress;
    MeasurementRecord record;
    int chargePercent = 0;
    int hours = 0;  // time left
    int minutes = 0;
    int ledLevel = 0;  // gauge level shown, 0 to 16
    float soh = 0;     // state of health, percent
    int perLifeUsed = 0;
    bool linkDown = false;  // no controller answers
};

// The shared values the line takes, read now.
CartReportInputs GatherCartReport();

// The report line, line feed included. While the link is down the line
// carries the no-link placeholders; every text field is cleared of commas
// and control characters, so no value can add fields or lines.
std::string CartReportLine(const CartReportInputs& in);

// How a failure reaches the user: the poll thread never waits for a box.
enum class ReportBoxes { Notices, Modal };

// One cart report: refreshes the maintenance share, then, when URLaddress is
// set, builds the line of this moment and sends it: handed to the cart
// service's sender (Notices: the poll thread never waits on the network), or
// sent while the caller waits, with a modal box on failure (Modal: Cart
// Setup's Apply). The caller sets LastCartSend afterwards.
void SendTheData(ReportBoxes boxes = ReportBoxes::Notices);

// Called when cart reporting is first switched on; nothing to do.
void SendFleetData();
