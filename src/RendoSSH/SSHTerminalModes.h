/*
 * Holds a pseudo-terminal's modes as a sorted map from opcode to value, with named constants for
 * the known opcodes and a pair of functions that write and read the encoded list. Both the opcode
 * and its value are thin wrappers around an integer, so that neither can be mistaken for the other
 * in the map. An opcode needs no named constant to be stored, written or read. The constants are
 * declared inside the class and given their numbers further down.
 */
#pragma once

#include "RendoSSH/ByteBuffer.h"

#include <compare>
#include <cstdint>
#include <map>
#include <string>

namespace rendossh {

// The encoded terminal modes of a pseudo-terminal request (RFC 4254 sections 6.2 and 8): opcode to
// 32-bit value, at most one value per opcode.
struct SSHTerminalModes {
    // One mode's number on the wire. The set is open: any byte can be held, and the constants only
    // name the known ones. A new named opcode needs a declaration here, a definition below and a
    // row in the name table that description() searches; without that row it is described by its
    // number.
    class Opcode {
    public:
        // Declared const without a value because Opcode is still incomplete inside its own body;
        // the constexpr definitions follow once the type is complete. POSIX <termios.h> defines
        // many of these names as macros, so a source file that includes it ahead of this header
        // cannot compile these declarations.
        static const Opcode VINTR;
        static const Opcode VQUIT;
        static const Opcode VERASE;
        static const Opcode VKILL;
        static const Opcode VEOF;
        static const Opcode VEOL;
        static const Opcode VEOL2;
        static const Opcode VSTART;
        static const Opcode VSTOP;
        static const Opcode VSUSP;
        static const Opcode VDSUSP;
        static const Opcode VREPRINT;
        static const Opcode VWERASE;
        static const Opcode VLNEXT;
        static const Opcode VFLUSH;
        static const Opcode VSWTCH;
        static const Opcode VSTATUS;
        static const Opcode VDISCARD;
        static const Opcode IGNPAR;
        static const Opcode PARMRK;
        static const Opcode INPCK;
        static const Opcode ISTRIP;
        static const Opcode INLCR;
        static const Opcode IGNCR;
        static const Opcode ICRNL;
        static const Opcode IUCLC;
        static const Opcode IXON;
        static const Opcode IXANY;
        static const Opcode IXOFF;
        static const Opcode IMAXBEL;
        static const Opcode IUTF8;
        static const Opcode ISIG;
        static const Opcode ICANON;
        static const Opcode XCASE;
        static const Opcode ECHO;
        static const Opcode ECHOE;
        static const Opcode ECHOK;
        static const Opcode ECHONL;
        static const Opcode NOFLSH;
        static const Opcode TOSTOP;
        static const Opcode IEXTEN;
        static const Opcode ECHOCTL;
        static const Opcode ECHOKE;
        static const Opcode PENDIN;
        static const Opcode OPOST;
        static const Opcode OLCUC;
        static const Opcode ONLCR;
        static const Opcode OCRNL;
        static const Opcode ONOCR;
        static const Opcode ONLRET;
        static const Opcode CS7;
        static const Opcode CS8;
        static const Opcode PARENB;
        static const Opcode PARODD;
        static const Opcode TTY_OP_ISPEED;
        static const Opcode TTY_OP_OSPEED;

        // Not explicit, so a plain number works where an Opcode is expected. A larger integer
        // passed in parentheses is cut to its low 8 bits: 300 becomes 44.
        constexpr Opcode(std::uint8_t rawValue) : rawValue(rawValue) {}
        // "SSHTerminalModes.Opcode.ECHO", or "SSHTerminalModes.Opcode(rawValue: 100)" for unnamed ones.
        std::string description() const;
        // Gives the map its key order, by number, and through the defaulted comparison also
        // supplies equality.
        friend constexpr auto operator<=>(Opcode, Opcode) = default;

        // Left mutable for ordinary objects; inside the map the key is const, so an entry's opcode
        // cannot be changed in place.
        std::uint8_t rawValue;
    };

