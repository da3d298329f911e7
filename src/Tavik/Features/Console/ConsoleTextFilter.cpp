/*
 * Passes a chunk through a state machine that keeps text and swallows escape sequences, then
 * decodes as much of the kept text as ends on a whole UTF-8 character. The state and the held
 * bytes outlive the call, so a sequence or a character may start in one chunk and end in a later
 * one. Chunks of one stream must therefore go to the same filter, in order.
 */
#include "Tavik/Features/Console/ConsoleTextFilter.h"

#include <cstring>

namespace tavik {

namespace {

// Bytes from 0x80 up pass, since they are parts of multi-byte UTF-8 characters.
bool kept(unsigned char b)
{
    return b == 0x09 || b == 0x0A || (b >= 0x20 && b != 0x7F);
}

} // namespace

QString ConsoleTextFilter::feed(const QByteArray& bytes)
{
    const char* const data = bytes.constData();
    const qsizetype size = bytes.size();
    // Kept text is written straight after what is held (the buffer grows once per chunk, not
    // once per run: `seq` output is a run of a few bytes per line).
    const qsizetype held = utf8.size();
    utf8.resize(held + size);
    // Taken after resize(), which may move the buffer. An input byte yields at most one kept byte,
    // so out stays within it.
    char* const start = utf8.data();
    char* out = start + held;
    for (qsizetype i = 0; i < size; ++i) {
        const auto b = static_cast<unsigned char>(data[i]);
        switch (state) {
        case State::plain:
            if (b == 0x1B) {
                state = State::escape;
            } else if (kept(b)) {
                // Text comes in runs: a run is kept in one piece.
                qsizetype end = i + 1;
                while (end < size && kept(static_cast<unsigned char>(data[end])))
                    ++end;
                std::memcpy(out, data + i, std::size_t(end - i));
                out += end - i;
                // The loop's ++i then lands on the byte that ended the run.
                i = end - 1;
            }
            break;
        case State::escape:
            if (b == '[') {
                state = State::csi;
            } else if (b == ']') {
                state = State::osc;
            } else if (b >= 0x20 && b <= 0x2F) {
                state = State::escapeIntermediate;
            } else {
                state = State::plain;
            }
            break;
        case State::escapeIntermediate:
            if (b < 0x20 || b > 0x2F) {
                state = State::plain;
            }
            break;
        case State::csi:
            // In ESC [ 3 1 m the digits lie below 0x40 and stay in this state; the m ends the
            // sequence and is dropped with it.
            if (b >= 0x40 && b <= 0x7E) {
                state = State::plain;
            }
            break;
        case State::osc:
            if (b == 0x07) {
                state = State::plain;
            } else if (b == 0x1B) {
                state = State::oscEscape;
            }
            break;
        case State::oscEscape:
            state = b == '\\' ? State::plain : State::osc;
            break;
        }
    }
    utf8.resize(out - start);
    const qsizetype n = completePrefixLength(utf8);
    if (n == 0) {
        return {};
    }
    const QString text = QString::fromUtf8(utf8.constData(), n);
    if (n == utf8.size())
        utf8.resize(0); // keeps the capacity for the next chunk
    else
        utf8.remove(0, n);
    return text;
}

// Steps back over up to three continuation bytes to the lead byte, which tells how many should
// follow. For a buffer ending in E2 82 the lead wants two and has one, so both bytes are held
// until the next chunk.
qsizetype ConsoleTextFilter::completePrefixLength(const QByteArray& buffer)
{
    const qsizetype size = buffer.size();
    qsizetype continuations = 0;
    while (continuations < 3 && continuations < size &&
           (static_cast<unsigned char>(buffer[size - 1 - continuations]) & 0xC0) == 0x80) {
        ++continuations;
    }
    // Continuation bytes without a lead gain nothing by waiting, so they are let through; an empty
    // buffer gives 0 here.
    if (continuations == size) {
        return size;
    }
    const auto lead = static_cast<unsigned char>(buffer[size - 1 - continuations]);
    const qsizetype needed = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
    return needed > continuations ? size - 1 - continuations : size;
}

} // namespace tavik
