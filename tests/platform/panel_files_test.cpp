// The panel files hold every control the program addresses by name, with the
// texts, callbacks and start states the program relies on.

#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QString>
#include <QXmlStreamReader>

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// One <widget> or <action> element of a Qt Designer .ui file, as Parse gathers it. Everything is
// kept as plain text, so tests compare strings and never typed values.
struct UiObject {
    std::string cls;                                // widget class; "QAction" for menu items
    // Keyed by property name. A name seen twice for the same object keeps the last value, since
    // Parse assigns by key.
    std::map<std::string, std::string> properties;  // value as text; rect "x,y,w,h"
    // Filled from <addaction> tags met while this object is the innermost open widget, so a menu
    // bar lists its menus and a menu lists its items and submenus.
    std::vector<std::string> actions;               // addaction entries, in order
    // Each <column> adds an empty entry that a following text property fills. A column without a
    // text property stays as an empty string.
    std::vector<std::string> columns;               // a table's column labels, in order
    // Same scheme as columns, but fed by <item> children such as a combo box's entries.
    std::vector<std::string> items;                 // a ring's item texts, in order
};

// Everything one panel file yields after a single pass of Parse. Tests reach it only through the
// cache in Panel, so each file is parsed once per run.
struct PanelFile {
    // Stays false when the file cannot be opened, when the XML has an error, or when no widget or
    // action was seen. Tests assert on it before trusting the other fields.
    bool read = false;
    // Name and class of the first widget or action start tag in document order, which is the
    // form's root in a .ui file. They are never overwritten afterwards.
    std::string topClass;
    std::string topName;
    // Two elements with the same name share one entry here. The later class wins and their
    // properties merge, which is why repeats are also listed in duplicates.
    std::map<std::string, UiObject> objects;  // by objectName, the top widget included
    // One entry per repeat of an already seen name. A name seen three times appears twice.
    // Elements without a name attribute all share the empty-string key, so they count too.
    std::vector<std::string> duplicates;
    // Filled from <customwidget> blocks. A class declared twice keeps its last base and header.
    std::map<std::string, std::pair<std::string, std::string>> customWidgets;  // class -> base, header
};

// Bridges Qt's string view to std::string through QString. toStdString yields UTF-8, so texts such
// as the degree sign compare against UTF-8 literals in the tests.
std::string Text(QStringView s) { return s.toString().toStdString(); }

// Value of a <property>: simple values as their text, compound ones (rect,
// size, font, color) as the texts of their elements joined by commas.
std::string ReadValue(QXmlStreamReader& xml) {
    // Must be called right after a <property> start tag. If the property has no child element, the
    // reader stops on </property>, readNextStartElement returns false, and the value is the empty
    // string.
    if (!xml.readNextStartElement()) return {};
    // The child's tag tells simple values from compound ones. Examples are string, number, bool,
    // enum or cstring against rect, size, font or color.
    const QString type = xml.name().toString();
    // readElementText leaves the reader on the child's end tag, not on </property>. The main loop
    // later sees </property> as an end element it ignores. For example, <number>15</number> gives
    // "15" and <enum>QLineEdit::Password</enum> gives "QLineEdit::Password".
    if (type != "rect" && type != "size" && type != "font" && type != "color")
        return xml.readElementText().toStdString();
    // Sub-elements are joined in file order with no spaces. For example, <rect> with x 0, y 0,
    // width 581, height 240 gives "0,0,581,240", which is the form the geometry tests split on
    // commas.
    std::string joined;
    // Each readElementText ends on a sub-element's end tag. The next call moves to the next
    // sibling, or returns false at the compound's own end tag, which ends the loop.
    while (xml.readNextStartElement()) {
        if (!joined.empty()) joined += ',';
        joined += xml.readElementText().toStdString();
    }
    return joined;
}

// Streams one .ui file once. A stack of open widget and action names sends every property,
// addaction, column and item to the innermost element that holds it. Custom widget declarations
// are read as flat blocks on the side.
PanelFile Parse(const QString& path) {
    PanelFile panel;
    QFile file(path);
    // An unreadable path returns the default PanelFile with read false and empty maps, so the
    // failure shows up in the tests' read checks rather than here.
    if (!file.open(QIODevice::ReadOnly)) return panel;
    QXmlStreamReader xml(&file);
    // The back of this stack is the element currently collecting. Elements other than widget and
    // action, such as layouts, are never pushed, so a property inside them lands on the nearest
    // enclosing widget or action.
    std::vector<std::string> open;  // widgets and actions being read
    bool inColumn = false;          // a column's properties are its own, not its table's
    bool inItem = false;            // nor are a ring item's its ring's
    // atEnd also turns true when the reader hits an error, so the loop stops early on malformed
    // XML. The hasError check at the end separates that from a full read.
    while (!xml.atEnd()) {
        xml.readNext();
        // Closing a widget or action hands later tags back to its parent. The emptiness guard
        // keeps pop_back off an empty vector.
        if (xml.isEndElement() && (xml.name() == u"widget" || xml.name() == u"action")) {
            if (!open.empty()) open.pop_back();
            continue;
        }
        // Ending a column or item sends the following <property> tags back to the owning widget.
        if (xml.isEndElement() && xml.name() == u"column") inColumn = false;
        if (xml.isEndElement() && xml.name() == u"item") inItem = false;
        // Text, comments and all other end tags carry nothing the tests use.
        if (!xml.isStartElement()) continue;
        const auto attrs = xml.attributes();
        // For example, <widget class="QPushButton" name="PASSW_LEARNMORE"> records class
        // QPushButton under that name. <action name="SYSTEM_FILE_EXIT"> records QAction, since
        // action elements carry no class attribute.
        if (xml.name() == u"widget" || xml.name() == u"action") {
            const std::string name = Text(attrs.value("name"));
            const std::string cls = xml.name() == u"action" ? "QAction" : Text(attrs.value("class"));
            // This is checked before operator[] below inserts the name, so the first sighting of a
            // name is not counted as a duplicate.
            if (panel.objects.count(name) != 0) panel.duplicates.push_back(name);
            // operator[] creates the entry, or reuses it on a repeat. A repeat overwrites the
            // class and keeps the properties already gathered.
            panel.objects[name].cls = cls;
            // Only the first element sets the top name and class. Nested widgets and the actions
            // declared inside the form never replace them.
            if (panel.topName.empty()) {
                panel.topName = name;
                panel.topClass = cls;
            }
            // The name is pushed after it is recorded, so every tag up to its end tag is attached
            // to this element.
            open.push_back(name);
        } else if (xml.name() == u"column" && !open.empty()) {
            // A column's label placeholder goes on the innermost open widget, such as the event
            // table, in file order. The flag then diverts its properties away from the table
            // itself.
            inColumn = true;
            panel.objects[open.back()].columns.emplace_back();
        } else if (xml.name() == u"property" && inColumn) {
            // Only the column's text is kept. Other column properties are dropped, not recorded on
            // the table. ReadValue consumes the value element either way.
            if (attrs.value("name") == u"text") panel.objects[open.back()].columns.back() = ReadValue(xml);
        } else if (xml.name() == u"item" && !open.empty()) {
            // Works like columns: an empty entry per <item>, filled by its text property, so a
            // ring's positions 0, 1, 2 match the order the entries appear in the file.
            inItem = true;
            panel.objects[open.back()].items.emplace_back();
        } else if (xml.name() == u"property" && inItem) {
            if (attrs.value("name") == u"text") panel.objects[open.back()].items.back() = ReadValue(xml);
        } else if (xml.name() == u"property" && !open.empty()) {
            // Properties are stored the same way whatever their attributes. Custom ones the tests
            // read, such as callback, closeControl and defaultControl, sit beside standard ones
            // like text, maxLength or geometry.
            const std::string name = Text(attrs.value("name"));
            panel.objects[open.back()].properties[name] = ReadValue(xml);
        } else if (xml.name() == u"addaction" && !open.empty()) {
            // Entries are kept in document order with duplicates, so the menu test can compare the
            // exact sequence a menu bar or menu lists.
            panel.objects[open.back()].actions.push_back(Text(attrs.value("name")));
        } else if (xml.name() == u"customwidget") {
            std::map<std::string, std::string> fields;
            while (xml.readNextStartElement()) fields[Text(xml.name())] = xml.readElementText().toStdString();
            // A missing class, extends or header child reads as an empty string through
            // operator[], rather than failing.
            panel.customWidgets[fields["class"]] = {fields["extends"], fields["header"]};
        }
    }
    // Both conditions are needed. A well-formed file with no widget gives read false, and so does
    // one that broke partway even though it already filled some objects.
    panel.read = !xml.hasError() && !panel.topName.empty();
    return panel;
}

