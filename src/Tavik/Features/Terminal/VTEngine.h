#pragma once

#include "Tavik/Features/Terminal/VTCell.h"
#include "Tavik/Features/Terminal/VTCharacterSet.h"

#include <QMap>
#include <QObject>
#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace tavik {

// The terminal emulator's screen model and its byte interpreter: a grid with a cursor, a bounded
// scrollback, an alternate screen and a pen. Output bytes go in through feed(); views read the
// grid directly and redraw when revision changes. It draws what xterm draws for what the
// "xterm-256color" terminfo entry offers (scroll regions, left and right margins, memory lock,
// origin mode, line-drawing sets, insert mode, tab stops, autowrap); nothing is ever answered back to the
// remote side, and titles, bells and mouse reports are not kept. Whether the program asked for
// bracketed paste is kept for the paste path.
class VTEngine : public QObject {
    Q_OBJECT

public:
    using Row = std::vector<VTCell>;
    // The screen's rows, top first. A double-ended queue, so that scrolling moves no rows.
    using Grid = std::deque<Row>;

    static constexpr int scrollbackLimit = 5000;
    static constexpr std::size_t pendingLimit = 1048576;

    VTEngine(int rows, int columns, QObject* parent = nullptr);

    // Interprets as much of the chunk as is complete; an unfinished character or sequence waits
    // for the next chunk.
    void feed(std::span<const std::uint8_t> bytes);
    void feed(std::string_view bytes);
    void feed(const QByteArray& bytes);
    void feed(const char* text) { feed(std::string_view(text)); }

    void resize(int rows, int columns);
    void clearViewport();

    QString currentLineText() const;
    static int displayWidth(char32_t character)
    {
        if (character < 0x1100) {
            return 1;
        }
        if (character >= 0xAC00 && character <= 0xD7A3) {
            return 2; // Hangul syllables, the common wide case
        }
        return wideTableWidth(character);
    }
    static QString plainText(const Row& row);

    int rows() const { return m_rows; }
    int columns() const { return m_columns; }
    const Grid& buffer() const { return m_buffer; }
    // Rows that left the top of the main screen, oldest first; each only as long as its text.
    const std::deque<Row>& scrollback() const { return m_scrollback; }
    // Lines that have left the top of the scrollback since the engine began (the limit, a clear).
    // A document line numbered when this count was d stands at line - (count - d) now.
    qint64 droppedLineCount() const { return m_droppedLines; }
    int cursorRow() const { return m_cursorRow; }
    // Always inside the grid: after a character in the last column the cursor stays on that
    // column with a wrap pending, as in xterm.
    int cursorColumn() const { return m_cursorColumn; }
    bool isWrapPending() const { return m_pendingWrap; }
    // The scroll region: rows scrollTop() to scrollBottom() - 1.
    int scrollTop() const { return m_top; }
    int scrollBottom() const { return m_bottom; }
    // The left and right margins (DECSLRM): columns leftMargin() to rightMargin() - 1; the whole
    // width unless a program set them while DECLRMM is on.
    int leftMargin() const { return m_left; }
    int rightMargin() const { return m_right; }
    bool isLeftRightMarginMode() const { return m_leftRightMode; }
    bool isAlternateScreen() const { return m_isAlternateScreen; }
    // The program asked for pastes to come between ESC [ 200 ~ and ESC [ 201 ~ (mode 2004).
    bool isBracketedPaste() const { return m_bracketedPaste; }
    qint64 revision() const { return m_revision; }
    // The pen that colours the next character written; its character field is unused.
    const VTCell& pen() const { return m_current; }
    // Bytes held back for an unfinished sequence; bounded by pendingLimit between calls.
    std::size_t pendingByteCount() const { return m_pendingBytes.size(); }

    std::function<void(const QString&)> onDirectoryChanged;

signals:
    void revisionChanged(qint64 revision);

private:
    struct SavedCursor {
        int row = 0;
        int column = 0;
        VTCell pen;
    };

    // Returns the number of bytes consumed from data (a prefix), stopping at an incomplete sequence.
    // resume: bytes of an unfinished sequence at data[0] already scanned without finding its end.
    std::size_t interpret(const std::uint8_t* data, std::size_t size, std::size_t resume);
    // Bytes consumed by the escape sequence at data[i], or 0 when it is incomplete.
    std::size_t handleEscape(const std::uint8_t* data, std::size_t i, std::size_t size, std::size_t resume);
    std::size_t handleCSI(const std::uint8_t* data, std::size_t i, std::size_t size, std::size_t resume);
    std::size_t handleOSCSequence(const std::uint8_t* data, std::size_t i, std::size_t size,
                                  std::size_t resume);
    void applyCSI(std::uint8_t final, std::uint8_t leader);
    void applyStandardCSI(std::uint8_t final);
    void setMode(std::int64_t mode, bool set);
    void setDecMode(std::int64_t mode, bool set);
    void applySGR();
    // Every positioning function ends a pending wrap, also where the cursor stays, as in xterm.
    void moveCursor(int row, int column);
    void handleOSC(const QString& text);
    void report(const QString& directory, const QString& source);

