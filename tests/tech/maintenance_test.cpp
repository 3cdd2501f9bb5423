// The maintenance screen and the share of the maintenance cycle used: the
// record's figures, what a failed read leaves, the state of health, closing,
// and "Send Goto Sleep".

#include "tech/maintenance.hpp"

#include <gtest/gtest.h>

#include "monitor/panels.hpp"
#include "state/settings.hpp"
#include "monitor/unit_values.hpp"
#include "tests/support/link_fixture.hpp"
#include "monitor/maintenance_record.hpp"

using namespace testing_support;

namespace {

constexpr int kTech = 903;

class MaintenanceTest : public LinkTest {
protected:
    void SetUp() override {
        LinkTest::SetUp();
        TechPanel.store(kTech);
        Duration.set("26");
        ModelType.set("PS-12750");
        CartID.set("Cart 7");
        record('W', 91, 0);
        emulator->modify([](sim::ControllerState& s) {
            s.batteryType = 4;  // type 5
            s.installDay = 15;
            s.installMonth = 3;
            s.installYear = 11;
        });
    }
    void record(char unit, int days, std::uint32_t ampHours) {
        emulator->modify([&](sim::ControllerState& s) {
            s.cycleUnit = unit;
            s.daysInService = static_cast<std::uint16_t>(days);
            s.ampHoursUsed = ampHours;
        });
    }
    int open() {
        EXPECT_EQ(Maintenance_Callback(kTech, PANEL_TOGGLEBUTTON_2, ui::EVENT_COMMIT, 0, 0), 0);
        return MaintPanel.load();
    }
    void close() { Main_Exit_Callback(MaintPanel.load(), PANEL_4_COMMANDBUTTON, ui::EVENT_COMMIT, 0, 0); }
    std::optional<ui::CtrlValue> value(int panel, const std::string& control) const {
        ui::CtrlValue v;
        if (screen->getCtrlVal(panel, control, v) != 0) return std::nullopt;
        return v;
    }
    std::string text(int panel, const std::string& control) const {
        const auto v = value(panel, control);
        return v ? std::get<std::string>(*v) : "<unset>";
    }
    double slide(int panel) const {
        const auto v = value(panel, PANEL_4_EVENTNUM);
        return v ? std::get<double>(*v) : -1.0;
    }
};

TEST_F(MaintenanceTest, UsageOfTheCycleOnTheScreenAndForTheCartReport) {
    struct Case {
        char unit;
        int days;
        std::uint32_t ampHours;
        const char* duration;
        double slide;  // shown unchanged
        int percent;   // cut toward zero, 0 to 100
        const char* caption;
        const char* cycleText;
    };
    const Case cases[] = {
        {'W', 91, 0, "26", 50.0, 50, "(Weeks)", "Weeks"},
        {'W', 200, 0, "26", 20000.0 / 182.0, 100, "(Weeks)", "Weeks"},
        {'W', 90, 0, "26 weeks", 9000.0 / 182.0, 49, "(Weeks)", "Weeks"},
        {'A', 0, 3500, "7000", 50.0, 50, "(Amps)", "AmpHours"},
        {'A', 0, 0x010000, "131072", 50.0, 50, "(Amps)", "AmpHours"},  // the record's third byte counts
        {'A', 0, 3500, "0", 0.0, 0, "(Amps)", "AmpHours"},
        {'A', 0, 3500, "-7000", 0.0, 0, "(Amps)", "AmpHours"},
        {'W', 91, 0, "none", 0.0, 0, "(Weeks)", "Weeks"},
        {'W', 91, 0, "nan", 0.0, 0, "(Weeks)", "Weeks"},
        {'W', 91, 0, "", 0.0, 0, "(Weeks)", "Weeks"},
        {'A', 0, 0xFFFFFF, "1e-30", 100.0 * 0xFFFFFF / static_cast<double>(1e-30F), 100, "(Amps)", "AmpHours"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(1, c.unit) + " " + c.duration);
        record(c.unit, c.days, c.ampHours);
        Duration.set(c.duration);
        CycleText.set("");
        const int panel = open();
        EXPECT_NEAR(slide(panel), c.slide, 1e-9 * std::max(1.0, c.slide));
        EXPECT_EQ(text(panel, PANEL_4_TEXTMSG_8), c.caption);
        EXPECT_EQ(CycleText.get(), c.cycleText);
        close();

        CycleText.set("");
        PerLifeUsed.store(-1);
        GetPrecentUsed();
        EXPECT_EQ(PerLifeUsed.load(), c.percent);
        EXPECT_EQ(CycleText.get(), c.cycleText);
    }
}

TEST_F(MaintenanceTest, TheScreenShowsTheRecordAndHoldsTheLinkWhileReading) {
    Buzzer.store(1);
    std::vector<int> halt;
    backend->setWriteObserver([&] { halt.push_back(Halt_Flag.load()); });
    const int panel = open();
    backend->setWriteObserver(nullptr);
    ASSERT_GT(panel, 0);
    EXPECT_EQ(screen->panel(panel)->name, PANEL_4);
    EXPECT_EQ(screen->panel(panel)->file, "Roreru-863A.uir");
    EXPECT_EQ(screen->popups(), std::vector<int>{panel});
    EXPECT_EQ(text(panel, PANEL_4_Date), "3/15/2011");
    EXPECT_EQ(text(panel, PANEL_4_Model), "PS-12750");
    EXPECT_EQ(text(panel, PANEL_4_Cart), "Cart 7");
    EXPECT_EQ(log_structure.get().batteryType, 5);
    EXPECT_EQ(BattText.get(), "75 Ah SLA");
    EXPECT_EQ(text(panel, PANEL_4_Type), "75 Ah SLA");
    EXPECT_EQ(text(panel, PANEL_4_Cycle), "Weeks 26");
    EXPECT_EQ(std::get<int>(*value(panel, PANEL_4_LED)), 1);
    EXPECT_EQ(ActiveScreen.load(), 4);
    EXPECT_EQ(Halt_Flag.load(), 0);

    // the battery type, then 0.1 s later the record with 500 ms time-outs
    EXPECT_EQ(halt, (std::vector<int>{1, 1}));
    EXPECT_EQ(commandsSeen(), (std::vector<std::uint8_t>{0xBA, 0xB5}));
    const auto writes = backend->writes();
    ASSERT_EQ(writes.size(), 2U);
    EXPECT_EQ(writes[1].writeMs, 500U);
    EXPECT_EQ(writes[1].readMs, 500U);
    const auto requests = emulator->requests();
    EXPECT_GE(requests[1].time - requests[0].time, 0.1);
    EXPECT_LT(requests[1].time - requests[0].time, 0.15);
    close();

    record('A', 0, 3500);
    Duration.set("7000");
    Buzzer.store(0);
    const int again = open();
    EXPECT_EQ(text(again, PANEL_4_Cycle), "Amps 7000");
    EXPECT_EQ(std::get<int>(*value(again, PANEL_4_LED)), 0);
}

TEST_F(MaintenanceTest, AFailedReadLeavesTheFiguresAndSaysWeeks) {
    record('A', 0, 3500);
    Duration.set("7000");
    CycleText.set("AmpHours");
    PerLifeUsed.store(37);
    emulator->injectFault(sim::Fault::Silent, -1, 0.0, 0xB5);
    const int panel = open();
    for (const char* untouched : {PANEL_4_EVENTNUM, PANEL_4_TEXTMSG_8, PANEL_4_Date})
        EXPECT_FALSE(value(panel, untouched).has_value()) << untouched;
    EXPECT_EQ(text(panel, PANEL_4_Cycle), "Weeks 7000");
    EXPECT_EQ(CycleText.get(), "AmpHours");
    EXPECT_EQ(Halt_Flag.load(), 0);
    close();

    Halt_Flag.store(1);
    GetPrecentUsed();
    EXPECT_EQ(PerLifeUsed.load(), 37);
    EXPECT_EQ(CycleText.get(), "AmpHours");
    EXPECT_EQ(Halt_Flag.load(), 0);
}

TEST_F(MaintenanceTest, CartReportReadHoldsTheLinkAfterAPause) {
    std::vector<int> halt;
    backend->setWriteObserver([&] { halt.push_back(Halt_Flag.load()); });
    const double start = sys::MonotonicSeconds();
    GetPrecentUsed();
    backend->setWriteObserver(nullptr);
    EXPECT_EQ(halt, std::vector<int>{1});
    EXPECT_EQ(Halt_Flag.load(), 0);
    const auto requests = emulator->requests();
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_GE(requests[0].time - start, 0.1);
    EXPECT_LT(requests[0].time - start, 0.11);
    EXPECT_EQ(backend->writes()[0].readMs, 500U);
    EXPECT_EQ(backend->writes()[0].writeMs, 500U);
}

TEST_F(MaintenanceTest, StateOfHealthIsShownOnlyWhenTheEstimateIsOn) {
    struct Case {
        int active;
        int cycles;
        float soh;
        const char* shown;  // nullptr: field and label stay hidden
    };
    const Case cases[] = {{0, 9, 78.1F, nullptr}, {1, 4, 78.1F, "---%"}, {1, 5, 78.1F, "78.1%"},
                          {1, 5, 100.0F, "100.0%"}, {1, 5, 5.0F, " 5.0%"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cycles);
        SOHCalActive.store(c.active);
        SOHCycleCount.store(c.cycles);
        SOHCalculation.store(c.soh);
        const int panel = open();
        const auto visible = value(panel, std::string(PANEL_4_BWEAR) + ".ATTR_VISIBLE");
        const auto label = value(panel, std::string(PANEL_4_MAINT_SOH_LABLE) + ".ATTR_VISIBLE");
        if (c.shown == nullptr) {
            EXPECT_FALSE(visible.has_value());
            EXPECT_FALSE(label.has_value());
            EXPECT_FALSE(value(panel, PANEL_4_BWEAR).has_value());
        } else {
            EXPECT_EQ(text(panel, PANEL_4_BWEAR), c.shown);
            EXPECT_EQ(std::get<int>(*visible), 1);
            EXPECT_EQ(std::get<int>(*label), 1);
        }
        close();
    }
}

TEST_F(MaintenanceTest, ExitClosesTheScreenAndReleasesTheToggle) {
    screen->preset(kTech, PANEL_TOGGLEBUTTON_2, 1);
    const int panel = open();
    close();
    EXPECT_FALSE(screen->isOpen(panel));
    EXPECT_TRUE(screen->popups().empty());
    EXPECT_EQ(std::get<int>(*value(kTech, PANEL_TOGGLEBUTTON_2)), 0);
    EXPECT_EQ(MaintPanel.load(), 0);  // the poll thread's health figure goes nowhere now
    EXPECT_EQ(ActiveScreen.load(), 4);
}

TEST_F(MaintenanceTest, WithoutItsPanelNothingIsRead) {
    screen->failLoadOf(PANEL_4);
    EXPECT_EQ(Maintenance_Callback(kTech, PANEL_TOGGLEBUTTON_2, ui::EVENT_COMMIT, 0, 0), -1);
    EXPECT_TRUE(commandsSeen().empty());
    EXPECT_TRUE(screen->popups().empty());
    EXPECT_EQ(ActiveScreen.load(), 0);
}

TEST_F(MaintenanceTest, GotoSleepOnlyOnBattery) {
    const int panel = open();
    emulator->clearLog();
    backend->clearCalls();

    AC_Status.store(0);
    screen->preset(panel, PANEL_4_LED, 1);
    SendGotoSleepMessager(panel, PANEL_4_LED, ui::EVENT_COMMIT, 0, 0);
    ASSERT_EQ(screen->messages().size(), 1U);
    EXPECT_EQ(screen->messages()[0].title, "Goto Sleep");
    EXPECT_EQ(screen->messages()[0].text, "Must be on Battery (DC)");
    EXPECT_TRUE(commandsSeen().empty());
    EXPECT_EQ(std::get<int>(*value(panel, PANEL_4_LED)), 0);

    AC_Status.store(1);
    screen->preset(panel, PANEL_4_LED, 1);
    SendGotoSleepMessager(panel, PANEL_4_LED, ui::EVENT_COMMIT, 0, 0);
    EXPECT_EQ(screen->messages().size(), 1U);
    const auto requests = emulator->requests();
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(requests[0].frame, Bytes({0x03, 0xB0, 0x07, 0x49}));
    EXPECT_EQ(emulator->state().sleeps, 1);
    EXPECT_EQ(backend->writes()[0].writeMs, 500U);
    EXPECT_EQ(backend->writes()[0].readMs, 500U);
    EXPECT_EQ(std::get<int>(*value(panel, PANEL_4_LED)), 0);
}

}  // namespace