// Maps each panel's name to its file path relative to PANELS_DIR. The key must also be the file's
// root widget name, as the first test checks. As a std::map it iterates in key order, not table
// order.
const std::map<std::string, std::string>& PanelPaths() {
    static const std::map<std::string, std::string> paths = {
        {"KRV_863", "EB-947/KRV_863.ui"},           {"BatteryLow", "Roreru-863A/BatteryLow.ui"},
        {"ShutDown_1", "Roreru-863A/ShutDown_1.ui"}, {"PASSW", "Roreru-863A/PASSW.ui"},
        {"MAILPANEL", "Roreru-863A/MAILPANEL.ui"},   {"PANEL", "LogoTavon-863A/PANEL.ui"},
        {"PANEL_2", "LogoTavon-863A/PANEL_2.ui"},    {"SLIDER", "Roreru-863A/SLIDER.ui"},
        {"STATUS", "Roreru-863A/STATUS.ui"},         {"FIRMINFO", "Roreru-863A/FIRMINFO.ui"},
        {"PSAVE", "Roreru-863A/PSAVE.ui"},           {"ABOUTMAIN", "LogoTavon-863A/ABOUTMAIN.ui"},
        {"SERIES863", "Roreru-863A/SERIES863.ui"},   {"PANEL_4", "Roreru-863A/PANEL_4.ui"},
        {"PNOTES", "SETUP/PNOTES.ui"},
        {"GUISETUP", "Roreru-863A/GUISETUP.ui"},     {"NEWPASSW", "Roreru-863A/NEWPASSW.ui"},
        {"FLEETSP", "Roreru-863A/FLEETSP.ui"},       {"LEARN", "Roreru-863A/LEARN.ui"},
        {"SETEMAIL", "SETUP/SETEMAIL.ui"},           {"MESSAG", "SETUP/MESSAG.ui"},
        {"MAIL", "SETUP/MAIL.ui"},
        {"LODR", "LogoTavon-863A/LODR.ui"},
        {"DIAG_PANEL", "Roreru-863A/DIAG_PANEL.ui"}, {"QUESTION", "Roreru-863A/QUESTION.ui"},
    };
    // Returns a reference to a function-local static, built on first call and valid for the rest
    // of the run.
    return paths;
}

// Parses every file in PanelPaths on the first call, then serves all later lookups from the cache.
// Every test therefore sees the same parsed data, and a missing file costs one read flag, not a
// crash.
const PanelFile& Panel(const std::string& name) {
    // A static initialized by an immediately called lambda runs exactly once, and C++ makes that
    // initialization thread-safe.
    static const std::map<std::string, PanelFile> files = [] {
        std::map<std::string, PanelFile> all;
        for (const auto& [panel, path] : PanelPaths())
            all[panel] = Parse(QStringLiteral(PANELS_DIR "/") + QString::fromStdString(path));
        return all;
    }();
    // at throws std::out_of_range for a panel name not in PanelPaths, instead of inserting an
    // empty entry.
    return files.at(name);
}

// The property of a control, or "<missing>".
std::string Property(const std::string& panel, const std::string& object, const std::string& property) {
    // An unknown panel throws through Panel. An unknown object or property only yields
    // "<missing>", which several cases expect in order to assert that a property is absent.
    const auto& objects = Panel(panel).objects;
    const auto it = objects.find(object);
    if (it == objects.end()) return "<missing>";
    const auto p = it->second.properties.find(property);
    // A property that exists but has no value element yields "", so "" and "<missing>" tell an
    // empty property from an absent one.
    return p == it->second.properties.end() ? "<missing>" : p->second;
}

// Expected on two panels' notice labels. The \n are real line breaks, compared against the text
// exactly as the XML reader returns it.
constexpr const char* kNotice = "No USB Detected\nVerify USB Cable Connected.\nand device is powered on";

// For each of the 25 panels in PanelPaths, this checks the root widget's name and class, the exact
// window title including padding spaces, the fixed size where one is given, and that no name
// repeats.
TEST(PanelFilesTest, EachFileHoldsItsPanelWithTitleAndSize) {
    struct Case {
        const char* panel;
        const char* cls;
        const char* title;
        const char* size;  // "w,h" where it is fixed, else empty
    };
    const Case cases[] = {
        {"KRV_863", "QWidget", "Roreru 947", "581,240"},
        {"BatteryLow", "QWidget", "Battery Low", "334,235"},
        {"ShutDown_1", "QWidget", "Shutdown", "314,228"},
        {"PASSW", "QWidget", "Password Request", ""},
        {"MAILPANEL", "QWidget", "Mail Panel", ""},
        {"PANEL", "QMainWindow", "Advanced Functions", ""},
        {"PANEL_2", "QWidget", "Event Handler", "874,474"},
        {"SLIDER", "QWidget", "Reading Events", ""},
        {"STATUS", "QWidget", "Device Status", ""},
        {"FIRMINFO", "QWidget", "Cal. Factor", ""},
        {"PSAVE", "QWidget", "Power Saver Mode", ""},
        {"ABOUTMAIN", "QWidget", "    Roreru-863    ", ""},
        {"SERIES863", "QWidget", "Roreru 947 Setup", "480,340"},
        {"PANEL_4", "QWidget", "Maintenance Screen", "480,420"},
        {"PNOTES", "QWidget", "Notes Info", "460,150"},
        {"GUISETUP", "QWidget", "GUI Setup", ""},
        {"NEWPASSW", "QWidget", "Password Request", "420,160"},
        {"FLEETSP", "QWidget", "Cart Setup", ""},
        {"LEARN", "QWidget", "Cart Management Info...", ""},
        {"SETEMAIL", "QWidget", "Email Setup", ""},
        {"MESSAG", "QWidget", "Setup Message Strings", ""},
        {"MAIL", "QWidget", "Test Mail", ""},
        {"LODR", "QWidget", "Boot Loader", ""},
        {"DIAG_PANEL", "QWidget", "Diagnostics", ""},
        {"QUESTION", "QWidget", "Anwser the Question", ""},
    };
    for (const Case& c : cases) {
        // Tags every failure in the loop with the panel name, since otherwise all the cases'
        // failures look alike.
        SCOPED_TRACE(c.panel);
        const PanelFile& file = Panel(c.panel);
        // ASSERT ends the whole test at the first unreadable file, instead of comparing the empty
        // defaults of a failed parse.
        ASSERT_TRUE(file.read);
        EXPECT_EQ(file.topName, c.panel);
        EXPECT_EQ(file.topClass, c.cls);
        // The title comes from the root object's windowTitle property. A root without one yields
        // "<missing>" and fails the comparison.
        EXPECT_EQ(Property(c.panel, c.panel, "windowTitle"), c.title);
        // An empty size skips the check. Otherwise ReadValue's x,y,w,h form means, for example,
        // "581,240" is checked as "0,0,581,240", which also pins the root's origin to 0,0.
        if (*c.size != '\0') {
            EXPECT_EQ(Property(c.panel, c.panel, "geometry"), std::string("0,0,") + c.size);
        }
        // A repeated name would merge two controls into one entry of objects, so this keeps every
        // name the program looks up unambiguous.
        EXPECT_EQ(file.duplicates, std::vector<std::string>{});
    }
}

