// The terminal engine's feed on what a remote program prints. The first four bytes choose the
// screen size before and after a resize halfway through; the rest is output. However the output is
// cut into reads, the screen ends the same.
#include "FuzzTarget.h"
#include "Tavik/Features/Terminal/VTEngine.h"

#include <QString>

namespace tavik::fuzz {

namespace {

// Holds what must match between the two runs. The defaulted == compares every member, so a field
// added here joins the check once run() fills it.
struct Screen {
    VTEngine::Grid buffer;
    std::deque<VTEngine::Row> scrollback;
    int cursorRow = 0;
    int cursorColumn = 0;
    bool alternate = false;
    VTCell pen;
    QStringList directories;
    friend bool operator==(const Screen&, const Screen&) = default;
};

void requireConsistent(const VTEngine& engine)
{
    require(engine.buffer().size() == std::size_t(engine.rows()), "the screen has its number of rows");
    for (const auto& row : engine.buffer())
        require(row.size() == std::size_t(engine.columns()), "every row has the screen's width");
    require(engine.cursorRow() >= 0 && engine.cursorRow() < engine.rows(), "the cursor is on a row");
    // Unlike the row, the column may equal the width: on an 80-column screen, 80 is accepted as
    // the place just past the last cell.
    require(engine.cursorColumn() >= 0 && engine.cursorColumn() <= engine.columns(),
            "the cursor is on the screen");
    require(engine.scrollback().size() <= std::size_t(VTEngine::scrollbackLimit),
            "the scrollback is bounded");
    require(engine.pendingByteCount() <= VTEngine::pendingLimit, "held-back bytes are bounded");
}

// `chunk` 0 feeds each half at once.
Screen run(Input output, int rows, int columns, int laterRows, int laterColumns, std::size_t chunk)
{
    VTEngine engine(rows, columns);
    Screen screen;
    // Set before the first feed so that no change is missed. The list keeps order and repeats, so
    // both count in the comparison.
    engine.onDirectoryChanged = [&](const QString& path) { screen.directories.append(path); };
    const std::size_t half = output.size() / 2;
    const auto feed = [&](Input part) {
        for (std::size_t at = 0; at < part.size();) {
            // With chunk 3, a part of 8 bytes goes in as 3, 3 and 2. An empty part never enters
            // the loop, so the engine sees no feed for it.
            const std::size_t n = chunk == 0 ? part.size() : std::min(chunk, part.size() - at);
            engine.feed(part.subspan(at, n));
            at += n;
            requireConsistent(engine);
        }
    };
    feed(output.first(half));
    // The split depends only on the output's size, never on `chunk`, so both runs resize after the
    // same byte. Otherwise they could rightly end differently.
    engine.resize(laterRows, laterColumns);
    requireConsistent(engine);
    feed(output.subspan(half));
    (void)engine.currentLineText();
    // The text is thrown away; the calls only exercise the conversion on whatever rows the output
    // left.
    for (const auto& row : engine.buffer())
        (void)VTEngine::plainText(row);
    screen.buffer = engine.buffer();
    screen.scrollback = engine.scrollback();
    screen.cursorRow = engine.cursorRow();
    screen.cursorColumn = engine.cursorColumn();
    screen.alternate = engine.isAlternateScreen();
    screen.pen = engine.pen();
    return screen;
}

} // namespace

void vtFeed(Input input)
{
    if (input.size() < 4)
        return;
    const int rows = 1 + input[0] % 48;
    const int columns = 1 + input[1] % 160;
    const int laterRows = 1 + input[2] % 48;
    const int laterColumns = 1 + input[3] % 160;
    const Input output = input.subspan(4);
    const Screen whole = run(output, rows, columns, laterRows, laterColumns, 0);
    // The piece size is 1 to 7. Bytes 5 and 12 give 5 ^ 12 = 9, 9 % 7 = 2, so pieces of 3. The
    // parentheses matter, since % binds tighter than ^.
    const Screen pieces = run(output, rows, columns, laterRows, laterColumns, 1 + (input[0] ^ input[3]) % 7);
    require(whole == pieces, "output cut into other reads ends on the same screen");
}

} // namespace tavik::fuzz
