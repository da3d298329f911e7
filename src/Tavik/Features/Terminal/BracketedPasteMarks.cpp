/*
 * Steps a state machine over terminal output byte by byte, holding its state, flags and half-read
 * parameter in members between calls, so chunks must come in stream order. Each ESC [ clears the
 * flags, separators and the final byte fold parameters into them, and the final byte decides
 * whether a mark is added.
 */
#include "Tavik/Features/Terminal/BracketedPasteMarks.h"

#include <utility>

namespace tavik {

namespace {

constexpr std::int32_t bracketedPasteMode = 2004;

} // namespace

void BracketedPasteMarks::reset()
{
    *this = BracketedPasteMarks();
}

QList<BracketedPasteMarks::Mark> BracketedPasteMarks::scan(const QByteArray& chunk)
{
    QList<Mark> marks;
    auto endParameter = [this] {
        // A match sticks until the next ESC [, so 2004 counts anywhere in a list, as in ESC [ ? 1
        // ; 2004 h.
        m_names2004 = m_names2004 || (!m_parameterOverflow && m_parameter == bracketedPasteMode);
        m_parameter = 0;
        m_parameterOverflow = false;
    };
    for (qsizetype i = 0; i < chunk.size(); ++i) {
        const auto b = static_cast<unsigned char>(chunk[i]);
        switch (m_state) {
        case State::plain:
            if (b == 0x1B)
                m_state = State::escape;
            break;
        case State::escape:
            if (b == '[') {
                m_state = State::csi;
                m_atStart = true;
                m_private = false;
                m_names2004 = false;
                m_parameter = 0;
                m_parameterOverflow = false;
            } else {
                // A repeated ESC keeps waiting for the bracket, so ESC ESC [ still opens a
                // sequence.
                m_state = b == 0x1B ? State::escape : State::plain;
            }
            break;
        case State::csi: {
            // Whatever byte comes first clears this, so a later ? cannot make the sequence
            // private.
            const bool atStart = std::exchange(m_atStart, false);
            if (b == '?' && atStart) {
                m_private = true;
            } else if (b >= '0' && b <= '9') {
                // Tested before multiplying, so the value stays at or below 1000009 and cannot
                // overflow.
                if (m_parameter > 100000)
                    m_parameterOverflow = true;
                else
                    m_parameter = m_parameter * 10 + (b - '0');
            } else if (b == ';' || b == ':') {
                endParameter();
            } else if (b >= 0x40 && b <= 0x7E) {
                // No separator follows the last parameter, so it is folded in here before the
                // test.
                endParameter();
                if (m_private && m_names2004 && (b == 'h' || b == 'l'))
                    marks.append(Mark{i + 1, b == 'h'});
                m_state = State::plain;
            } else if (b == 0x1B) {
                m_state = State::escape;
            } else if (b < 0x20 || b > 0x3F) {
                // C0 controls are acted on inside a sequence; anything else there spoils it.
                if (b >= 0x20)
                    m_state = State::plain;
            }
            break;
        }
        }
    }
    return marks;
}

} // namespace tavik
