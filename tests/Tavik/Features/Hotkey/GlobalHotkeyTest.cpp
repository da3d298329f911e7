/*
 * Checks the global hotkey without a reachable X server: how key codes and classic modifier bits
 * translate to X keysyms and masks, which reason is reported when registration fails, and which
 * key events count as presses. The display cases steer the hotkey through DISPLAY and
 * XDG_SESSION_TYPE, which belong to the whole process, so ScopedEnv puts them back after each row.
 */
#include "Tavik/Features/Hotkey/GlobalHotkey.h"
#include "Tavik/Features/Hotkey/KeyRepeatFilter.h"

#include <gtest/gtest.h>

#include <xcb/xproto.h>

using namespace tavik;
using Combo = GlobalHotkey::Combo;

namespace {

// Restores an environment variable when the test ends.
class ScopedEnv {
public:
    // m_had is taken before the body changes the variable. It is needed because qgetenv gives an
    // empty array both for an unset variable and for one set to nothing. A null value unsets the
    // variable, while "" sets it to nothing.
    ScopedEnv(const char* name, const char* value) : m_name(name), m_had(qEnvironmentVariableIsSet(name))
    {
        m_old = qgetenv(name);
        if (value) {
            qputenv(name, value);
        } else {
            qunsetenv(name);
        }
    }
    ~ScopedEnv()
    {
        if (m_had) {
            qputenv(m_name, m_old);
        } else {
            qunsetenv(m_name);
        }
    }

private:
    // Only the pointer is kept, so the name must outlive the object; string literals do.
    const char* m_name;
    bool m_had;
    QByteArray m_old;
};

TEST(GlobalHotkeyTest, OptionSpaceIsTheClassicComboAndMapsToAltSpace)
{
    EXPECT_EQ(Combo::optionSpace(), (Combo{49, 0x800}));
    struct Row {
        std::uint32_t keyCode;
        std::optional<std::uint32_t> keysym;
    };
    const Row keys[] = {{49, 0x20},   {0, 'a'},     {11, 'b'},          {46, 'm'},          {29, '0'},
                        {36, 0xff0d}, {53, 0xff1b}, {10, std::nullopt}, {200, std::nullopt}};
    for (const Row& row : keys) {
        EXPECT_EQ(GlobalHotkey::keysym(row.keyCode), row.keysym) << row.keyCode;
    }
    struct Mods {
        std::uint32_t classic;
        std::uint16_t x;
    };
    // Command alone is expected as Control with Shift, and combined modifiers as the union of
    // their masks.
    const Mods mods[] = {
        {0, 0},
        {Combo::optionKey, XCB_MOD_MASK_1},
        {Combo::controlKey, XCB_MOD_MASK_CONTROL},
        {Combo::shiftKey, XCB_MOD_MASK_SHIFT},
        {Combo::commandKey, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT},
        {Combo::optionKey | Combo::shiftKey, XCB_MOD_MASK_1 | XCB_MOD_MASK_SHIFT},
    };
    for (const Mods& row : mods) {
        EXPECT_EQ(GlobalHotkey::xModifiers(row.classic), row.x) << row.classic;
    }
}

TEST(GlobalHotkeyTest, UnavailableWithoutAnXDisplayAndSaysWhy)
{
    struct Row {
        const char* display;
        const char* sessionType;
        std::optional<QString> explicitDisplay;
        GlobalHotkey::Failure failure;
    };
    // Without an explicit display the DISPLAY variable decides, and unset and empty both mean
    // noDisplay. The ":9999" row has DISPLAY unset yet gets as far as a failed connection, which
    // shows that the explicit name is used.
    const Row rows[] = {
        {nullptr, "x11", std::nullopt, GlobalHotkey::Failure::noDisplay},
        {"", nullptr, std::nullopt, GlobalHotkey::Failure::noDisplay},
        {":0", "wayland", std::nullopt, GlobalHotkey::Failure::wayland},
        {nullptr, nullptr, QStringLiteral(":9999"), GlobalHotkey::Failure::connectionFailed},
        {nullptr, nullptr, QString(), GlobalHotkey::Failure::noDisplay},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.display ? row.display : "<unset>");
        // Both variables must be set before the hotkey is built and tried; being declared first,
        // they are also restored only after it is destroyed.
        ScopedEnv display("DISPLAY", row.display);
        ScopedEnv session("XDG_SESSION_TYPE", row.sessionType);
        GlobalHotkey hotkey(row.explicitDisplay);
        int presses = 0;
        hotkey.onPress = [&] { ++presses; };
        EXPECT_FALSE(hotkey.registerCombo(Combo::optionSpace()));
        EXPECT_FALSE(hotkey.isRegistered());
        EXPECT_EQ(hotkey.lastFailure(), row.failure);
        EXPECT_FALSE(GlobalHotkey::failureText(row.failure).isEmpty());
        EXPECT_EQ(presses, 0);
    }
}

// A held key repeats as more presses, or as a release and a press of one time; either way only
// the first press of a hold counts.
TEST(GlobalHotkeyTest, AutoRepeatsOfAHeldKeyAreNoNewPress)
{
    struct Event {
        bool down;
        std::uint32_t time;
        bool counts = false;
    };
    struct Case {
        const char* name;
        std::vector<Event> events;
    };
    // Only a press with exactly the time of the release before it is a repeat: release 600 and
    // press 600 do not count, while release 150 and press 151 do.
    const Case cases[] = {
        {"presses while held",
         {{true, 100, true}, {true, 600}, {true, 633}, {false, 640}, {true, 900, true}}},
        {"release and press of one time",
         {{true, 100, true},
          {false, 600},
          {true, 600},
          {false, 633},
          {true, 633},
          {false, 700},
          {true, 900, true}}},
        {"quick presses",
         {{true, 100, true}, {false, 150}, {true, 151, true}, {false, 200}, {true, 250, true}}},
    };
    for (const Case& c : cases) {
        KeyRepeatFilter filter;
        for (const Event& event : c.events) {
            if (!event.down) {
                filter.release(event.time);
                continue;
            }
            EXPECT_EQ(filter.press(event.time), event.counts) << c.name << " at " << event.time;
        }
    }
}

} // namespace