// Reads the program's header named by PANELS_HEADER and takes every double-quoted identifier as a
// control name. It then checks that each name carrying a known panel prefix exists in that panel's
// file.
TEST(PanelFilesTest, EveryControlNameOfTheProgramIsInItsPanel) {
    QFile header(PANELS_HEADER);
    // Without the header there is nothing to check, so the test stops here rather than passing on
    // an empty list.
    ASSERT_TRUE(header.open(QIODevice::ReadOnly));
    const QString source = QString::fromUtf8(header.readAll());
    std::vector<std::string> names;
    // Captures a letter followed by letters, digits or underscores between double quotes. For
    // example, "PANEL_2_TABLE" yields PANEL_2_TABLE, while strings with spaces or punctuation,
    // such as a window title, are not matched.
    const QRegularExpression quoted(QStringLiteral("\"([A-Za-z][A-Za-z0-9_]*)\""));
    // globalMatch walks every non-overlapping match in file order, so a name quoted several times
    // is checked several times.
    for (auto it = quoted.globalMatch(source); it.hasNext();) names.push_back(it.next().captured(1).toStdString());

    // The first prefix that fits: PANEL_2's before the technician panel's.
    const std::pair<const char*, const char*> prefixes[] = {
        {"PANEL_4_", "PANEL_4"},       {"SERIES863_", "SERIES863"},
        {"KRV_863_", "KRV_863"},       {"PANEL_2_", "PANEL_2"},       {"PANEL_", "PANEL"}, {"SYSTEM_", "PANEL"},
        {"BatteryLow_", "BatteryLow"}, {"ShutDown_1_", "ShutDown_1"}, {"PASSW_", "PASSW"}, {"SLIDER_", "SLIDER"},
        {"STATUS_", "STATUS"},         {"FIRMINFO_", "FIRMINFO"},     {"PSAVE_", "PSAVE"}, {"ABOUTMAIN_", "ABOUTMAIN"},
        {"PNOTES_", "PNOTES"},         {"GUISETUP_", "GUISETUP"},     {"NEWPASSW_", "NEWPASSW"},
        {"FLEETSP_", "FLEETSP"},       {"LEARN_", "LEARN"},
        {"SETEMAIL_", "SETEMAIL"},     {"MESSAG_", "MESSAG"},         {"MAIL_", "MAIL"},
        {"LODR_", "LODR"},
        {"DIAG_PANEL_", "DIAG_PANEL"}, {"QUESTION_", "QUESTION"},
    };
    // Counts names that matched a prefix, whether or not they were found, so the floor below shows
    // the matching itself worked.
    int checked = 0;
    for (const std::string& name : names) {
        // Bare panel names name a file's root widget, which the first test checks, and they would
        // otherwise fall under a shorter prefix such as "PANEL_".
        if (PanelPaths().count(name) != 0) continue;  // a panel's own name
        // The first fitting prefix wins and the loop breaks. For example, "PANEL_4_LED" fits both
        // "PANEL_4_" and "PANEL_", and goes to PANEL_4 because that entry comes first. Names
        // fitting no prefix, such as "labelStored", are ignored.
        for (const auto& [prefix, panel] : prefixes) {
            if (!name.starts_with(prefix)) continue;
            // objects is a std::map, so count is 0 or 1. The check is for presence, and the
            // streamed text names the panel that lacks it.
            EXPECT_EQ(Panel(panel).objects.count(name), 1U) << name << " missing in " << panel;
            ++checked;
            break;
        }
    }
    EXPECT_GT(checked, 100);  // the header was read and its names found
}

