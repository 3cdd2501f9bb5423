// The USB backend's own logic over a fake chip: the receive buffer behind the
// queue status, purge, the read time-out on the virtual clock, the EEPROM
// field mapping, and handles.

#include "platform/ftdi/libftdi_backend.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>

#include "platform/system/clock.hpp"

namespace {

using namespace ftdi;

constexpr DWORD kLocation = 0x0105;

// What the fake chip holds and was told, shared with the test.
struct ChipState {
    // Bytes that read() hands out front first; flushRx() empties it, and the tests fill it through
    // arrive() or by pushing directly.
    std::deque<std::uint8_t> pending;  // bytes the chip has for us
    // Every byte write() was given, in order; nothing here ever clears it.
    std::vector<std::uint8_t> written;
    // Counts every read() call, including those that return zero bytes, so a test can reset it and
    // then prove the backend asked the chip at least once.
    int reads = 0;
    // One count per flushRx() call; a transmit-only purge must leave this at 0 while flushTx
    // rises.
    int flushRx = 0;
    int flushTx = 0;
    // The last value given to setWriteTimeout(): the time-out test expects 500 to pass through
    // unchanged and 0 to arrive as 1000.
    int writeTimeoutMs = 0;
    // The last rate given to setBaudRate(); the programming test zeroes it before each case and
    // expects the earlier 19200 back afterwards.
    int baud = 0;
    // The last latency given; programming the EEPROM is expected to leave 16 here.
    int latencyMs = 0;
    // When true, readEeprom() returns false, which eeRead() must turn into FT_EEPROM_READ_FAILED.
    bool eepromReadFails = false;
    int eepromReads = 0;
    bool eepromWritten = false;
    // eepromValue() answers EepromValue::ChipSize from this field and never from values, so
    // setting it to 0 is what makes eeProgram() read the EEPROM before building the image.
    int chipSize = 256;  // EEPROM bytes as the defaults know them; 0: unknown
    std::string manufacturer, description, serial;
    // setEepromDefaults() clears this map, so after eeProgram() it holds exactly the fields the
    // backend set after the defaults, which the programming test compares as a whole.
    std::map<EepromValue, int> values;
    std::vector<std::string> log;  // EEPROM steps in order
};

// Each call records into the ChipState it shares with the test, so effects stay visible after the
// backend owns the chip; setLine, flow control, bit mode, reset and decodeEeprom are not observed
// and just succeed.
class FakeChip final : public UsbChip {
public:
    // FakeBus passes the same state to every chip it opens, so a closed and reopened device still
    // sees the same pending bytes and counters.
    explicit FakeChip(std::shared_ptr<ChipState> state) : s_(std::move(state)) {}

    Baud setBaudRate(int baud) override {
        s_->baud = baud;
        return Baud::Set;
    }
    bool setLine(std::uint8_t, std::uint8_t, std::uint8_t, bool) override { return true; }
    bool setFlowControl(std::uint16_t, std::uint8_t, std::uint8_t) override { return true; }
    bool setBitMode(std::uint8_t, std::uint8_t) override { return true; }
    bool setLatencyTimer(int ms) override {
        s_->latencyMs = ms;
        s_->log.push_back("latency");
        return true;
    }
    void setWriteTimeout(int ms) override { s_->writeTimeoutMs = ms; }
    bool reset() override { return true; }
    // Clearing pending matters: after a receive purge the chip has nothing left, so only the
    // backend's own buffer could still report bytes.
    bool flushRx() override {
        ++s_->flushRx;
        s_->pending.clear();
        return true;
    }
    bool flushTx() override {
        ++s_->flushTx;
        return true;
    }
    // Takes the whole count every time, so the backend never sees a partial write from this chip.
    int write(const std::uint8_t* data, int count) override {
        s_->written.insert(s_->written.end(), data, data + count);
        return count;
    }
    // Answers at once, like a chip with nothing to say.
    int read(std::uint8_t* buffer, int max) override {
        ++s_->reads;
        // n is min(max, pending): with 3 bytes pending and max 8 it copies 3 and leaves none; any
        // waiting seen in the time-out test therefore comes from the backend, on the virtual
        // clock.
        const int n = std::min(max, static_cast<int>(s_->pending.size()));
        std::copy_n(s_->pending.begin(), n, buffer);
        s_->pending.erase(s_->pending.begin(), s_->pending.begin() + n);
        return n;
    }

