// Finding the controller among the bridge devices, reading and programming
// the bridge's stored identity.

#include "link/dll_linterface.hpp"
#include "tests/support/link_fixture.hpp"

using namespace testing_support;
using ftdi::SimDevice;

namespace {

// Fixture for the device search: each test installs its own simulated device list and then calls
// ConnectUSB itself, so the order and kind of devices decide what the search meets.
class DeviceSearchTest : public LinkTest {
protected:
    // Cleared so the fixture opens nothing, and every test starts its own search.
    DeviceSearchTest() { openLink = false; }

    // A bridge wired to the fixture's emulator. Its device-list serial matches the EEPROM serial.
    // With the default description it is accepted without any exchange; any other description has
    // to answer the version request (0x90) before it is accepted.
    SimDevice controllerBridge(std::string description = "SERIES 947/953") {
        SimDevice d;
        d.description = std::move(description);
        d.serialNumber = "KRV-1001";
        d.locationId = 0x21;
        d.emulator = emulator;
        d.eeprom.manufacturer = "KRV";
        d.eeprom.manufacturerId = "B0042";
        d.eeprom.description = "Roreru 863-6601";
        d.eeprom.serialNumber = "KRV-1001";
        return d;
    }
    // A device with no emulator, so any request sent to it gets no answer; the search has to pass
    // over it.
    SimDevice foreign(ftdi::DWORD location, std::string serial = "FOREIGN1") {
        SimDevice d;
        d.description = "USB Serial Converter";
        d.serialNumber = std::move(serial);
        d.locationId = location;
        d.emulator = nullptr;  // never answers
        return d;
    }
    // Replaces the whole backend. The list order is the search order, so a foreign device placed
    // first costs its timeouts before the bridge is reached.
    void install(std::vector<SimDevice> devices) {
        backend = std::make_shared<ftdi::SimBackend>(std::move(devices));
        ftdi::SetBackend(backend);
    }
    // Checks both the global handle and the backend's own count, so a failed search leaves no
    // device open on either side.
    void expectNothingOpen() {
        EXPECT_EQ(FDI_Handle.load(), 0u);
        EXPECT_EQ(backend->openDevices(), 0);
    }
};

// The emulator is silenced, so the bridge's acceptance and the empty command list show the
// description alone decided. The identity buffers hold the EEPROM strings, not the device-list
// description.
TEST_F(DeviceSearchTest, TheControllerDescriptionIsTakenWithoutAnExchange) {
    emulator->injectFault(sim::Fault::Silent, -1);
    install({controllerBridge()});
    FirmwareKind.store(FIRMWARE_NONE);
    ConnectUSB();
    EXPECT_NE(FDI_Handle.load(), 0u);
    EXPECT_TRUE(commandsSeen().empty());
    EXPECT_EQ(FirmwareKind.load(), FIRMWARE_NONE);
    EXPECT_EQ(SerialNumberBuf.get(), "KRV-1001");
    EXPECT_EQ(DescriptionBuf.get(), "Roreru 863-6601");
    EXPECT_EQ(ManufacturerBuf.get(), "KRV");
    EXPECT_EQ(ManufacturerIdBuf.get(), "B0042");
    // 8N1, no flow control, the settings' rate or 19200
    EXPECT_EQ(backend->baudRate(FDI_Handle.load()), 19200u);
    // The first three backend calls come before the open; entries 3 to 8 are compared as the exact
    // open-and-configure order.
    const auto calls = backend->calls();
    const std::vector<std::string> open(calls.begin() + 3, calls.begin() + 9);
    EXPECT_EQ(open, (std::vector<std::string>{"OpenEx", "ResetDevice", "SetFlowControl", "SetBaudRate",
                                              "SetDataCharacteristics", "EE_Read"}));
}

// A non-controller description is accepted only after it answers the version request. The stored
// rate of 57600 replaces the default of 19200.
TEST_F(DeviceSearchTest, AnotherDescriptionIsTakenWhenItAnswersTheVersionRequest) {
    BaudRate.store(57600);
    install({foreign(0x11), controllerBridge("FT232R USB UART")});
    ConnectUSB();
    ASSERT_NE(FDI_Handle.load(), 0u);
    EXPECT_EQ(backend->openDevices(), 1);
    EXPECT_EQ(FirmwareKind.load(), FIRMWARE_APPLICATION);
    EXPECT_EQ(commandsSeen(), Bytes({0x90}));
    EXPECT_EQ(backend->baudRate(FDI_Handle.load()), 57600u);
    // the silent first device cost four version attempts of 2 s each
    EXPECT_NEAR(clock.elapsedSeconds(), 4 * 2.05, 0.01);
    EXPECT_EQ(Major_Rev.load(), 3);
}

// With the EEPROM read failing, the serial comes from the device list. The foreign devices on
// either side must not overwrite it, and ftStatus keeps the read failure.
TEST_F(DeviceSearchTest, OnlyTheAcceptedDevicesSerialIsKept) {
    auto bridge = controllerBridge("FT232R USB UART");
    bridge.eepromStatus = ftdi::FT_EEPROM_READ_FAILED;  // identity from the device list only
    install({foreign(0x11, "FOREIGN1"), bridge, foreign(0x31, "FOREIGN3")});
    ConnectUSB();
    EXPECT_EQ(SerialNumberBuf.get(), "KRV-1001");
    EXPECT_EQ(ftStatus.load(), ftdi::FT_EEPROM_READ_FAILED);

    // Unplugged, the bridge no longer answers, so nothing is accepted and the cleared serial stays
    // empty.
    SerialNumberBuf.set("");
    emulator->setPlugged(false);
    ConnectUSB();
    expectNothingOpen();
    EXPECT_EQ(SerialNumberBuf.get(), "");
}

// Both passes must still find the bridge past the two bad devices. Only debug mode reports them;
// the error numbers are the statuses set on each device.
TEST_F(DeviceSearchTest, UnreadableOrBusyDevicesAreSkipped) {
    for (const bool debug : {false, true}) {
        SCOPED_TRACE(debug ? "debug on" : "debug off");
        DebugMode.store(debug ? 1 : 0);
        auto unreadable = foreign(0x11);
        unreadable.detailsStatus = ftdi::FT_DEVICE_NOT_FOUND;
        auto busy = foreign(0x12);
        busy.openStatus = ftdi::FT_DEVICE_NOT_OPENED;
        install({unreadable, busy, controllerBridge()});
        const auto messages = ConnectUSB();
        EXPECT_NE(FDI_Handle.load(), 0u);
        if (!debug) {
            EXPECT_TRUE(messages.empty());
        } else {
            ASSERT_EQ(messages.size(), 2u);
            EXPECT_EQ(messages[0].title, "USB Error");
            EXPECT_EQ(messages[0].text, "Error in getting Device details - Error 2");
            EXPECT_EQ(messages[1].title, "Error Opening");
            EXPECT_EQ(messages[1].text, "Error Opening the USB port - Error 3");
        }
        // Cleared so the second pass starts with no handle; install gives it a fresh backend.
        FDI_Handle.store(0);
    }
}

// An empty device list and a missing backend both return no messages, even with debug on.
TEST_F(DeviceSearchTest, NoDeviceOrNoDriverEndsQuietly) {
    install({});
    DebugMode.store(1);
    EXPECT_TRUE(ConnectUSB().empty());
    expectNothingOpen();
    ftdi::SetBackend(nullptr);
    EXPECT_TRUE(ConnectUSB().empty());
    EXPECT_EQ(FDI_Handle.load(), 0u);
}

// A different handle with only one device open shows the first handle was closed before the
// reopen.
TEST_F(DeviceSearchTest, ASecondSearchClosesTheOpenDeviceFirst) {
    install({controllerBridge()});
    ConnectUSB();
    const auto first = FDI_Handle.load();
    ConnectUSB();
    EXPECT_NE(FDI_Handle.load(), first);
    EXPECT_EQ(backend->openDevices(), 1);
}

// The 15-character serial is cut to 13 ("KRV-123456789") both in the buffer and in what is
// written. The manufacturer comes from the earlier EEPROM read, not from a buffer.
TEST_F(DeviceSearchTest, ProgrammingTheIdentity) {
    install({controllerBridge()});
    ConnectUSB();
    SerialNumberBuf.set("KRV-12345678901");  // 15 characters
    DescriptionBuf.set("Roreru 865-6603");
    ManufacturerIdBuf.set("4711");
    EXPECT_EQ(ProgramSerialNumber(), ftdi::FT_OK);
    EXPECT_EQ(SerialNumberBuf.get(), "KRV-123456789");
    const ftdi::ProgramData written = backend->eeprom(0);
    EXPECT_EQ(written.serialNumber, "KRV-123456789");
    EXPECT_EQ(written.manufacturer, "KRV");
    EXPECT_EQ(written.manufacturerId, "4711");
    EXPECT_EQ(written.description, "Roreru 865-6603");
    EXPECT_EQ(written.vendorId, 0x7A53);
    EXPECT_EQ(written.productId, 0x6001);
    EXPECT_EQ(written.maxPower, 50);
    EXPECT_EQ((std::array<int, 5>{written.cbus0, written.cbus1, written.cbus2, written.cbus3, written.cbus4}),
              (std::array<int, 5>{2, 3, 1, 1, 5}));
    EXPECT_EQ(written.rIsD2XX, 1);

    auto failing = controllerBridge();
    failing.eepromStatus = ftdi::FT_EEPROM_WRITE_FAILED;
    // Swaps device 0 in place, so the open handle stays valid while its EEPROM write now fails.
    // The failure is only returned, never shown.
    backend->update(0, failing);
    EXPECT_EQ(ProgramSerialNumber(), ftdi::FT_EEPROM_WRITE_FAILED);
    EXPECT_TRUE(screen->messages().empty()) << "the link shows nothing";
}

// Checks every programmed field, not only the identity strings checked above.
TEST_F(DeviceSearchTest, EveryProgrammedFieldHasItsValue) {
    install({controllerBridge()});
    ConnectUSB();
    SerialNumberBuf.set("KRV-1002");
    DescriptionBuf.set("Roreru 865-6603");
    ManufacturerIdBuf.set("4711");
    ASSERT_EQ(ProgramSerialNumber(), ftdi::FT_OK);
    const ftdi::ProgramData w = backend->eeprom(0);
    EXPECT_EQ(w.manufacturer, "KRV");
    EXPECT_EQ(w.manufacturerId, "4711");
    EXPECT_EQ(w.description, "Roreru 865-6603");
    EXPECT_EQ(w.serialNumber, "KRV-1002");
    // long long holds 0xFFFFFFFF and every field's type without narrowing.
    struct Field {
        const char* name;
        long long written, expected;
    };
    const Field fields[] = {
        {"Signature1", w.signature1, 0x00000000},
        {"Signature2", w.signature2, 0xFFFFFFFF},
        {"Version", w.version, 2},
        {"VendorId", w.vendorId, 0x7A53},
        {"ProductId", w.productId, 0x6001},
        {"MaxPower", w.maxPower, 50},
        {"PnP", w.pnp, 1},
        {"SerNumEnable", w.serNumEnable, 1},
        {"Rev5", w.rev5, 1},
        {"IsoInA", w.isoInA, 2},
        {"IsoInB", w.isoInB, 0x66},
        {"IsoOutA", w.isoOutA, 0x68},
        {"IsoOutB", w.isoOutB, 0x68},
        {"PullDownEnable5", w.pullDownEnable5, 0},
        {"SerNumEnable5", w.serNumEnable5, 1},
        {"USBVersionEnable5", w.usbVersionEnable5, 1},
        {"AIsHighCurrent", w.aIsHighCurrent, 0},
        {"BIsHighCurrent", w.bIsHighCurrent, 0},
        {"IFAIsFifo", w.ifaIsFifo, 0},
        {"IFAIsFifoTar", w.ifaIsFifoTar, 0},
        {"IFAIsFastSer", w.ifaIsFastSer, 0},
        {"AIsVCP", w.aIsVcp, 0},
        {"IFBIsFifo", w.ifbIsFifo, 0},
        {"IFBIsFifoTar", w.ifbIsFifoTar, 0},
        {"IFBIsFastSer", w.ifbIsFastSer, 0},
        {"BIsVCP", w.bIsVcp, 0},
        {"UseExtOsc", w.useExtOsc, 0},
        {"HighDriveIOs", w.highDriveIOs, 0},
        {"EndpointSize", w.endpointSize, 64},
        {"PullDownEnableR", w.pullDownEnableR, 0},
        {"SerNumEnableR", w.serNumEnableR, 1},
        {"InvertTXD", w.invertTXD, 0},
        {"InvertRXD", w.invertRXD, 0},
        {"InvertRTS", w.invertRTS, 0},
        {"InvertCTS", w.invertCTS, 0},
        {"InvertDTR", w.invertDTR, 0},
        {"InvertDSR", w.invertDSR, 0},
        {"InvertDCD", w.invertDCD, 0},
        {"InvertRI", w.invertRI, 0},
        {"Cbus0", w.cbus0, 2},
        {"Cbus1", w.cbus1, 3},
        {"Cbus2", w.cbus2, 1},
        {"Cbus3", w.cbus3, 1},
        {"Cbus4", w.cbus4, 5},
        {"RIsD2XX", w.rIsD2XX, 1},
    };
    // The streamed name tells which field failed, and every mismatch is reported rather than only
    // the first.
    for (const Field& f : fields) EXPECT_EQ(f.written, f.expected) << f.name;
}

}  // namespace
