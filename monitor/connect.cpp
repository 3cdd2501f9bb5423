/*
 * Runs the device search and shows its messages as notices. Then, only when the firmware kind is
 * the application, it runs the time write, the configuration read, a start-up or reconnect read
 * and the battery type read.
 */
#include "monitor/connect.hpp"

#include "link/configuration.hpp"
#include "link/dll_linterface.hpp"
#include "link/readings.hpp"
#include "monitor/gauge.hpp"
#include "platform/ui/ui.hpp"
#include "state/variables.hpp"

void SearchController() {
    // The poll thread searches too: the boxes must never hold it.
    for (const LinkMessage& m : ConnectUSB()) ui::NoticePopup(m.title, m.title, m.text);
}

void ConnectController(ConnectReads reads) {
    SearchController();
    CheckFirmwarePresent();
    // Any other firmware kind gets none of the reads that follow.
    if (FirmwareKind.load() != FIRMWARE_APPLICATION) return;
    Write_device_time();
    ReadConfigString();
    if (reads == ConnectReads::StartUp) Get_Boad_Version();
    else GetSetupInfo();
    GetBatteryType();
}
