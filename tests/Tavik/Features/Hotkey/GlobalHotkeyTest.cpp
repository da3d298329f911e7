#include "Tavik/Features/Hotkey/GlobalHotkey.h"

#include <gtest/gtest.h>

#include <xcb/xproto.h>

using namespace tavik;
using Combo = GlobalHotkey::Combo;

namespace {

// Restores an environment variable when the test ends.
class ScopedEnv {
public:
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
    const Row rows[] = {
        {nullptr, "x11", std::nullopt, GlobalHotkey::Failure::noDisplay},
        {"", nullptr, std::nullopt, GlobalHotkey::Failure::noDisplay},
        {":0", "wayland", std::nullopt, GlobalHotkey::Failure::wayland},
        {nullptr, nullptr, QStringLiteral(":9999"), GlobalHotkey::Failure::connectionFailed},
        {nullptr, nullptr, QString(), GlobalHotkey::Failure::noDisplay},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.display ? row.display : "<unset>");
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

} // namespace