    // The 32-bit argument of a mode. Its meaning depends on the opcode it is stored under: a
    // character code, an on/off flag or a speed. Nothing here checks that the two fit together.
    struct OpcodeValue {
        constexpr OpcodeValue(std::uint32_t rawValue) : rawValue(rawValue) {}
        // Equality is what comparing two whole mode maps relies on.
        friend constexpr auto operator<=>(OpcodeValue, OpcodeValue) = default;
        std::uint32_t rawValue;
    };

    // OpcodeValue has no default constructor, so operator[] does not compile on this map; use
    // insert_or_assign, at or find. An empty map is valid and encodes as the single end marker
    // byte.
    std::map<Opcode, OpcodeValue> modeMapping;

    // Equal when both hold the same opcodes with the same values. The order of insertion plays no
    // part, as the map is sorted.
    friend bool operator==(const SSHTerminalModes&, const SSHTerminalModes&) = default;
};

// Inline lets every source file that includes this header share one definition, and constexpr
// makes the numbers usable in constant expressions. The numbers are fixed by the protocol, so
// changing one changes what the peer understands. From here to VDISCARD the value is the code of a
// special character, for example 3 for Ctrl-C under VINTR.
inline constexpr SSHTerminalModes::Opcode SSHTerminalModes::Opcode::VINTR{1};
inline constexpr SSHTerminalModes::Opcode SSHTerminalModes::Opcode::VQUIT{2};
inline constexpr SSHTerminalModes::Opcode SSHTerminalModes::Opcode::VERASE{3};
inline constexpr SSHTerminalModes::Opcode SSHTerminalModes::Opcode::VKILL{4};
inline constexpr SSHTerminalModes::Opcode SSHTerminalModes::Opcode::VEOF{5};
inline constexpr SSHTerminalModes::Opcode SSHTerminalModes::Opcode::VEOL{6};
inline constexpr SSHTerminalModes::Opcode SSHTerminalModes::Opcode::VEOL2{7};
inline constexpr SSHTerminalModes::Opcode SSHTerminalModes::Opcode::VSTART{8};
inline constexpr SSHTerminalModes::Opcode SSHTerminalModes::Opcode::VSTOP{9};
inline constexpr SSHTerminalModes::Opcode SSHTerminalModes::Opcode::VSUSP{10};
inline constexpr SSHTerminalModes::Opcode SSHTerminalModes::Opcode::VDSUSP{11};
inline constexpr SSHTerminalModes::Opcode SSHTerminalModes::Opcode::VREPRINT{12};
inline constexpr SSHTerminalModes::Opcode SSHTerminalModes::Opcode::VWERASE{13};
inline constexpr SSHTerminalModes::Opcode SSHTerminalModes::Opcode::VLNEXT{14};
inline constexpr SSHTerminalModes::Opcode SSHTerminalModes::Opcode::VFLUSH{15};
inline constexpr SSHTerminalModes::Opcode SSHTerminalModes::Opcode::VSWTCH{16};
inline constexpr SSHTerminalModes::Opcode SSHTerminalModes::Opcode::VSTATUS{17};
inline constexpr SSHTerminalModes::Opcode SSHTerminalModes::Opcode::VDISCARD{18};
// Input flags start here, after a gap in the numbering. Their values, like those of the local,
// output and control flags below, are 0 for off and 1 for on.
inline constexpr SSHTerminalModes::Opcode SSHTerminalModes::Opcode::IGNPAR{30};
inline constexpr SSHTerminalModes::Opcode SSHTerminalModes::Opcode::PARMRK{31};
inline constexpr SSHTerminalModes::Opcode SSHTerminalModes::Opcode::INPCK{32};
inline constexpr SSHTerminalModes::Opcode SSHTerminalModes::Opcode::ISTRIP{33};
inline constexpr SSHTerminalModes::Opcode SSHTerminalModes::Opcode::INLCR{34};
inline constexpr SSHTerminalModes::Opcode SSHTerminalModes::Opcode::IGNCR{35};
inline constexpr SSHTerminalModes::Opcode SSHTerminalModes::Opcode::ICRNL{36};
inline constexpr SSHTerminalModes::Opcode SSHTerminalModes::Opcode::IUCLC{37};
inline constexpr SSHTerminalModes::Opcode SSHTerminalModes::Opcode::IXON{38};
inline constexpr SSHTerminalModes::Opcode SSHTerminalModes::Opcode::IXANY{39};
inline constexpr SSHTerminalModes::Opcode SSHTerminalModes::Opcode::IXOFF{40};
inline constexpr SSHTerminalModes::Opcode SSHTerminalModes::Opcode::IMAXBEL{41};
// RFC 8160: the terminal input is UTF-8, so line editing erases whole characters.
inline constexpr SSHTerminalModes::Opcode SSHTerminalModes::Opcode::IUTF8{42};
// Local flags, such as signal keys, line editing and echo.
inline constexpr SSHTerminalModes::Opcode SSHTerminalModes::Opcode::ISIG{50};
inline constexpr SSHTerminalModes::Opcode SSHTerminalModes::Opcode::ICANON{51};
inline constexpr SSHTerminalModes::Opcode SSHTerminalModes::Opcode::XCASE{52};
inline constexpr SSHTerminalModes::Opcode SSHTerminalModes::Opcode::ECHO{53};
inline constexpr SSHTerminalModes::Opcode SSHTerminalModes::Opcode::ECHOE{54};
inline constexpr SSHTerminalModes::Opcode SSHTerminalModes::Opcode::ECHOK{55};
inline constexpr SSHTerminalModes::Opcode SSHTerminalModes::Opcode::ECHONL{56};
inline constexpr SSHTerminalModes::Opcode SSHTerminalModes::Opcode::NOFLSH{57};
inline constexpr SSHTerminalModes::Opcode SSHTerminalModes::Opcode::TOSTOP{58};
inline constexpr SSHTerminalModes::Opcode SSHTerminalModes::Opcode::IEXTEN{59};
inline constexpr SSHTerminalModes::Opcode SSHTerminalModes::Opcode::ECHOCTL{60};
inline constexpr SSHTerminalModes::Opcode SSHTerminalModes::Opcode::ECHOKE{61};
inline constexpr SSHTerminalModes::Opcode SSHTerminalModes::Opcode::PENDIN{62};
// Output flags, which govern how the terminal treats what programs print.
inline constexpr SSHTerminalModes::Opcode SSHTerminalModes::Opcode::OPOST{70};
inline constexpr SSHTerminalModes::Opcode SSHTerminalModes::Opcode::OLCUC{71};
inline constexpr SSHTerminalModes::Opcode SSHTerminalModes::Opcode::ONLCR{72};
inline constexpr SSHTerminalModes::Opcode SSHTerminalModes::Opcode::OCRNL{73};
inline constexpr SSHTerminalModes::Opcode SSHTerminalModes::Opcode::ONOCR{74};
inline constexpr SSHTerminalModes::Opcode SSHTerminalModes::Opcode::ONLRET{75};
// Control flags for character size and parity. CS7 and CS8 are separate opcodes, each with its own
// flag, not two values of one mode.
inline constexpr SSHTerminalModes::Opcode SSHTerminalModes::Opcode::CS7{90};
inline constexpr SSHTerminalModes::Opcode SSHTerminalModes::Opcode::CS8{91};
inline constexpr SSHTerminalModes::Opcode SSHTerminalModes::Opcode::PARENB{92};
inline constexpr SSHTerminalModes::Opcode SSHTerminalModes::Opcode::PARODD{93};
// The two speeds carry a rate in bits per second, for example 38400, so their values need the full
// 32-bit width.
inline constexpr SSHTerminalModes::Opcode SSHTerminalModes::Opcode::TTY_OP_ISPEED{128};
inline constexpr SSHTerminalModes::Opcode SSHTerminalModes::Opcode::TTY_OP_OSPEED{129};

// Writes every mode (opcode byte, big-endian value) and the end marker 0; returns the bytes written.
std::size_t writeSSHTerminalModes(ByteBuffer& buffer, const SSHTerminalModes& modes);
// Reads the content of a modes string (all readable bytes). Stops at the end marker, at an opcode of
// 160 or more, or at the end of the content; a value cut short is a protocol violation.
SSHTerminalModes readSSHTerminalModes(ByteBuffer& buffer);

} // namespace rendossh
