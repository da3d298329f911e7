#pragma once

#include <QByteArray>
#include <QList>

#include <cstdint>

namespace tavik {

// Finds where a program's output turns bracketed paste on (ESC [ ? 2004 h) or off (ESC [ ? 2004 l).
// A shell's line editor asks for it while it reads a line and gives it up once the line is
// accepted, so the places mark when the shell, rather than a program it runs, reads the keys. A
// sequence split across chunks is found in the chunk that ends it.
class BracketedPasteMarks {
public:
    struct Mark {
        // Offset just past the sequence's final byte within the chunk.
        qsizetype end = 0;
        bool on = false;
    };

    QList<Mark> scan(const QByteArray& chunk);
    void reset();

private:
    enum class State : std::uint8_t { plain, escape, csi };
    State m_state = State::plain;
    bool m_atStart = false;
    bool m_private = false;
    bool m_names2004 = false;
    // The parameter being read; saturates, a longer number names no mode of interest.
    std::int32_t m_parameter = 0;
    bool m_parameterOverflow = false;
};

} // namespace tavik
