// Bounded random runs over feed(): hostile byte streams (escape sequences cut anywhere, huge
// parameters, broken UTF-8, unterminated strings) mixed with resizes. Run under the sanitizers, they
// also catch out-of-range writes and signed overflow.
#include "EngineTestHelpers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

using namespace tavik;

namespace {

// The bytes depend on the seed alone: std::mt19937 yields the same sequence on every conforming
// library, and all draws come from this one generator. A failing seed can therefore be replayed,
// but adding, removing or reordering a draw changes everything drawn after it.
class ByteSource {
public:
    explicit ByteSource(unsigned seed) : m_random(seed) {}

    // 0 to n - 1, reduced here rather than by a distribution, which each standard library may
    // implement differently.
    int pick(int n) { return int(m_random() % std::uint32_t(n)); }

    // A stream biased toward the bytes that steer the interpreter.
    std::string chunk(int length)
    {
        // Multi-byte characters are listed in halves, so that \xed\x95 may meet \x9c and form
        // U+D55C, or may be cut off by something else. Literals such as "\x1b" "c" are split
        // because a hex escape takes in every hex digit that follows it.
        static const std::vector<std::string> pieces = {
            "\x1b",
            "[",
            "]",
            "?",
            ";",
            "\x07",
            "\x1b\\",
            "0",
            "1",
            "5",
            "9",
            "m",
            "H",
            "J",
            "K",
            "L",
            "M",
            "P",
            "@",
            "X",
            "A",
            "B",
            "C",
            "D",
            "G",
            "d",
            "h",
            "l",
            "\r",
            "\n",
            "\b",
            "\t",
            "\x1b"
            "7",
            "\x1b"
            "8",
            "\x1b"
            "c",
            "\x1b"
            "M",
            "\x1b"
            "D",
            "\x1b(B",
            "\xed\x95",
            "\x9c",
            "\xf0\x9f",
            "\x98\x80",
            "\xc3",
            "\xff",
            "\x80",
            "?1049",
            "?47",
            "?1047",
            "?1048",
            "?69",
            "r",
            "s",
            "u",
            "\x1b"
            "l",
            "\x1b"
            "m",
            "38;5;",
            "48;2;",
            "7;file:///",
            "2;t: ~/",
            "99999999999999999999999",
            "9223372036854775807",
            "\xea\xb0\x80",
            "abc",
            " ",
            "xyz\x7f",
        };
        std::string out;
        while (int(out.size()) < length) {
            if (pick(4) == 0) {
                out += char(pick(256));
            } else {
                out += pieces[std::size_t(pick(int(pieces.size())))];
            }
        }
        return out;
    }

private:
    std::mt19937 m_random;
};

// The ASSERT_ macros return from this function only, not from the test that called it, which is
// why callers look at HasFatalFailure() afterwards.
void expectInvariants(const VTEngine& engine)
{
    ASSERT_GE(engine.rows(), 1);
    ASSERT_GE(engine.columns(), 1);
    ASSERT_EQ(int(engine.buffer().size()), engine.rows());
    for (const auto& row : engine.buffer()) {
        ASSERT_EQ(int(row.size()), engine.columns());
    }
    ASSERT_GE(engine.cursorRow(), 0);
    ASSERT_LT(engine.cursorRow(), engine.rows());
    ASSERT_GE(engine.cursorColumn(), 0);
    ASSERT_LE(engine.cursorColumn(), engine.columns());
    ASSERT_GE(engine.scrollTop(), 0);
    // Bottom and right are exclusive ends: on a grid of one row, only top 0 with bottom 1 passes.
    ASSERT_LT(engine.scrollTop(), engine.scrollBottom());
    ASSERT_LE(engine.scrollBottom(), engine.rows());
    ASSERT_GE(engine.leftMargin(), 0);
    ASSERT_LT(engine.leftMargin(), engine.rightMargin());
    ASSERT_LE(engine.rightMargin(), engine.columns());
    ASSERT_LE(engine.scrollback().size(), std::size_t(VTEngine::scrollbackLimit));
    ASSERT_LE(engine.pendingByteCount(), VTEngine::pendingLimit);
}

TEST(VTEngineFuzz, RandomStreamsKeepInvariants)
{
    for (unsigned seed = 1; seed <= 60; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        ByteSource source(seed);
        // Draws in statements of their own, so that every compiler makes the same runs.
        const int rows = 1 + source.pick(30);
        const int columns = 1 + source.pick(100);
        VTEngine engine(rows, columns);
        std::vector<std::string> reported;
        engine.onDirectoryChanged = [&](const QString& d) { reported.push_back(d.toStdString()); };
        for (int step = 0; step < 200; ++step) {
            // Of twenty possible draws one resizes, one clears and eighteen feed bytes.
            switch (source.pick(20)) {
            case 0: {
                // Rows come out as -2 to 37 and columns as -2 to 117, so zero and negative sizes
                // are asked for too; the checks after the step still demand a grid of at least one
                // by one.
                const int newRows = source.pick(40) - 2;
                const int newColumns = source.pick(120) - 2;
                engine.resize(newRows, newColumns);
                break;
            }
            case 1:
                engine.clearViewport();
                break;
            default:
                engine.feed(source.chunk(1 + source.pick(600)));
                break;
            }
            expectInvariants(engine);
            // Without this the loop would go on feeding an engine already known to be broken and
            // bury the first failure under later ones.
            if (::testing::Test::HasFatalFailure()) {
                return;
            }
        }
    }
}

TEST(VTEngineFuzz, OneColumnGridsSurviveWideText)
{
    for (unsigned seed = 1; seed <= 30; ++seed) {
        ByteSource source(seed);
        // One to three rows of a single column, where a double-width character cannot have its two
        // cells.
        VTEngine engine(1 + source.pick(3), 1);
        for (int step = 0; step < 100; ++step) {
            engine.feed(source.chunk(1 + source.pick(200)));
            expectInvariants(engine);
            if (::testing::Test::HasFatalFailure()) {
                return;
            }
        }
    }
}

TEST(VTEngineFuzz, LongUnterminatedInputStaysBounded)
{
    ByteSource source(7);
    VTEngine engine(5, 20);
    // Unterminated strings interleaved with noise: the waiting bytes never exceed the bound.
    for (int step = 0; step < 90; ++step) {
        // Steps 0, 30 and 60 open a title without a terminator, and each is followed by 29 runs of
        // 40,000 equal letters, 1,160,000 bytes per opener.
        engine.feed(step % 30 == 0 ? std::string("\x1b]0;") : std::string(40000, char('a' + step % 26)));
        expectInvariants(engine);
        if (step % 30 == 29) {
            engine.feed(source.chunk(100));
        }
    }
}

// Any random stream, fed whole or cut into random pieces, ends in the same state.
TEST(VTEngineFuzz, RandomChunkingGivesSameState)
{
    for (unsigned seed = 1; seed <= 80; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        ByteSource source(seed);
        const int rows = 1 + source.pick(12);
        const int columns = 1 + source.pick(40);
        const std::string input = source.chunk(3000);
        VTEngine whole(rows, columns);
        VTEngine pieces(rows, columns);
        std::vector<std::string> wholeReports;
        std::vector<std::string> pieceReports;
        whole.onDirectoryChanged = [&](const QString& d) { wholeReports.push_back(d.toStdString()); };
        pieces.onDirectoryChanged = [&](const QString& d) { pieceReports.push_back(d.toStdString()); };
        whole.feed(input);
        for (std::size_t at = 0; at < input.size();) {
            // The inner draw picks the scale: pieces of 1 to 4 bytes, which often cut inside
            // escape sequences and characters, or pieces of 1 to 300.
            const std::size_t n = std::size_t(1 + source.pick(source.pick(2) ? 4 : 300));
            // substr() shortens the last piece to what is left; the position may then pass the
            // end, which stops the loop.
            pieces.feed(std::string_view(input).substr(at, n));
            at += n;
        }
        // revision() cannot be compared here: it counts the feeds that interpreted something, and
        // the two engines get different numbers of feeds.
        ASSERT_EQ(whole.buffer(), pieces.buffer());
        ASSERT_EQ(whole.scrollback(), pieces.scrollback());
        ASSERT_EQ(whole.cursorRow(), pieces.cursorRow());
        ASSERT_EQ(whole.cursorColumn(), pieces.cursorColumn());
        ASSERT_EQ(whole.pen(), pieces.pen());
        ASSERT_EQ(whole.isAlternateScreen(), pieces.isAlternateScreen());
        // The stream may end inside a sequence, so this count need not be zero, only equal.
        ASSERT_EQ(whole.pendingByteCount(), pieces.pendingByteCount());
        ASSERT_EQ(wholeReports, pieceReports);
    }
}

} // namespace