    // Writes the printable characters from data[i] on; stops at a control byte or an incomplete
    // character (then sets incomplete) and returns the index reached.
    VTCell* wrapToNextRow();
    std::size_t printText(const std::uint8_t* data, std::size_t i, std::size_t size, bool& incomplete);
    // printText for insert mode, autowrap off or a line-drawing set in GL: a character at a time.
    std::size_t printEachCharacter(const std::uint8_t* data, std::size_t i, std::size_t size,
                                   bool& incomplete);
    void put(char32_t character);
    void repeatLastCharacter(std::int64_t count);
    void lineFeed();
    // Moves rows top to bottom - 1 up (scrollUp) or down by count, blanking the rows that enter.
    void scrollUp(int top, int bottom, std::int64_t count);
    void scrollDown(int top, int bottom, std::int64_t count);
    void scrollWholeScreenUp();
    // scrollUp and scrollDown within the left and right margins: only those columns move.
    void scrollColumnsUp(int top, int bottom, int count);
    void scrollColumnsDown(int top, int bottom, int count);
    bool hasColumnMargins() const { return m_columnMargins; }
    bool isInsideColumnMargins() const { return m_cursorColumn >= m_left && m_cursorColumn < m_right; }
    // Where CR, NEL and a wrap take the cursor: the left margin, unless it stands left of it.
    int returnColumn() const { return m_originMode || m_cursorColumn >= m_left ? m_left : 0; }
    // Where moves to the right stop: the right margin, or the edge once the cursor is beyond it.
    int rightStop() const { return m_cursorColumn < m_right ? m_right - 1 : m_columns - 1; }
    // Where moves to the left stop: the left margin, or the first column left of it.
    int leftStop() const { return m_cursorColumn >= m_left ? m_left : 0; }
    // Where moves up and down stop: the scroll region's margins, unless the cursor is past them.
    int topStop() const { return m_cursorRow >= m_top ? m_top : 0; }
    int bottomStop() const { return m_cursorRow < m_bottom ? m_bottom - 1 : m_rows - 1; }
    void setColumnMargins(std::int64_t left, std::int64_t right);
    void resetColumnMargins();
    // Brings the flags above and the printing path in line with the margins.
    void marginsChanged();
    void tabForward(std::int64_t count);
    void tabBackward(std::int64_t count);
    void resetTabStops(int from);
    // RIS's modes: the soft reset's and the tab stops.
    void resetModes();
    // DECSTR: modes, scroll region, sets and pen as at the start; the cursor and tab stops stay.
    void softReset();
    void setPen(const VTCell& pen);
    void penChanged();
    void updatePrinting();
    // Appends the first `used` cells of row to the scrollback (recycling its oldest row when full).
    void keepInScrollback(const Row& row, std::size_t used);
    void reverseIndex();
    void setAlternateScreen(bool on);
    void eraseInDisplay(std::int64_t mode);
    void eraseInLine(std::int64_t mode);
    void eraseCharacters(std::int64_t count);
    void insertLines(std::int64_t count);
    void deleteLines(std::int64_t count);
    void insertCharacters(std::int64_t count);
    void deleteCharacters(std::int64_t count);
    void saveDecCursor();
    void restoreDecCursor();
    // Fills the row with erased cells, at the grid's width.
    void blankRow(Row& row) const;
    static int wideTableWidth(char32_t character);
    static Grid fit(const Grid& lines, int rows, int columns);

    int m_rows;
    int m_columns;
    Grid m_buffer;
    int m_cursorRow = 0;
    int m_cursorColumn = 0;
    bool m_pendingWrap = false;
    int m_top = 0;
    int m_bottom;
    bool m_leftRightMode = false;
    int m_left = 0;
    // The margins leave out a column; no margin at all, so that a line feed scrolls the whole
    // screen. Both kept apart, so that CR and line feeds test one flag.
    bool m_columnMargins = false;
    bool m_wholeScreenScrolls = true;
    int m_right;
    bool m_originMode = false;
    bool m_autowrap = true;
    bool m_insertMode = false;
    bool m_bracketedPaste = false;
    std::array<VTCharacterSet, 4> m_characterSets{};
    int m_glSet = 0;
    // Autowrap on, insert mode off and ASCII in GL: text takes the row-at-a-time path.
    bool m_plainPrinting = true;
    std::vector<std::uint8_t> m_tabStops;
    // The last character written, which REP repeats; 0 before any.
    char32_t m_lastCharacter = 0;
    std::deque<Row> m_scrollback;
    qint64 m_droppedLines = 0;
    bool m_isAlternateScreen = false;
    Grid m_savedBuffer;
    std::optional<SavedCursor> m_decCursor;
    VTCell m_current;
    // What erasing leaves in a cell: a blank in the pen's colours.
    VTCell m_erased;
    std::vector<std::uint8_t> m_pendingBytes;
    // How far into m_pendingBytes an unfinished sequence has already been scanned without finding
    // its end, so that a long sequence arriving in small pieces is not rescanned from its start.
    std::size_t m_pendingScanned = 0;
    std::size_t m_scanHint = 0;
    QMap<QString, QString> m_lastReportedDirectory;
    qint64 m_revision = 0;
    // Scratch list of control-sequence parameters, reused between sequences, and beside each how
    // it was written: followed by a colon (a sub-parameter comes next), or left empty.
    static constexpr std::uint8_t subParameterFollows = 0x01;
    static constexpr std::uint8_t missing = 0x02;
    std::vector<std::int64_t> m_parameters;
    std::vector<std::uint8_t> m_parameterMarks;
};

} // namespace tavik