// Pins one property per row to an exact string. The strings are as ReadValue gives them: bools as
// "true" or "false", numbers in decimal, enums by their full qualified name.
TEST(PanelFilesTest, TextsCallbacksAndStartStatesAreThoseTheProgramUses) {
    struct Case {
        const char* panel;
        const char* object;
        const char* property;
        const char* value;
    };
    // A row expecting "<missing>" requires the property to be absent, for example no closeControl
    // on PNOTES and no callback on SERIES863_VALUE. The final rows read the title property of the
    // menus named SYSTEM_*, which sit in PANEL.
    const Case cases[] = {
        {"KRV_863", "KRV_863", "callback", "exit_Callback"},
        {"KRV_863", "KRV_863_TEXTMSG_28", "text", kNotice},
        {"KRV_863", "KRV_863_TEXTMSG_14", "text", "Time to full charge"},
        {"KRV_863", "KRV_863_TIMEMETER_MSG", "text", "00:00"},
        {"KRV_863", "KRV_863_COMMANDBUTTON", "text", "__ADVANCED"},
        {"KRV_863", "KRV_863_COMMANDBUTTON", "callback", "TechCallback"},
        {"KRV_863", "KRV_863_COMMANDBUTTON_2", "text", "__EXIT"},
        {"KRV_863", "KRV_863_COMMANDBUTTON_2", "callback", "HrdCanCallback"},

        {"BatteryLow", "BatteryLow_TEXTMSG_2", "text", "WARNING"},
        {"BatteryLow", "BatteryLow_TEXTMSG_3", "text", "\"LOW BATTERY\""},
        {"BatteryLow", "BatteryLow_TEXTMSG", "text", "Please plug the Unit \ninto AC Wall outlet"},
        {"BatteryLow", "BatteryLow_COMMANDBUTTON", "text", "__OK"},
        {"BatteryLow", "BatteryLow_COMMANDBUTTON", "callback", "BatteryLow_Callback"},
        {"BatteryLow", "BatteryLow", "closeControl", "BatteryLow_COMMANDBUTTON"},

        {"ShutDown_1", "ShutDown_1_TEXTMSG_2", "text", "WARNING"},
        {"ShutDown_1", "ShutDown_1_TEXTMSG_3", "text", "Shut down in"},
        {"ShutDown_1", "ShutDown_1_TIME_STR", "text", "10:00 min."},
        {"ShutDown_1", "ShutDown_1_TEXTMSG", "text", "   To Turn off Alarm\n Press Alarm Off Button"},
        {"ShutDown_1", "ShutDown_1_COMMANDBUTTON", "text", "__OK"},
        {"ShutDown_1", "ShutDown_1_COMMANDBUTTON", "callback", "Exit_Shutdown_Callback"},
        {"ShutDown_1", "ShutDown_1_COMMANDBUTTON_2", "text", "Alarm Off"},
        {"ShutDown_1", "ShutDown_1_COMMANDBUTTON_2", "callback", "AlarmOff_Callback"},
        {"ShutDown_1", "ShutDown_1", "closeControl", "ShutDown_1_COMMANDBUTTON"},
        {"ShutDown_1", "ShutDown_1", "defaultControl", "ShutDown_1_COMMANDBUTTON"},

        {"PASSW", "PASSW_TEXTMSG", "text", "Please enter your Password,\nthen press ENTER to continue...."},
        {"PASSW", "PASSW_LABEL", "text", "Password:"},
        {"PASSW", "PASSW_PASSWORD", "maxLength", "15"},
        {"PASSW", "PASSW_PASSWORD", "callback", "PasswordCallback"},
        {"PASSW", "PASSW_LEARNMORE", "text", "Learn More..."},
        {"PASSW", "PASSW_LEARNMORE", "callback", "LearnMoreCallback"},
        {"PASSW", "PASSW_LEARNMORE", "visible", "false"},
        {"PASSW", "PASSW", "callback", "PasswordPanelCallback"},

        {"PANEL", "PANEL_TEXTMSG", "text", kNotice},
        {"PANEL", "PANEL_TEXTMSG_4", "text", "Time to ---"},
        {"PANEL", "PANEL_TIMEMETER_MSG", "text", "00:00 "},
        {"PANEL", "PANEL_POWMET_MSG", "text", "0.0"},
        {"PANEL", "PANEL_VOLTMETER_MSG", "text", "0.0"},
        {"PANEL", "PANEL_AMPMETER_MSG", "text", "0.0"},
        {"PANEL", "PANEL_TEXTMSG_2", "text", "     "},
        {"PANEL", "PANEL_TEXTMSG_55", "text", "Battery Type"},
        {"PANEL", "PANEL_TEXTMSG_55", "visible", "false"},
        {"PANEL", "PANEL_BWEAR", "visible", "false"},
        {"PANEL", "PANEL_RINGMETER", "maximum", "16"},
        {"PANEL", "PANEL_COMMANDBUTTON", "text", "__Exit  "},
        {"PANEL", "PANEL_COMMANDBUTTON", "callback", "DiagExitCallback"},
        {"PANEL", "PANEL_TOGGLEBUTTON", "callback", "Event_Callback"},
        {"PANEL", "PANEL_TOGGLEBUTTON_2", "callback", "Maintenance_Callback"},
        {"PANEL", "PANEL_TOGGLEBUTTON_6", "callback", "CheckBox6_Callback"},
        {"PANEL", "PANEL_TOGGLEBUTTON_7", "callback", "CheckBox7_Callback"},
        {"PANEL", "PANEL_BUZZTEST", "callback", "Buzz_Test_Callback"},
        {"PANEL", "PANEL_FANTEST", "callback", "FAN_Test_Callback"},
        {"PANEL", "PANEL_LEDTEST", "callback", "LED_Test_Callback"},
        {"PANEL", "PANEL_TOGGLEBUTTON_52", "callback", "Logger_Callback"},
        {"PANEL", "PANEL_TOGGLEBUTTON_52", "checkable", "true"},

        {"PANEL_2", "PANEL_2", "closeControl", "PANEL_2_COMMANDBUTTON"},
        {"PANEL_2", "PANEL_2_UPLOAD", "text", "Read Unit Events"},
        {"PANEL_2", "PANEL_2_UPLOAD", "callback", "ClearEvent_Callback"},
        {"PANEL_2", "PANEL_2_VIEW", "text", "View Unit Events"},
        {"PANEL_2", "PANEL_2_VIEW", "callback", "ReadDisplay_Callback"},
        {"PANEL_2", "PANEL_2_COMMANDBUTTON", "text", " Exit  "},
        {"PANEL_2", "PANEL_2_COMMANDBUTTON", "callback", "Exit_Callback"},
        {"PANEL_2", "PANEL_2_TABLE", "editTriggers", "QAbstractItemView::NoEditTriggers"},

        {"SLIDER", "SLIDER", "closeControl", "SLIDER_COMMANDBUTTON"},
        {"SLIDER", "SLIDER_TEXTMSG", "text", "Please wait while the data \nis being downloading."},
        {"SLIDER", "SLIDER_EVENTNUM", "minimum", "0"},
        {"SLIDER", "SLIDER_EVENTNUM", "maximum", "2016"},
        {"SLIDER", "SLIDER_EVENTNUM", "value", "0"},
        {"SLIDER", "SLIDER_COMMANDBUTTON", "text", "__EXIT"},
        {"SLIDER", "SLIDER_COMMANDBUTTON", "callback", "ExitSlideCallback"},

        {"STATUS", "STATUS", "closeControl", "STATUS_COMMANDBUTTON"},
        {"STATUS", "STATUS_COMMANDBUTTON", "text", "__Exit  "},
        {"STATUS", "STATUS_COMMANDBUTTON", "callback", "StatusExitCallback"},
        {"STATUS", "STATUS_TEXTMSG", "text", "Activate Distribution\nChannels"},
        {"STATUS", "labelOnBattery", "text", "On Battery"},
        {"STATUS", "labelBatteryLow", "text", "Battery Low"},
        {"STATUS", "labelCharging", "text", "Charging Battery"},
        {"STATUS", "labelRecovery", "text", "Recovery"},
        {"STATUS", "labelBadBattery", "text", "Bad Battery"},
        {"STATUS", "labelOverTemp", "text", "Over temp."},
        {"STATUS", "labelOverload", "text", "Overload Error"},
        {"STATUS", "labelBuzzerDisabled", "text", "Buzzer Disabled"},
        {"STATUS", "labelMaintenanceDue", "text", "Maintenance Due"},
        {"STATUS", "labelBatteryType", "text", "Battery Type"},

        {"FIRMINFO", "FIRMINFO", "closeControl", "FIRMINFO_EXITBUT"},
        {"FIRMINFO", "FIRMINFO_RETRIVE", "text", "__Retrieve\nFactor"},
        {"FIRMINFO", "FIRMINFO_RETRIVE", "callback", "Update_Callback"},
        {"FIRMINFO", "FIRMINFO_UPDATE", "text", "__Update \nFactor"},
        {"FIRMINFO", "FIRMINFO_UPDATE", "callback", "Update_Callback"},
        {"FIRMINFO", "FIRMINFO_EXITBUT", "text", "Exit"},
        {"FIRMINFO", "FIRMINFO_EXITBUT", "callback", "FirmExit_Callback"},
        {"FIRMINFO", "FIRMINFO_TEXTMSG", "text",
         "Voltage Calibration Factor.\nDefault value is 1000\nMax = 1200.\nMin = 800."},
        {"FIRMINFO", "FIRMINFO_FATSET", "minimum", "800"},
        {"FIRMINFO", "FIRMINFO_FATSET", "maximum", "1200"},
        {"FIRMINFO", "FIRMINFO_FATSET", "value", "1000"},
        {"FIRMINFO", "FIRMINFO_FACTOR", "readOnly", "true"},
        {"FIRMINFO", "labelNew", "text", "New Factor"},
        {"FIRMINFO", "labelStored", "text", "Stored Voltage Factor"},

        {"PSAVE", "PSAVE", "closeControl", "PSAVE_EXITBUT"},
        {"PSAVE", "PSAVE_RETRIVE", "text", "__Retrieve\nValue"},
        {"PSAVE", "PSAVE_UPDATE", "text", "__Update \nValue"},
        {"PSAVE", "PSAVE_EXITBUT", "text", "Exit"},
        {"PSAVE", "PSAVE_RETRIVE", "callback", "Psave_Callback"},
        {"PSAVE", "PSAVE_UPDATE", "callback", "Psave_Callback"},
        {"PSAVE", "PSAVE_EXITBUT", "callback", "Psave_Callback"},
        {"PSAVE", "PSAVE_TEXTMSG", "text",
         "Power Saver Mode\nDefault value is 180 minutes (3 hours)\nMax = 255 minutes.\nMin =  1 minutes.\n"
         "Value of 0 = OFF"},
        {"PSAVE", "PSAVE_FATSET", "minimum", "0"},
        {"PSAVE", "PSAVE_FATSET", "maximum", "255"},
        {"PSAVE", "PSAVE_FATSET", "value", "180"},
        {"PSAVE", "PSAVE_FACTOR", "readOnly", "true"},
        {"PSAVE", "labelNew", "text", "New Value"},
        {"PSAVE", "labelStored", "text", "Stored Value"},

        {"ABOUTMAIN", "ABOUTMAIN", "closeControl", "ABOUTMAIN_ABOUT"},
        {"ABOUTMAIN", "ABOUTMAIN_ABOUT", "text", "__OK"},
        {"ABOUTMAIN", "ABOUTMAIN_ABOUT", "callback", "AboutExCallback"},
        {"ABOUTMAIN", "ABOUTMAIN_TEXTMSG", "text", "Roreru-947 "},

        {"SERIES863", "SERIES863", "closeControl", "SERIES863_COMMANDBUTTON"},
        {"SERIES863", "SERIES863_TEXTMSG", "text", "Controller Setup"},
        {"SERIES863", "SERIES863_RING", "callback", "SetBatCallback"},
        {"SERIES863", "SERIES863_DATE", "callback", "TexEnterCallback"},
        {"SERIES863", "SERIES863_TYPE", "callback", "TexEnterCallback"},
        {"SERIES863", "SERIES863_CART", "callback", "TexEnterCallback"},
        {"SERIES863", "SERIES863_RING_2", "callback", "Main_Callback"},
        {"SERIES863", "SERIES863_VALUE", "callback", "<missing>"},
        {"SERIES863", "SERIES863_UPDATE", "text", "Set && Send"},  // "&&" shows one ampersand
        {"SERIES863", "SERIES863_UPDATE", "callback", "SendInitBattery_Callback"},
        {"SERIES863", "SERIES863_COMMANDBUTTON", "text", "__Exit"},
        {"SERIES863", "SERIES863_COMMANDBUTTON", "callback", "RemoteExit_Callback"},

        {"PANEL_4", "PANEL_4", "closeControl", "PANEL_4_COMMANDBUTTON"},
        {"PANEL_4", "PANEL_4_TEXTMSG", "text", "Maintenance Schedule"},
        {"PANEL_4", "PANEL_4_TEXTMSG_8", "text", "(Weeks)"},
        {"PANEL_4", "PANEL_4_MAINT_SOH_LABLE", "text", "State of Health  (SOH)"},
        {"PANEL_4", "PANEL_4_MAINT_SOH_LABLE", "visible", "false"},
        {"PANEL_4", "PANEL_4_BWEAR", "visible", "false"},
        {"PANEL_4", "PANEL_4_EVENTNUM", "readOnly", "true"},
        {"PANEL_4", "PANEL_4_LED", "text", "Send Goto Sleep"},
        {"PANEL_4", "PANEL_4_LED", "checkable", "true"},
        {"PANEL_4", "PANEL_4_LED", "callback", "SendGotoSleepMessager"},
        {"PANEL_4", "PANEL_4_COMMANDBUTTON", "text", "Exit"},
        {"PANEL_4", "PANEL_4_COMMANDBUTTON", "callback", "Main_Exit_Callback"},

        {"PNOTES", "PNOTES", "closeControl", "<missing>"},
        {"PNOTES", "PNOTES_TEXTMSG", "text", "Input Notes, 80 Characters Max."},
        {"PNOTES", "PNOTES_STRING", "maxLength", "80"},
        {"PNOTES", "PNOTES_OK", "text", "__Continue"},
        {"PNOTES", "PNOTES_OK", "callback", "OKCallback"},

        {"GUISETUP", "GUISETUP", "closeControl", "GUISETUP_COMMANDBUTTON"},
        {"GUISETUP", "GUISETUP_COMMANDBUTTON", "text", "__Exit  "},
        {"GUISETUP", "GUISETUP_COMMANDBUTTON", "callback", "SetupExitCallback"},
        {"GUISETUP", "GUISETUP_CELCIUS", "text", " °C (Celcius)"},
        {"GUISETUP", "GUISETUP_CELCIUS", "callback", "DegCallback"},
        {"GUISETUP", "GUISETUP_FAHRENHEIT", "text", " °F (Fahrenheit)"},
        {"GUISETUP", "GUISETUP_FAHRENHEIT", "callback", "DegCallback"},
        {"GUISETUP", "GUISETUP_TEXTMSG_16", "text", "Display Temp. In"},
        {"GUISETUP", "GUISETUP_EMAIL", "callback", "EmailUseCallback"},
        {"GUISETUP", "GUISETUP_TEXTMSG_8", "text", "Enable/Disable Email Elerts"},
        {"GUISETUP", "GUISETUP_NURSE", "text", "Use Default  Nurse Screen"},
        {"GUISETUP", "GUISETUP_NURSE", "callback", "GuageCallback"},
        {"GUISETUP", "GUISETUP_SELGUAGE", "text", " Select __Fuel Guage"},
        {"GUISETUP", "GUISETUP_SELGUAGE", "callback", "SelGuageCallback"},
        {"GUISETUP", "GUISETUP_GUAGENAME", "text", "Default "},
        {"GUISETUP", "GUISETUP_GUAGENAME", "maxLength", "80"},
        {"GUISETUP", "GUISETUP_SETPASS", "text", "Setup __Password"},
        {"GUISETUP", "GUISETUP_SETPASS", "callback", "SetPassCallback"},
        {"GUISETUP", "GUISETUP_TEXTMSG_6", "text", "GUI Setup"},

        {"DIAG_PANEL", "DIAG_PANEL", "closeControl", "DIAG_PANEL_COMMANDBUTTON"},
        {"DIAG_PANEL", "DIAG_PANEL_COMMANDBUTTON_2", "text", "Run Diagnostics"},
        {"DIAG_PANEL", "DIAG_PANEL_COMMANDBUTTON_2", "callback", "AutoTest_CALLBACK"},
        {"DIAG_PANEL", "DIAG_PANEL_COMMANDBUTTON", "text", "   EXIT   "},
        {"DIAG_PANEL", "DIAG_PANEL_COMMANDBUTTON", "callback", "Exit_Calback"},
        {"DIAG_PANEL", "DIAG_PANEL_DIAG_BOX", "readOnly", "true"},
        {"DIAG_PANEL", "labelBadge", "text", "Enter user \nbadge number"},
        {"DIAG_PANEL", "labelSerial", "text", "Enter Serial\n Number"},
        {"DIAG_PANEL", "labelSeries", "text", "Roreru Type"},
        {"DIAG_PANEL", "DIAG_PANEL_BADGENUM", "maxLength", "15"},
        {"QUESTION", "QUESTION_COMMANDBUTTON", "text", " YES"},
        {"QUESTION", "QUESTION_COMMANDBUTTON", "callback", "Yes_Callback"},
        {"QUESTION", "QUESTION_COMMANDBUTTON_2", "text", " NO"},
        {"QUESTION", "QUESTION_COMMANDBUTTON_2", "callback", "NO_Callback"},

        {"NEWPASSW", "NEWPASSW", "closeControl", "NEWPASSW_CANCEL"},
        {"NEWPASSW", "NEWPASSW_TEXTMSG", "text", "Please Enter the Password\n(15) characters max..."},
        {"NEWPASSW", "NEWPASSW_PASSWORD", "maxLength", "15"},
        {"NEWPASSW", "NEWPASSW_PASSWORD", "echoMode", "QLineEdit::Password"},
        {"NEWPASSW", "NEWPASSW_PASSWORD", "callback", "<missing>"},
        {"NEWPASSW", "NEWPASSW_SAVE", "text", "__Save"},
        {"NEWPASSW", "NEWPASSW_SAVE", "callback", "SavePassword"},
        {"NEWPASSW", "NEWPASSW_SAVE", "geometry", "100,114,80,30"},
        {"NEWPASSW", "NEWPASSW_CANCEL", "text", "__Cancel"},
        {"NEWPASSW", "NEWPASSW_CANCEL", "callback", "CancelPassword"},
        {"NEWPASSW", "NEWPASSW_CANCEL", "geometry", "250,114,80,30"},

        {"SETEMAIL", "SETEMAIL", "closeControl", "SETEMAIL_EXIT"},
        {"SETEMAIL", "SETEMAIL_PASSWORD", "text", "Password"},
        {"SETEMAIL", "SETEMAIL_PASSWORD", "callback", "PasswCallback"},
        {"SETEMAIL", "SETEMAIL_IPADDRESS", "text", "IP __Address"},
        {"SETEMAIL", "SETEMAIL_IPADDRESS", "callback", "IPAddrCallback"},
        {"SETEMAIL", "SETEMAIL_RECIPIENTS", "text", "__Recipients Email"},
        {"SETEMAIL", "SETEMAIL_RECIPIENTS", "callback", "SenfInfoCallback"},
        {"SETEMAIL", "SETEMAIL_SENDER", "text", "Senders __Email"},
        {"SETEMAIL", "SETEMAIL_SENDER", "callback", "RecInfoCallback"},
        {"SETEMAIL", "SETEMAIL_SUBJECT", "text", "__Subject "},
        {"SETEMAIL", "SETEMAIL_SUBJECT", "callback", "SublecCallback"},
        {"SETEMAIL", "SETEMAIL_MESSAGES", "text", "__Message Options"},
        {"SETEMAIL", "SETEMAIL_MESSAGES", "callback", "MesgCallback"},
        {"SETEMAIL", "SETEMAIL_TEXTMSG", "text", "Email Setup "},
        {"SETEMAIL", "SETEMAIL_EXIT", "text", "__Exit  "},
        {"SETEMAIL", "SETEMAIL_EXIT", "callback", "SetupExitCallback"},

        {"MESSAG", "MESSAG", "closeControl", "MESSAG_EXIT"},
        {"MESSAG", "MESSAG_AUTOSHUT", "text", "Auto Shutdown Mode Activated"},
        {"MESSAG", "MESSAG_RECOVERY", "text", "Recovery Mode Activated"},
        {"MESSAG", "MESSAG_HIGHTEMP", "text", "High Temperature"},
        {"MESSAG", "MESSAG_OVERLOAD", "text", "Overload Condition"},
        {"MESSAG", "MESSAG_CYCLE", "text", "Cycle Timeout"},
        {"MESSAG", "MESSAG_MAINT", "text", "Battery Maintenance Due"},
        {"MESSAG", "MESSAG_BADBATTERY", "text", "Detect Bad Battery"},
        {"MESSAG", "MESSAG_BATWARNING", "text", "Battery Warning"},
        {"MESSAG", "labelMailStr1", "text", "Message 1 (80 Char.) Optional"},
        {"MESSAG", "labelMailStr2", "text", "Message 2  (80 Char.) Optional"},
        {"MESSAG", "MESSAG_MAILSTR1", "maxLength", "80"},
        {"MESSAG", "MESSAG_MAILSTR2", "maxLength", "80"},
        {"MESSAG", "MESSAG_SAVE", "text", "__Save"},
        {"MESSAG", "MESSAG_SAVE", "enabled", "false"},
        {"MESSAG", "MESSAG_SAVE", "callback", "MsegSaveCallback"},
        {"MESSAG", "MESSAG_EXIT", "text", "__Exit  "},
        {"MESSAG", "MESSAG_EXIT", "callback", "MesgExitCallback"},

        {"MAIL", "MAIL", "closeControl", "MAIL_EXIT"},
        {"MAIL", "labelServer", "text", "Server ID."},
        {"MAIL", "MAIL_SERVER", "maxLength", "79"},  // the whole IPAddress setting
        {"MAIL", "labelTo", "text", "To:"},
        {"MAIL", "MAIL_TO", "maxLength", "256"},
        {"MAIL", "labelFrom", "text", "From:"},
        {"MAIL", "MAIL_FROM", "maxLength", "256"},
        {"MAIL", "labelSubject", "text", "Subject:"},
        {"MAIL", "MAIL_SUBJECT", "maxLength", "256"},
        {"MAIL", "MAIL_INDIVIDUAL", "text", "Send Messages as individual emails."},
        {"MAIL", "MAIL_INDIVIDUAL", "checked", "false"},
        {"MAIL", "labelMessage", "text", "Message:"},
        {"MAIL", "MAIL_SEND", "text", "__Send Test Email"},
        {"MAIL", "MAIL_SEND", "callback", "SendMailCallback"},
        {"MAIL", "MAIL_EXIT", "text", "__Exit  "},
        {"MAIL", "MAIL_EXIT", "callback", "MailExitCallback"},

        {"FLEETSP", "FLEETSP", "closeControl", "FLEETSP_EXIT"},
        {"FLEETSP", "FLEETSP_TEXTMSG", "text", "Wendrel\nSetup "},
        {"FLEETSP", "FLEETSP_APPLY", "text", "__Apply"},
        {"FLEETSP", "FLEETSP_APPLY", "callback", "FtSetupExitCallback"},
        {"FLEETSP", "FLEETSP_EXIT", "text", "__Exit  "},
        {"FLEETSP", "FLEETSP_EXIT", "callback", "FtSetupExitCallback"},
        {"FLEETSP", "FLEETSP_FLEETSEL", "text", "Cart Option On/Off"},
        {"FLEETSP", "FLEETSP_FLEETSEL", "callback", "FleetSelCallback"},
        {"FLEETSP", "FLEETSP_TIMEINTE", "callback", "TimeInteCallback"},
        {"FLEETSP", "labelTimeInterval", "text", "Time Interval"},
        {"FLEETSP", "FLEETSP_URL", "maxLength", "40"},
        {"FLEETSP", "FLEETSP_URL", "callback", "<missing>"},
        {"FLEETSP", "FLEETSP_LOCATION", "maxLength", "29"},
        {"FLEETSP", "FLEETSP_LOCATION", "callback", "<missing>"},
        {"FLEETSP", "labelLocation", "text", "Unit Location"},
        {"FLEETSP", "FLEETSP_TEXTMSG_2", "text", "URL "},
        {"FLEETSP", "FLEETSP_TEXTMSG_3", "text", "Example;  http://192.168.1.100"},
        {"FLEETSP", "FLEETSP_PINGURL", "text", "__Ping URL Address"},
        {"FLEETSP", "FLEETSP_PINGURL", "callback", "PingURLCallback"},

        {"LEARN", "LEARN", "closeControl", "LEARN_COMMANDBUTTON"},
        {"LEARN", "LEARN_COMMANDBUTTON", "text", "__Exit  "},
        {"LEARN", "LEARN_COMMANDBUTTON", "callback", "CartExitCallback"},
        {"LEARN", "LEARN_TEXTMSG_2", "text", "Cart Network Management Software"},
        {"LEARN", "LEARN_TEXTMSG", "text",
         "This product provides the ability \nfor central management of mobile \ncart assets through the use of our \n"
         "Cart Network Management Software. \n\nThis provides a view of all active \nmobile carts with their current "
         "status \nregarding a variety of parameters \nusing both summary and detailed formats.\nIt provides a "
         "flexible interface using \nintuitive controls with password controlled \naccess by single or multiple "
         "users.\n\nPlease contact your Mobile Cart \nsalesperson for further information."},

        {"LODR", "LODR", "closeControl", "LODR_COMMANDBUTTON_7"},
        {"LODR", "labelTextbox", "text", "Logging Information:"},
        {"LODR", "LODR_TEXTBOX", "readOnly", "true"},
        {"LODR", "LODR_COMMANDBUTTON_7", "text", "Exit"},
        {"LODR", "LODR_COMMANDBUTTON_7", "callback", "LoaderReturnCallback"},
        {"LODR", "LODR_BOOTH", "text", "Select __Bootloader"},
        {"LODR", "LODR_BOOTH", "callback", "BoothCallback"},
        {"LODR", "LODR_BOOTH", "enabled", "<missing>"},
        {"LODR", "labelBaudRate", "text", "Baud Rate"},
        {"LODR", "LODR_BDRATE", "callback", "BaudCallback"},
        {"LODR", "LODR_BDRATE", "currentIndex", "1"},  // "115200"
        {"LODR", "LODR_BDRATE", "enabled", "<missing>"},
        {"LODR", "LODR_TEXTMSG", "text", "Firmware Version"},
        {"LODR", "LODR_TEXTMSG_12", "text", "Boot Start"},
        {"LODR", "LODR_TEXTMSG_13", "text", "Boot End"},
        {"LODR", "LODR_TEXTMSG_14", "text", "Start Address:"},
        {"LODR", "LODR_TEXTMSG_15", "text", "End Address:"},
        {"LODR", "LODR_EVENTED", "value", "130048"},  // 0x1FC00
        {"LODR", "LODR_EVENTSTR", "value", "65536"},  // 0x10000
        {"LODR", "LODR_FIRMV", "readOnly", "true"},
        {"LODR", "LODR_BOOTST", "readOnly", "true"},
        {"LODR", "LODR_BOOTED", "readOnly", "true"},
        {"LODR", "LODR_APPL", "text", "Select __Application"},
        {"LODR", "LODR_APPL", "callback", "ApplCallback"},
        {"LODR", "LODR_APPL", "enabled", "false"},
        {"LODR", "LODR_PROGFL", "text", "__Program Flash"},
        {"LODR", "LODR_PROGFL", "callback", "ProgFashCallback"},
        {"LODR", "LODR_PROGFL", "enabled", "false"},
        {"LODR", "LODR_FLASH", "text", "__Load Hex File"},
        {"LODR", "LODR_FLASH", "callback", "LoadHex"},
        {"LODR", "LODR_FLASH", "enabled", "false"},
        {"LODR", "LODR_DUMPFL", "text", "Dump Flash"},
        {"LODR", "LODR_DUMPFL", "callback", "Upload_Flash_Callback"},
        {"LODR", "LODR_DUMPFL", "enabled", "false"},
        {"LODR", "LODR_TXTMG", "text", ""},

        {"PANEL", "SYSTEM_FILE", "title", "__File"},
        {"PANEL", "SYSTEM_VIEW", "title", "View"},
        {"PANEL", "SYSTEM_SETUP", "title", "Setup"},
        {"PANEL", "SYSTEM_SETUP_BUZZER", "title", "Buzzer"},
        {"PANEL", "SYSTEM_SETUP_AC", "title", "AC Module"},
        {"PANEL", "SYSTEM_HELP", "title", "__Help"},
    };
    // One EXPECT per row, so every mismatch is reported in a single run. The streamed
    // object.property names the failing row.
    for (const Case& c : cases)
        EXPECT_EQ(Property(c.panel, c.object, c.property), c.value) << c.object << "." << c.property;
}