    // The "read" entry in the log lets the programming test see whether the backend read the
    // EEPROM before writing it.
    bool readEeprom() override {
        ++s_->eepromReads;
        s_->log.push_back("read");
        return !s_->eepromReadFails;
    }
    bool decodeEeprom() override { return true; }
    bool eepromStrings(std::string& manufacturer, std::string& description, std::string& serial) override {
        manufacturer = s_->manufacturer;
        description = s_->description;
        serial = s_->serial;
        return true;
    }
    // A field that was never set reports false rather than a value, like a field the chip does not
    // have.
    bool eepromValue(EepromValue name, int& value) override {
        if (name == EepromValue::ChipSize) {
            value = s_->chipSize;
            return true;
        }
        const auto it = s_->values.find(name);
        if (it == s_->values.end()) return false;
        value = it->second;
        return true;
    }
    bool setEepromValue(EepromValue name, int value) override {
        s_->values[name] = value;
        return true;
    }
    // Clears values first, so only fields set after the defaults reach the programming test's map,
    // and logs "defaults" as the first EEPROM step.
    bool setEepromDefaults(const std::string& manufacturer, const std::string& description,
                           const std::string& serial) override {
        s_->values.clear();
        s_->manufacturer = manufacturer;
        s_->description = description;
        s_->serial = serial;
        s_->log.push_back("defaults");
        return true;
    }
    bool writeEeprom() override {
        s_->eepromWritten = true;
        s_->log.push_back("write");
        return true;
    }

private:
    std::shared_ptr<ChipState> s_;
};

// One FT232R at kLocation.
class FakeBus final : public UsbBus {
public:
    // Created once per bus and handed to every FakeChip that open() makes; the fixture keeps the
    // same pointer to arrange and inspect.
    std::shared_ptr<ChipState> chip = std::make_shared<ChipState>();

    // For any other vendor and product pair it returns true with nothing added, an empty answer
    // rather than a failure.
    bool list(std::uint16_t vendor, std::uint16_t product, std::vector<UsbFound>& found) override {
        if (vendor != 0x0403 || product != 0x6001) return true;
        UsbFound device;
        device.location = kLocation;
        device.hasDescriptor = true;
        device.vendorId = vendor;
        device.productId = product;
        device.bcdDevice = 0x0600;
        device.description = "SERIES 947/953";
        device.serialNumber = "KRV-1001";
        found.push_back(device);
        return true;
    }
    // found is true only for vendor 0x0403, product 0x6001 at kLocation; otherwise nullptr is
    // returned, which the handles test expects as FT_DEVICE_NOT_FOUND for location 0x0999.
    std::unique_ptr<UsbChip> open(std::uint16_t vendor, std::uint16_t product, DWORD location,
                                  bool& found) override {
        found = vendor == 0x0403 && product == 0x6001 && location == kLocation;
        return found ? std::make_unique<FakeChip>(chip) : nullptr;
    }
};

class LibftdiBackendTest : public ::testing::Test {
protected:
    // The clock is installed before the device is opened, so every time the backend reads from sys
    // is virtual; each test starts with the one chip already open in handle.
    void SetUp() override {
        sys::SetClock(&clock);
        ASSERT_EQ(backend.openByLocation(kLocation, handle), FT_OK);
    }
    // Clears the global clock so that no later code reaches this fixture's clock after it is
    // destroyed.
    void TearDown() override { sys::SetClock(nullptr); }

    // EXPECT_EQ rather than ASSERT_EQ because gtest's ASSERT macros only work in functions
    // returning void.
    DWORD queued() {
        DWORD rx = 0;
        EXPECT_EQ(backend.getQueueStatus(handle, rx), FT_OK);
        return rx;
    }
    // The buffer is sized to the request and then cut to the count the backend reports, so a short
    // read shows up as a shorter vector.
    std::vector<std::uint8_t> read(DWORD count) {
        std::vector<std::uint8_t> buffer(count);
        DWORD got = 0;
        EXPECT_EQ(backend.read(handle, buffer.data(), count, got), FT_OK);
        buffer.resize(got);
        return buffer;
    }
    void arrive(std::initializer_list<std::uint8_t> bytes) {
        chip->pending.insert(chip->pending.end(), bytes.begin(), bytes.end());
    }

