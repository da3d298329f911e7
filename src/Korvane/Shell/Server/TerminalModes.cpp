/*
 * Turns the terminal modes received from an SSH client into changes to a termios structure. Two
 * tables translate opcodes, one to slots for control characters and one to single flag bits, while
 * speed translates the two line rates. applyTerminalModes runs each received mode past both tables
 * and the speed cases and edits the caller's structure in place. It makes no system call on a
 * terminal, so the caller must fill the structure beforehand and put it to use afterwards.
 */
#include "Korvane/Shell/Server/TerminalModes.h"

#include <termios.h>

#include <array>
#include <cstdint>
#include <optional>
#include <unistd.h>
#include <utility>

namespace korvane {

namespace {

using Opcode = rendossh::SSHTerminalModes::Opcode;

// The index is a position in the c_cc array of termios, not a character.
struct CharacterMode {
    Opcode opcode;
    int index;
};
// The pointer to member names the flag word that holds the bit, so one loop can serve the input,
// output, control and local flags alike.
struct FlagMode {
    Opcode opcode;
    tcflag_t termios::*field;
    tcflag_t bit;
};

// RFC 4254 section 8: each opcode (by number: the terminal interface's macros take the names) with
// what it sets here.
const std::array characters{
    CharacterMode{Opcode{1}, VINTR},     CharacterMode{Opcode{2}, VQUIT},
    CharacterMode{Opcode{3}, VERASE},    CharacterMode{Opcode{4}, VKILL},
    CharacterMode{Opcode{5}, VEOF},      CharacterMode{Opcode{6}, VEOL},
    CharacterMode{Opcode{7}, VEOL2},     CharacterMode{Opcode{8}, VSTART},
    CharacterMode{Opcode{9}, VSTOP},     CharacterMode{Opcode{10}, VSUSP},
    CharacterMode{Opcode{12}, VREPRINT}, CharacterMode{Opcode{13}, VWERASE},
    CharacterMode{Opcode{14}, VLNEXT},   CharacterMode{Opcode{18}, VDISCARD},
};

// Each bit must stand beside the word it belongs to: the same bit value means something else in
// another word, and the compiler would not notice a mix-up. An opcode in neither table changes no
// character or flag.
const std::array flags{
    FlagMode{Opcode{30}, &termios::c_iflag, IGNPAR}, FlagMode{Opcode{31}, &termios::c_iflag, PARMRK},
    FlagMode{Opcode{32}, &termios::c_iflag, INPCK},  FlagMode{Opcode{33}, &termios::c_iflag, ISTRIP},
    FlagMode{Opcode{34}, &termios::c_iflag, INLCR},  FlagMode{Opcode{35}, &termios::c_iflag, IGNCR},
    FlagMode{Opcode{36}, &termios::c_iflag, ICRNL},  FlagMode{Opcode{37}, &termios::c_iflag, IUCLC},
    FlagMode{Opcode{38}, &termios::c_iflag, IXON},   FlagMode{Opcode{39}, &termios::c_iflag, IXANY},
    FlagMode{Opcode{40}, &termios::c_iflag, IXOFF},  FlagMode{Opcode{41}, &termios::c_iflag, IMAXBEL},
    FlagMode{Opcode{42}, &termios::c_iflag, IUTF8},  FlagMode{Opcode{50}, &termios::c_lflag, ISIG},
    FlagMode{Opcode{51}, &termios::c_lflag, ICANON}, FlagMode{Opcode{52}, &termios::c_lflag, XCASE},
    FlagMode{Opcode{53}, &termios::c_lflag, ECHO},   FlagMode{Opcode{54}, &termios::c_lflag, ECHOE},
    FlagMode{Opcode{55}, &termios::c_lflag, ECHOK},  FlagMode{Opcode{56}, &termios::c_lflag, ECHONL},
    FlagMode{Opcode{57}, &termios::c_lflag, NOFLSH}, FlagMode{Opcode{58}, &termios::c_lflag, TOSTOP},
    FlagMode{Opcode{59}, &termios::c_lflag, IEXTEN}, FlagMode{Opcode{60}, &termios::c_lflag, ECHOCTL},
    FlagMode{Opcode{61}, &termios::c_lflag, ECHOKE}, FlagMode{Opcode{62}, &termios::c_lflag, PENDIN},
    FlagMode{Opcode{70}, &termios::c_oflag, OPOST},  FlagMode{Opcode{71}, &termios::c_oflag, OLCUC},
    FlagMode{Opcode{72}, &termios::c_oflag, ONLCR},  FlagMode{Opcode{73}, &termios::c_oflag, OCRNL},
    FlagMode{Opcode{74}, &termios::c_oflag, ONOCR},  FlagMode{Opcode{75}, &termios::c_oflag, ONLRET},
    FlagMode{Opcode{90}, &termios::c_cflag, CS7},    FlagMode{Opcode{91}, &termios::c_cflag, CS8},
    FlagMode{Opcode{92}, &termios::c_cflag, PARENB}, FlagMode{Opcode{93}, &termios::c_cflag, PARODD},
};

// The speed constant of a rate in bits per second, as sshd maps it; none for a rate it has none for.
std::optional<speed_t> speed(std::uint32_t rate)
{
    // The declared size has to match the rows: too few would leave zero-filled pairs at the end,
    // and too many would not compile.
    static const std::array<std::pair<std::uint32_t, speed_t>, 18> rates{{
        {0, B0},
        {50, B50},
        {75, B75},
        {110, B110},
        {134, B134},
        {150, B150},
        {200, B200},
        {300, B300},
        {600, B600},
        {1200, B1200},
        {1800, B1800},
        {2400, B2400},
        {4800, B4800},
        {9600, B9600},
        {19200, B19200},
        {38400, B38400},
        {57600, B57600},
        {115200, B115200},
    }};
    // Only an exact match counts; 14400, for example, is not rounded to a neighbour and gives
    // none.
    for (const auto& [bits, constant] : rates)
        if (bits == rate)
            return constant;
    if (rate == 230400)
        return B230400;
    // The caller then leaves the speed in the settings as it was.
    return std::nullopt;
}

} // namespace

void applyTerminalModes(const rendossh::SSHTerminalModes& modes, termios& settings)
{
    // A character value is narrowed to one byte: opcode 1 with value 3 stores 3 in the VINTR slot,
    // and 259 would store 3 as well, while 255 is caught before the narrowing.
    for (const auto& [opcode, value] : modes.modeMapping) {
        for (const auto& c : characters)
            if (c.opcode == opcode)
                // 255 is sshd's "disabled" (_POSIX_VDISABLE on Linux is 0).
                settings.c_cc[c.index] =
                    value.rawValue == 255 ? _POSIX_VDISABLE : static_cast<cc_t>(value.rawValue);
        for (const auto& f : flags)
            if (f.opcode == opcode) {
                // Any value but zero turns the flag on. Opcode 53 with value 0 clears ECHO in
                // c_lflag and leaves the word's other bits alone.
                if (value.rawValue != 0)
                    settings.*f.field |= f.bit;
                else
                    settings.*f.field &= ~f.bit;
            }
        // Input and output speeds are set separately, so a client that sends only one of them
        // changes only that one.
        if (opcode == Opcode{128}) // TTY_OP_ISPEED
            if (auto s = speed(value.rawValue))
                cfsetispeed(&settings, *s);
        if (opcode == Opcode{129}) // TTY_OP_OSPEED
            if (auto s = speed(value.rawValue))
                cfsetospeed(&settings, *s);
    }
}

} // namespace korvane