// Checks the menu tree of PANEL through the ordered addaction lists, then each leaf's class, text
// and callback.
TEST(PanelFilesTest, MenuBarHoldsItsItemsInOrderWithTextsAndCallbacks) {
    const auto& objects = Panel("PANEL").objects;
    // Returns a copy of the menu's addaction list. A missing menu gives an empty list, so it fails
    // the comparison instead of throwing.
    const auto items = [&](const char* menu) {
        const auto it = objects.find(menu);
        return it == objects.end() ? std::vector<std::string>{} : it->second.actions;
    };
    using Names = std::vector<std::string>;
    // The menu bar named SYSTEM lists its four menus. The order must match document order exactly,
    // and any extra entry fails.
    EXPECT_EQ(items("SYSTEM"), (Names{"SYSTEM_FILE", "SYSTEM_VIEW", "SYSTEM_SETUP", "SYSTEM_HELP"}));
    EXPECT_EQ(items("SYSTEM_FILE"), (Names{"SYSTEM_FILE_EXIT", "SYSTEM_FILE_SOFTEXIT"}));
    EXPECT_EQ(items("SYSTEM_VIEW"), (Names{"SYSTEM_VIEW_STATUS"}));
    // Submenus appear among the plain items here, because addaction names both, so BUZZER and AC
    // keep their places in the list.
    EXPECT_EQ(items("SYSTEM_SETUP"),
              (Names{"SYSTEM_SETUP_SETUP", "SYSTEM_SETUP_GUISETUP", "SYSTEM_SETUP_EMAILINFO", "SYSTEM_SETUP_TESTEMAIL",
                     "SYSTEM_SETUP_SLEEP", "SYSTEM_SETUP_BUZZER", "SYSTEM_SETUP_EEPROM", "SYSTEM_SETUP_FLEET",
                     "SYSTEM_SETUP_AC"}));
    EXPECT_EQ(items("SYSTEM_SETUP_BUZZER"), (Names{"SYSTEM_SETUP_BUZZER_ENABLE", "SYSTEM_SETUP_BUZZER_DISABLE"}));
    EXPECT_EQ(items("SYSTEM_SETUP_AC"), (Names{"SYSTEM_SETUP_AC_ENABLE", "SYSTEM_SETUP_AC_DISABLE"}));
    EXPECT_EQ(items("SYSTEM_HELP"), (Names{"SYSTEM_HELP_CONTENTS", "SYSTEM_HELP_ABOUT"}));

    struct Item {
        const char* name;
        const char* text;
        const char* callback;
    };
    // Covers every leaf action of the lists above. The submenus themselves are checked by title in
    // the previous test.
    const Item entries[] = {
        {"SYSTEM_FILE_EXIT", "__Exit Advanced Panel", "ExitCallback"},
        {"SYSTEM_FILE_SOFTEXIT", "__Software Exit", "SoftExitCallback"},
        {"SYSTEM_VIEW_STATUS", "System Status", "SysStatusCallback"},
        {"SYSTEM_SETUP_SETUP", "Roreru 947 Setup", "Ser863SetupCallback"},
        {"SYSTEM_SETUP_GUISETUP", "GUI Setup", "SetInfoCAllback"},
        {"SYSTEM_SETUP_EMAILINFO", "Email Info", "EmailInfoCallback"},
        {"SYSTEM_SETUP_TESTEMAIL", "Test Email", "SetupMailCallback"},
        {"SYSTEM_SETUP_SLEEP", "Activate Sleep Mode", "SetSleepModeCallback"},
        {"SYSTEM_SETUP_BUZZER_ENABLE", "Enable", "EnableCallback"},
        {"SYSTEM_SETUP_BUZZER_DISABLE", "Disable", "DisableCallback"},
        {"SYSTEM_SETUP_EEPROM", "Upload EEPROM Data", "Upload_EEPROM_Callback"},
        {"SYSTEM_SETUP_FLEET", "Wendrel", "KRVFleetCallback"},
        {"SYSTEM_SETUP_AC_ENABLE", "Enable", "ACenabCallback"},
        {"SYSTEM_SETUP_AC_DISABLE", "Disable", "ACdisaCallback"},
        {"SYSTEM_HELP_CONTENTS", "__Contents", "HelpCallback"},
        {"SYSTEM_HELP_ABOUT", "__About", "AboutCallback"},
    };
    for (const Item& item : entries) {
        const auto it = objects.find(item.name);
        // A leaf must come from an <action> element, which Parse records as class QAction. An
        // absent name compares as "<missing>" and fails with a readable value.
        EXPECT_EQ(it == objects.end() ? "<missing>" : it->second.cls, "QAction") << item.name;
        EXPECT_EQ(Property("PANEL", item.name, "text"), item.text) << item.name;
        EXPECT_EQ(Property("PANEL", item.name, "callback"), item.callback) << item.name;
    }
}