    sys::VirtualClock clock;
    // Members are built in declaration order: bus must exist before chip copies bus->chip, and
    // before backend is given the bus.
    std::shared_ptr<FakeBus> bus = std::make_shared<FakeBus>();
    std::shared_ptr<ChipState> chip = bus->chip;
    LibftdiBackend backend{bus};
    FT_HANDLE handle = 0;
};

TEST_F(LibftdiBackendTest, ListsTheChipWithItsIdTypeAndStrings) {
    DWORD count = 0;
    ASSERT_EQ(backend.createDeviceInfoList(count), FT_OK);
    ASSERT_EQ(count, 1u);
    DeviceInfo info;
    ASSERT_EQ(backend.getDeviceInfoDetail(0, info), FT_OK);
    EXPECT_EQ(info.locationId, kLocation);
    // The id packs vendor and product as the high and low 16 bits: 0x0403 << 16 | 0x6001 =
    // 0x04036001.
    EXPECT_EQ(info.id, 0x04036001u);
    EXPECT_EQ(info.type, 5u);  // FT232R
    EXPECT_EQ(info.description, "SERIES 947/953");
    EXPECT_EQ(info.serialNumber, "KRV-1001");
    // Index 1 is one past the single listed device.
    EXPECT_EQ(backend.getDeviceInfoDetail(1, info), FT_DEVICE_NOT_FOUND);
}

TEST_F(LibftdiBackendTest, QueueStatusCountsWhatTheChipHasDeliveredAndReadsKeepTheOrder) {
    arrive({1, 2, 3});
    EXPECT_EQ(queued(), 3u);
    arrive({4, 5});
    EXPECT_EQ(queued(), 5u);
    // Reading 4 of 5 leaves byte 5 in the backend's buffer; after 6 arrives, read(2) yields 5 then
    // 6, so buffered bytes come before newer ones from the chip.
    EXPECT_EQ(read(4), (std::vector<std::uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(queued(), 1u);
    arrive({6});
    EXPECT_EQ(read(2), (std::vector<std::uint8_t>{5, 6}));
    EXPECT_EQ(queued(), 0u);
}

TEST_F(LibftdiBackendTest, TheReceiveBufferHoldsAtMost4096Bytes) {
    // Byte i is i mod 256, so position shows in the value.
    for (int i = 0; i < 5000; ++i) chip->pending.push_back(static_cast<std::uint8_t>(i));
    EXPECT_EQ(queued(), 4096u);
    // Asking again pulls nothing more while the 4096 bytes are still buffered.
    EXPECT_EQ(queued(), 4096u);
    EXPECT_EQ(chip->pending.size(), 5000u - 4096u) << "the rest waits in the chip";
    const auto first = read(4096);
    ASSERT_EQ(first.size(), 4096u);
    // The last byte of the first 4096 is i = 4095, and 4095 mod 256 = 255.
    EXPECT_EQ(first.back(), static_cast<std::uint8_t>(4095));
    // Only once the buffer is emptied are the remaining 5000 - 4096 = 904 bytes taken in.
    EXPECT_EQ(queued(), 904u);
}

TEST_F(LibftdiBackendTest, PurgeEmptiesTheBufferAndTheChipsQueues) {
    arrive({1, 2, 3});
    ASSERT_EQ(queued(), 3u);
    ASSERT_EQ(backend.purge(handle, FT_PURGE_TX), FT_OK);
    EXPECT_EQ(chip->flushTx, 1);
    EXPECT_EQ(chip->flushRx, 0);
    EXPECT_EQ(queued(), 3u) << "a transmit purge keeps what was received";
    arrive({4});
    // Byte 4 is still in the chip at this point, so reaching 0 needs both the chip flush and the
    // emptying of the backend's buffer.
    ASSERT_EQ(backend.purge(handle, FT_PURGE_RX | FT_PURGE_TX), FT_OK);
    EXPECT_EQ(chip->flushRx, 1);
    EXPECT_EQ(chip->flushTx, 2);
    EXPECT_EQ(queued(), 0u);
}

TEST_F(LibftdiBackendTest, AReadWaitsUpToItsTimeOutAndReturnsWhatCame) {
    // 100 ms read time-out, 500 ms write time-out.
    ASSERT_EQ(backend.setTimeouts(handle, 100, 500), FT_OK);
    EXPECT_EQ(chip->writeTimeoutMs, 500);
    double start = clock.elapsedSeconds();
    EXPECT_TRUE(read(8).empty());
    // With nothing arriving, the read takes the full 100 ms; the upper bound allows 2 ms past it.
    EXPECT_GE(clock.elapsedSeconds() - start, 0.100);
    EXPECT_LE(clock.elapsedSeconds() - start, 0.102);

    arrive({1, 2, 3});
    start = clock.elapsedSeconds();
    // Three of eight bytes arrive and no more follow, so the read still waits out the time-out for
    // the other five.
    EXPECT_EQ(read(8).size(), 3u) << "a short count, not an error";
    EXPECT_NEAR(clock.elapsedSeconds() - start, 0.100, 0.002);

    arrive({1, 2, 3, 4, 5, 6, 7, 8});
    start = clock.elapsedSeconds();
    EXPECT_EQ(read(8).size(), 8u);
    // With all eight bytes already pending, the read returns without advancing the virtual clock
    // at all.
    EXPECT_EQ(clock.elapsedSeconds() - start, 0.0) << "all there: no wait";

    // A zero time-out still asks the chip once; a zero write time-out gets a bound.
    ASSERT_EQ(backend.setTimeouts(handle, 0, 0), FT_OK);
    EXPECT_EQ(chip->writeTimeoutMs, 1000);
    arrive({9});
    // Reset so that only this read's calls to the chip are counted.
    chip->reads = 0;
    EXPECT_EQ(read(2), (std::vector<std::uint8_t>{9}));
    EXPECT_GE(chip->reads, 1);
}

TEST_F(LibftdiBackendTest, TheEepromIdentityIsReadIntoTheRecord) {
    chip->manufacturer = "KRV";
    chip->description = "SERIES 947/953";
    chip->serial = "KRV-1001";
    chip->values = {{EepromValue::VendorId, 0x7A53},  {EepromValue::ProductId, 0x6001},
                    {EepromValue::MaxPower, 50},      {EepromValue::SelfPowered, 1},
                    {EepromValue::RemoteWakeup, 0}};
    ProgramData data;
    // Set beforehand to show eeRead() overwrites the field with an empty string, since the chip's
    // strings give no value for it.
    data.manufacturerId = "old";
    ASSERT_EQ(backend.eeRead(handle, data), FT_OK);
    EXPECT_EQ(data.manufacturer, "KRV");
    EXPECT_EQ(data.manufacturerId, "");
    EXPECT_EQ(data.description, "SERIES 947/953");
    EXPECT_EQ(data.serialNumber, "KRV-1001");
    EXPECT_EQ(data.vendorId, 0x7A53);
    EXPECT_EQ(data.productId, 0x6001);
    EXPECT_EQ(data.maxPower, 50);
    EXPECT_EQ(data.selfPowered, 1);
    EXPECT_EQ(data.remoteWakeup, 0);

    chip->eepromReadFails = true;
    EXPECT_EQ(backend.eeRead(handle, data), FT_EEPROM_READ_FAILED);
}

TEST_F(LibftdiBackendTest, TheProgrammedRecordMapsOntoTheChipsValues) {
    // pnp through rIsD2XX and chipSizeKnown are inputs; isNotPnp, useSerial, invert and driver are
    // the EEPROM values expected from them.
    struct Case {
        const char* name;
        std::uint16_t pnp;
        std::uint8_t serNumEnable, serNumEnableR, invertTXD, invertCTS, invertRI, rIsD2XX;
        bool chipSizeKnown;
        int isNotPnp, useSerial, invert, driver;
    };
    // In the second case pnp 0 gives isNotPnp 1, neither serial flag gives useSerial 0, the three
    // inverted lines together give 0x01 | 0x08 | 0x80 = 0x89, and rIsD2XX 0 gives kDriverVcp; the
    // third case shows serNumEnableR alone is enough for useSerial 1.
    const Case cases[] = {
        {"as the production test programs it", 1, 1, 1, 0, 0, 0, 1, true, 0, 1, 0, 0},
        {"inverted lines, VCP driver, no serial", 0, 0, 0, 1, 1, 1, 0, false, 1, 0, 0x01 | 0x08 | 0x80,
         kDriverVcp},
        {"serial number enabled by R only", 1, 0, 1, 0, 0, 0, 1, true, 0, 1, 0, 0},
    };
    // Set once before the loop, so each case can check the backend restores this rate after
    // programming.
    ASSERT_EQ(backend.setBaudRate(handle, 19200), FT_OK);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // State from the previous case is cleared so each case's log, write flag and baud stand
        // alone.
        chip->log.clear();
        chip->eepromWritten = false;
        chip->baud = 0;
        chip->chipSize = c.chipSizeKnown ? 256 : 0;
        ProgramData data;
        data.manufacturer = "KRV";
        data.description = "Roreru 865-6603";
        data.serialNumber = "KRV-123456789";
        data.vendorId = 0x7A53;
        data.productId = 0x6001;
        data.maxPower = 50;
        data.pnp = c.pnp;
        data.serNumEnable = c.serNumEnable;
        data.serNumEnableR = c.serNumEnableR;
        data.invertTXD = c.invertTXD;
        data.invertCTS = c.invertCTS;
        data.invertRI = c.invertRI;
        data.cbus0 = 2;
        data.cbus1 = 3;
        data.cbus2 = 1;
        data.cbus3 = 1;
        data.cbus4 = 5;
        data.rIsD2XX = c.rIsD2XX;
        ASSERT_EQ(backend.eeProgram(handle, data), FT_OK);
        EXPECT_TRUE(chip->eepromWritten);
        EXPECT_EQ(chip->manufacturer, "KRV");
        EXPECT_EQ(chip->description, "Roreru 865-6603");
        EXPECT_EQ(chip->serial, "KRV-123456789");
        // The record never sets selfPowered or remoteWakeup, so both are expected as 0; comparing
        // the whole map also proves no other field was set.
        const std::map<EepromValue, int> expected = {
            {EepromValue::VendorId, 0x7A53}, {EepromValue::ProductId, 0x6001}, {EepromValue::MaxPower, 50},
            {EepromValue::SelfPowered, 0},   {EepromValue::RemoteWakeup, 0},  {EepromValue::IsNotPnp, c.isNotPnp},
            {EepromValue::UseSerial, c.useSerial}, {EepromValue::Cbus0, 2}, {EepromValue::Cbus1, 3},
            {EepromValue::Cbus2, 1},         {EepromValue::Cbus3, 1},         {EepromValue::Cbus4, 5},
            {EepromValue::Invert, c.invert}, {EepromValue::ChannelADriver, c.driver},
        };
        EXPECT_EQ(chip->values, expected);
        // an unknown EEPROM size is learned from the chip before the image is built
        const std::vector<std::string> steps =
            c.chipSizeKnown ? std::vector<std::string>{"defaults", "write", "latency"}
                            : std::vector<std::string>{"defaults", "read", "write", "latency"};
        EXPECT_EQ(chip->log, steps);
        EXPECT_EQ(chip->latencyMs, 16);
        EXPECT_EQ(chip->baud, 19200) << "the line is put back after the chip's reset";
    }
}

TEST_F(LibftdiBackendTest, HandlesAreNeverReusedAndUnknownOnesRefused) {
    FT_HANDLE busy = 0;
    // The device is still open through handle, so a second open is refused.
    EXPECT_EQ(backend.openByLocation(kLocation, busy), FT_DEVICE_NOT_OPENED) << "one user per device";
    EXPECT_EQ(backend.openByLocation(0x0999, busy), FT_DEVICE_NOT_FOUND);
    ASSERT_EQ(backend.close(handle), FT_OK);
    FT_HANDLE again = 0;
    ASSERT_EQ(backend.openByLocation(kLocation, again), FT_OK);
    // The reopened device gets a different handle from the closed one.
    EXPECT_NE(again, handle);
    DWORD rx = 0;
    DWORD written = 0;
    const std::uint8_t byte = 0;
    // A closed handle and one never issued are refused the same way by close, queue status, write
    // and purge.
    for (const FT_HANDLE stale : {handle, FT_HANDLE{9999}}) {
        EXPECT_EQ(backend.close(stale), FT_INVALID_HANDLE);
        EXPECT_EQ(backend.getQueueStatus(stale, rx), FT_INVALID_HANDLE);
        EXPECT_EQ(backend.write(stale, &byte, 1, written), FT_INVALID_HANDLE);
        EXPECT_EQ(backend.purge(stale, FT_PURGE_RX), FT_INVALID_HANDLE);
    }
    // Leaves the fixture's handle on the device that is still open.
    handle = again;
}

}  // namespace