// Checks that every instrument control uses its custom class, and that the same file declares that
// class with base QWidget and the shared header.
TEST(PanelFilesTest, InstrumentsAreTheDeclaredCustomWidgets) {
    std::vector<std::pair<std::string, std::string>> expected;  // control, class
    // Thirteen named lamps split between KRV_863 and PANEL. The panel is picked later from the
    // name's prefix.
    for (const char* lamp : {"KRV_863_LED_4", "KRV_863_LED_1", "KRV_863_LED_3", "KRV_863_LED", "KRV_863_BATTERY_LOW",
                             "KRV_863_DEEP_DISCHARGE", "KRV_863_SHUT_DOWN", "PANEL_LED_1", "PANEL_LED_3", "PANEL_LED_4",
                             "PANEL_BATTERY_LOW", "PANEL_DEEP_DISCHARGE", "PANEL_SHUT_DOWN"})
        expected.emplace_back(lamp, "Lamp");
    // Seventeen level lamps, KRV_863_LED_140 to KRV_863_LED_156.
    for (int level = 0; level <= 16; ++level) expected.emplace_back("KRV_863_LED_" + std::to_string(140 + level), "Lamp");
    // PANEL_NUMERICTHERM_1 to PANEL_NUMERICTHERM_4.
    for (int i = 1; i <= 4; ++i) expected.emplace_back("PANEL_NUMERICTHERM_" + std::to_string(i), "Thermometer");
    for (const char* meter : {"PANEL_RINGMETER", "PANEL_NUMERICGAUGE", "PANEL_NUMERICGAUGE_2", "PANEL_NUMERICGAUGE_3"})
        expected.emplace_back(meter, "Meter");
    for (const auto& [name, cls] : expected) {
        // Only names starting with KRV_863 are looked up in KRV_863. All the others in this list
        // belong to PANEL.
        const PanelFile& file = Panel(name.starts_with("KRV_863") ? "KRV_863" : "PANEL");
        const auto it = file.objects.find(name);
        // ASSERT stops at the first absent control, since the class lookups below would have
        // nothing to compare.
        ASSERT_NE(it, file.objects.end()) << name;
        EXPECT_EQ(it->second.cls, cls) << name;
        // Declarations are per file, so a class used in PANEL must be declared in PANEL's own
        // file, even if KRV_863 declares it too.
        const auto custom = file.customWidgets.find(cls);
        ASSERT_NE(custom, file.customWidgets.end()) << cls << " not declared";
        EXPECT_EQ(custom->second, std::make_pair(std::string("QWidget"), std::string("platform/ui/qt_widgets.hpp")));
    }
}

// Pins the class of each control whose kind matters to how the program reads or sets it. The
// grouped comments in the table say what each kind provides.
TEST(PanelFilesTest, ControlsAreOfTheKindsTheLayerDrivesAsTheyNeed) {
    struct Case {
        const char* panel;
        const char* object;
        const char* cls;
    };
    const Case cases[] = {
        {"PANEL_2", "PANEL_2_UPLOAD", "QPushButton"},       {"PANEL_2", "PANEL_2_VIEW", "QPushButton"},
        {"PANEL_2", "PANEL_2_COMMANDBUTTON", "QPushButton"}, {"PANEL_2", "PANEL_2_TABLE", "QTableWidget"},
        {"PANEL_2", "PANEL_2_PICTURE", "QLabel"},
        // A progress bar: display-only, with range, fill colour and value.
        {"SLIDER", "SLIDER_EVENTNUM", "QProgressBar"},      {"SLIDER", "SLIDER_TEXTMSG", "QLabel"},
        {"SLIDER", "SLIDER_COMMANDBUTTON", "QPushButton"},
        // Lamps, and numeric fields that keep to their stated ranges.
        {"STATUS", "STATUS_LED_2", "Lamp"},  {"STATUS", "STATUS_LED_3", "Lamp"},  {"STATUS", "STATUS_LED_4", "Lamp"},
        {"STATUS", "STATUS_LED_5", "Lamp"},  {"STATUS", "STATUS_LED_6", "Lamp"},  {"STATUS", "STATUS_LED_9", "Lamp"},
        {"STATUS", "STATUS_LED_10", "Lamp"}, {"STATUS", "STATUS_LED_12", "Lamp"}, {"STATUS", "STATUS_LED_13", "Lamp"},
        {"FIRMINFO", "FIRMINFO_FATSET", "QSpinBox"}, {"FIRMINFO", "FIRMINFO_FACTOR", "QSpinBox"},
        {"PSAVE", "PSAVE_FATSET", "QSpinBox"},       {"PSAVE", "PSAVE_FACTOR", "QSpinBox"},
        // Rings give their item's position; the usage figure keeps its fraction.
        {"SERIES863", "SERIES863_RING", "QComboBox"},        {"SERIES863", "SERIES863_RING_2", "QComboBox"},
        {"SERIES863", "SERIES863_DATE", "QLineEdit"},        {"SERIES863", "SERIES863_VALUE", "QLineEdit"},
        {"PANEL_4", "PANEL_4_EVENTNUM", "QDoubleSpinBox"},   {"PANEL_4", "PANEL_4_LED", "QPushButton"},
        {"PANEL_4", "PANEL_4_BWEAR", "QLineEdit"},
        // Check boxes give 0 or 1; the gauge name and new password are text fields.
        {"GUISETUP", "GUISETUP_CELCIUS", "QCheckBox"},      {"GUISETUP", "GUISETUP_FAHRENHEIT", "QCheckBox"},
        {"GUISETUP", "GUISETUP_EMAIL", "QCheckBox"},        {"GUISETUP", "GUISETUP_NURSE", "QCheckBox"},
        {"GUISETUP", "GUISETUP_GUAGENAME", "QLineEdit"},    {"NEWPASSW", "NEWPASSW_PASSWORD", "QLineEdit"},
        // The test's output box keeps its text as written; the badge and serial are text fields.
        {"DIAG_PANEL", "DIAG_PANEL_DIAG_BOX", "QPlainTextEdit"}, {"DIAG_PANEL", "DIAG_PANEL_SERIES", "QComboBox"},
        {"DIAG_PANEL", "DIAG_PANEL_BADGENUM", "QLineEdit"},      {"DIAG_PANEL", "DIAG_PANEL_SERIAL_STRING", "QLineEdit"},
        {"QUESTION", "QUESTION_STRING", "QLineEdit"},
        {"MAIL", "MAIL_SERVER", "QLineEdit"},                {"MAIL", "MAIL_INDIVIDUAL", "QCheckBox"},
        {"MAIL", "MAIL_MESSAGE", "QPlainTextEdit"},          {"MESSAG", "MESSAG_MAILSTR1", "QLineEdit"},
        {"FLEETSP", "FLEETSP_TIMEINTE", "QComboBox"},        {"FLEETSP", "FLEETSP_FLEETSEL", "QCheckBox"},
        {"FLEETSP", "FLEETSP_URL", "QLineEdit"},             {"FLEETSP", "FLEETSP_LOCATION", "QLineEdit"},
        {"LODR", "LODR_TEXTBOX", "QPlainTextEdit"},          {"LODR", "LODR_BDRATE", "QComboBox"},
        {"LODR", "LODR_EVENTED", "QSpinBox"},                {"LODR", "LODR_EVENTSTR", "QSpinBox"},
        {"LODR", "LODR_TXTMG", "QLabel"},                    {"LODR", "LODR_FIRMV", "QLineEdit"},
    };
    for (const Case& c : cases) {
        const auto& objects = Panel(c.panel).objects;
        const auto it = objects.find(c.object);
        // An absent control compares as "<missing>", so it fails with that value instead of
        // throwing.
        EXPECT_EQ(it == objects.end() ? "<missing>" : it->second.cls, c.cls) << c.object;
    }
}

// The event table's labels come from its <column> children in file order, as Parse records them.
TEST(PanelFilesTest, EventTableHasItsFourteenColumnsInOrder) {
    const auto& objects = Panel("PANEL_2").objects;
    const auto it = objects.find("PANEL_2_TABLE");
    ASSERT_NE(it, objects.end());
    // The labels must match character for character, including the double space in "Load  Amps"
    // and each embedded line break.
    const std::vector<std::string> labels = {
        "Serial Number",       "Date",          "Time",         "Type",
        "Charge",              "Load  Amps",    "Batt Volts",   "Batt Amps",
        "Controller\nTemp #1", "Controller\nTemp #2", "AC\nTemp", "Batt.. #1 \nTemp",
        "Batt. #2 \nTemp",     "Batt. #3\nTemp",
    };
    // Comparing the whole vector also fails on an added, dropped or reordered column, and on a
    // column without text, which Parse stores as an empty string.
    EXPECT_EQ(it->second.columns, labels);
}

// Positions 0 to 5 are the item values 1 to 6 the cart setup turns into seconds.
TEST(PanelFilesTest, CartIntervalRingListsItsSixItemsInOrder) {
    const auto& objects = Panel("FLEETSP").objects;
    const auto it = objects.find("FLEETSP_TIMEINTE");
    ASSERT_NE(it, objects.end());
    // The whole vector is compared, so a seventh entry, a reordering or an item without text fails
    // too.
    EXPECT_EQ(it->second.items, (std::vector<std::string>{"2 minutes", "5 minutes", "10 minutes", "15 minutes",
                                                          "30 minutes", "1 hour"}));
}

// Positions 0 to 2 are the ring values 1 to 3 the loader turns into the boot rate.
TEST(PanelFilesTest, BootRateRingListsItsThreeRatesInOrder) {
    const auto& objects = Panel("LODR").objects;
    const auto it = objects.find("LODR_BDRATE");
    ASSERT_NE(it, objects.end());
    // Exact texts in order. The starting index of 1 checked in the property table therefore
    // selects "115200".
    EXPECT_EQ(it->second.items, (std::vector<std::string>{"57600", "115200", "230400"}));
}

// Positions 0 and 1 are the ring values 1 and 2 the production test turns into the product type.
TEST(PanelFilesTest, ProductTypeRingListsItsTwoTypesInOrder) {
    const auto& objects = Panel("DIAG_PANEL").objects;
    const auto it = objects.find("DIAG_PANEL_SERIES");
    ASSERT_NE(it, objects.end());
    // Both entries are compared exactly and in order, so a third entry or a swap fails.
    EXPECT_EQ(it->second.items, (std::vector<std::string>{"Roreru 863-6601", "Roreru 865-6603"}));
}

// The message options stand top to bottom as the dialog lists them, each box
// and field with the callback that takes its change into memory.
TEST(PanelFilesTest, MessageOptionsRunTopToBottomWithTheirCallback) {
    // Eight check boxes followed by the two message text fields. This is the order the dialog is
    // expected to show them from top to bottom.
    const char* const rows[] = {"MESSAG_AUTOSHUT", "MESSAG_RECOVERY", "MESSAG_HIGHTEMP",   "MESSAG_OVERLOAD",
                                "MESSAG_CYCLE",    "MESSAG_MAINT",    "MESSAG_BADBATTERY", "MESSAG_BATWARNING",
                                "MESSAG_MAILSTR1", "MESSAG_MAILSTR2"};
    // Starting below any real y lets the first row pass with any y of zero or more.
    int lastY = -1;
    for (const char* row : rows) {
        // The y coordinate is field 1 of x,y,w,h. For example, a geometry such as "10,30,200,22"
        // gives y 30.
        const QStringList fields = QString::fromStdString(Property("MESSAG", row, "geometry")).split(',');
        // An absent geometry reads as "<missing>", which splits into one field. The test fails
        // here and stops rather than indexing past the list.
        ASSERT_EQ(fields.size(), 4) << row;
        // The y must rise strictly, so two rows sharing a line, or rows listed out of order, fail.
        EXPECT_GT(fields[1].toInt(), lastY) << row;
        lastY = fields[1].toInt();
        // All ten rows, the text fields included, must report their change through the same
        // callback.
        EXPECT_EQ(Property("MESSAG", row, "callback"), "SetUpMesgCallback") << row;
        // The two message fields are line edits, as the class test checks for the first one, so
        // only the check boxes face the QCheckBox check.
        if (std::string_view(row).starts_with("MESSAG_MAILSTR")) continue;
        const auto& objects = Panel("MESSAG").objects;
        // count guards the at, so an absent row reports "<missing>" instead of throwing.
        EXPECT_EQ(objects.count(row) ? objects.at(row).cls : "<missing>", "QCheckBox") << row;
    }
}

// Checks that the 17 level lamps KRV_863_LED_140 to KRV_863_LED_156 sit in one row, with x rising
// as the level rises.
TEST(PanelFilesTest, LevelLampsRunLowToHighInOneRow) {
    // Starting below any real x lets level 0 pass with any x of zero or more.
    int lastX = -1;
    std::string row;
    for (int level = 0; level <= 16; ++level) {
        const std::string geometry = Property("KRV_863", "KRV_863_LED_" + std::to_string(140 + level), "geometry");
        const QStringList fields = QString::fromStdString(geometry).split(',');
        // An absent geometry splits into the single field "<missing>", so the test stops here
        // instead of reading fields that are not there.
        ASSERT_EQ(fields.size(), 4) << geometry;
        // The x must rise strictly from one level to the next, so two lamps at the same x, or
        // swapped levels, fail.
        EXPECT_GT(fields[0].toInt(), lastX) << "level " << level;
        lastX = fields[0].toInt();
        // Level 0 fixes the row's y. Every later lamp, including level 0 itself, is compared with
        // it as text.
        if (level == 0) row = fields[1].toStdString();
        EXPECT_EQ(fields[1].toStdString(), row) << "level " << level;
    }
}

}  // namespace
