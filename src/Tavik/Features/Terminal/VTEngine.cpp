#include "Tavik/Features/Terminal/VTEngine.h"

#include "Tavik/Core/SpaceTrimming.h"

#include <QUrl>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <limits>

namespace tavik {

namespace {

// A cell as one word without its padding byte, so that rows compare eight bytes per cell.
static_assert(sizeof(VTCell) == 8 && offsetof(VTCell, character) == 0 && offsetof(VTCell, foreground) == 4 &&
              offsetof(VTCell, background) == 5 && offsetof(VTCell, flags) == 6);
std::uint64_t cellWord(const VTCell& cell)
{
    std::uint64_t word;
    std::memcpy(&word, &cell, sizeof word);
    return word &
           (std::endian::native == std::endian::little ? 0x00FF'FFFF'FFFF'FFFFu : ~std::uint64_t{0xFF});
}

// The row's length without its trailing default blanks. Whole stretches of blank cells are
// compared with memcmp (the padding bytes of blank cells are zero in practice; where one is not,
// the cells are merely kept), then the last stretch eight cells at a time.
// Inlined by force, as decodeUTF8 is: both sit in the feed loop's hottest paths, and the compiler
// stops inlining them once the slower paths call them too.
[[gnu::always_inline]] inline std::size_t textLength(const VTEngine::Row& row)
{
    constexpr std::size_t stretch = 32;
    struct Blanks {
        VTCell cells[stretch];
    };
    static constexpr Blanks blanks{};
    const std::uint64_t blank = cellWord(VTCell::blank());
    const VTCell* cells = row.data();
    std::size_t used = row.size();
    while (used >= stretch && std::memcmp(cells + used - stretch, &blanks, sizeof blanks) == 0) {
        used -= stretch;
    }
    while (used >= 8) {
        std::uint64_t differs = 0;
        for (std::size_t k = used - 8; k < used; ++k) {
            differs |= cellWord(cells[k]) ^ blank;
        }
        if (differs != 0) {
            break;
        }
        used -= 8;
    }
    while (used > 0 && cellWord(cells[used - 1]) == blank) {
        --used;
    }
    return used;
}

constexpr std::uint8_t esc = 0x1B;
constexpr std::uint8_t bel = 0x07;
constexpr char32_t replacementCharacter = 0xFFFD;
constexpr char32_t incompleteCharacter = 0xFFFFFFFF;
constexpr std::int64_t parameterMax = std::numeric_limits<std::int64_t>::max();

bool isContinuation(std::uint8_t b)
{
    return (b & 0xC0) == 0x80;
}

// Decodes the character at data[i]. The lead byte alone decides the length; every byte of that
// length is consumed even when the sequence is ill-formed, which then reads as U+FFFD.
[[gnu::always_inline]] inline char32_t decodeUTF8(const std::uint8_t* data, std::size_t i, std::size_t size,
                                                  std::size_t& length)
{
    const std::uint8_t b0 = data[i];
    if (b0 < 0x80) {
        length = 1;
        return b0;
    }
    if (b0 < 0xC0 || b0 >= 0xF8) {
        // A stray continuation byte or a byte UTF-8 never uses: shown as its Latin-1 character.
        length = 1;
        return b0;
    }
    length = b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
    if (size - i < length) {
        return incompleteCharacter;
    }
    const std::uint8_t b1 = data[i + 1];
    if (length == 2) {
        if (b0 < 0xC2 || !isContinuation(b1)) {
            return replacementCharacter;
        }
        return (char32_t(b0 & 0x1F) << 6) | char32_t(b1 & 0x3F);
    }
    const std::uint8_t b2 = data[i + 2];
    if (length == 3) {
        const std::uint8_t low = b0 == 0xE0 ? 0xA0 : 0x80;
        const std::uint8_t high = b0 == 0xED ? 0x9F : 0xBF;
        if (b1 < low || b1 > high || !isContinuation(b2)) {
            return replacementCharacter;
        }
        return (char32_t(b0 & 0x0F) << 12) | (char32_t(b1 & 0x3F) << 6) | char32_t(b2 & 0x3F);
    }
    const std::uint8_t b3 = data[i + 3];
    if (b0 > 0xF4) {
        return replacementCharacter;
    }
    const std::uint8_t low = b0 == 0xF0 ? 0x90 : 0x80;
    const std::uint8_t high = b0 == 0xF4 ? 0x8F : 0xBF;
    if (b1 < low || b1 > high || !isContinuation(b2) || !isContinuation(b3)) {
        return replacementCharacter;
    }
    return (char32_t(b0 & 0x07) << 18) | (char32_t(b1 & 0x3F) << 12) | (char32_t(b2 & 0x3F) << 6) |
           char32_t(b3 & 0x3F);
}

// Cursor arithmetic on counts from the wire: counts may be as large as an int64 holds, so they
// are compared before they are added.
int clampedForward(int position, std::int64_t count, int last)
{
    if (count >= std::int64_t(last) - position) {
        return last;
    }
    return position + int(count);
}

int clampedBackward(int position, std::int64_t count)
{
    if (count >= position) {
        return 0;
    }
    return position - int(count);
}

int clampedIndex(std::int64_t value, int last)
{
    return value >= last ? last : int(std::max<std::int64_t>(value, 0));
}

void appendCharacter(QString& text, char32_t character)
{
    if (character < 0x10000) {
        text.append(QChar(char16_t(character)));
    } else {
        text.append(QChar(QChar::highSurrogate(character)));
        text.append(QChar(QChar::lowSurrogate(character)));
    }
}

} // namespace

VTEngine::VTEngine(int rows, int columns, QObject* parent)
    : QObject(parent), m_rows(std::max(1, rows)), m_columns(std::max(1, columns)),
      m_buffer(std::size_t(m_rows), Row(std::size_t(m_columns), VTCell::blank())), m_bottom(m_rows),
      m_right(m_columns)
{
    resetTabStops(0);
}

void VTEngine::feed(std::string_view bytes)
{
    feed(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

void VTEngine::feed(const QByteArray& bytes)
{
    feed(std::string_view(bytes.constData(), std::size_t(bytes.size())));
}

void VTEngine::feed(std::span<const std::uint8_t> bytes)
{
    std::size_t consumed = 0;
    if (m_pendingBytes.empty()) {
        // The common case: nothing waits, so the chunk is read in place and only an unfinished
        // tail is copied.
        m_scanHint = 0;
        consumed = interpret(bytes.data(), bytes.size(), 0);
        if (consumed < bytes.size()) {
            m_pendingBytes.assign(bytes.begin() + std::ptrdiff_t(consumed), bytes.end());
            m_pendingScanned = m_scanHint;
        }
    } else {
        m_pendingBytes.insert(m_pendingBytes.end(), bytes.begin(), bytes.end());
        m_scanHint = 0;
        consumed = interpret(m_pendingBytes.data(), m_pendingBytes.size(), m_pendingScanned);
        if (consumed > 0) {
            m_pendingBytes.erase(m_pendingBytes.begin(), m_pendingBytes.begin() + std::ptrdiff_t(consumed));
        }
        m_pendingScanned = m_pendingBytes.empty() ? 0 : m_scanHint;
    }
    if (consumed > 0) {
        ++m_revision;
    }
    if (m_pendingBytes.size() > pendingLimit) {
        // An unterminated sequence would hold back all later output for ever; drop it.
        m_pendingBytes.clear();
        m_pendingBytes.shrink_to_fit();
        m_pendingScanned = 0;
    }
    if (consumed > 0) {
        emit revisionChanged(m_revision);
    }
}

std::size_t VTEngine::interpret(const std::uint8_t* data, std::size_t size, std::size_t resume)
{
    std::size_t i = 0;
    while (i < size) {
        const std::uint8_t b = data[i];
        if (b >= 0x20) {
            bool incomplete = false;
            i = printText(data, i, size, incomplete);
            if (incomplete) {
                m_scanHint = 0;
                return i;
            }
            continue;
        }
        switch (b) {
        case esc: {
            const std::size_t used = handleEscape(data, i, size, i == 0 ? resume : 0);
            if (used == 0) {
                return i;
            }
            i += used;
            continue;
        }
        case 0x08:
            if (m_cursorColumn > leftStop()) {
                --m_cursorColumn;
                m_pendingWrap = false;
            }
            break;
        case 0x09:
            tabForward(1);
            break;
        case 0x0A:
        case 0x0B:
        case 0x0C: {
            // A line feed that scrolls leaves the cursor where it was, and so keeps a pending
            // wrap, as libvterm does.
            const int row = m_cursorRow;
            lineFeed();
            if (m_cursorRow != row) {
                m_pendingWrap = false;
            }
            break;
        }
        case 0x0D: {
            const int to = m_columnMargins ? returnColumn() : 0;
            if (m_cursorColumn != to) {
                m_cursorColumn = to;
                m_pendingWrap = false;
            }
            break;
        }
        case 0x0E:
            m_glSet = 1;
            updatePrinting();
            break;
        case 0x0F:
            m_glSet = 0;
            updatePrinting();
            break;
        default:
            break;
        }
        ++i;
    }
    return i;
}

std::size_t VTEngine::handleEscape(const std::uint8_t* data, std::size_t i, std::size_t size,
                                   std::size_t resume)
{
    if (i + 1 >= size) {
        m_scanHint = 0;
        return 0;
    }
    const std::uint8_t next = data[i + 1];
    switch (next) {
    case '7':
        saveDecCursor();
        return 2;
    case '8':
        restoreDecCursor();
        return 2;
    case 'D':
    case 'E': {
        const int row = m_cursorRow;
        const int column = m_cursorColumn;
        lineFeed();
        if (next == 'E') {
            m_cursorColumn = returnColumn();
        }
        if (m_cursorRow != row || m_cursorColumn != column) {
            m_pendingWrap = false;
        }
        return 2;
    }
    case 'H':
        m_tabStops[std::size_t(m_cursorColumn)] = 1;
        return 2;
    case 'M':
        reverseIndex();
        return 2;
    case 'l':
        // Memory lock (after HP terminals, as xterm has it): the rows above the cursor stay put,
        // as a top margin on the cursor's row when that row lies above the bottom margin. Memory
        // unlock (ESC m) gives the top margin back to the first row.
        if (m_cursorRow < m_bottom - 1) {
            m_top = m_cursorRow;
            marginsChanged();
        }
        return 2;
    case 'm':
        m_top = 0;
        marginsChanged();
        return 2;
    case 'n':
    case 'o':
        m_glSet = next == 'n' ? 2 : 3;
        updatePrinting();
        return 2;
    case '[':
        return handleCSI(data, i, size, resume);
    case ']':
        return handleOSCSequence(data, i, size, resume);
    case 'c':
        resetModes();
        for (Row& row : m_buffer) {
            blankRow(row);
        }
        m_cursorRow = 0;
        m_cursorColumn = 0;
        m_pendingWrap = false;
        return 2;
    default:
        break;
    }
    if (next >= 0x20 && next <= 0x2F) {
        std::size_t p = i + 2;
        while (p < size && data[p] >= 0x20 && data[p] <= 0x2F) {
            ++p;
        }
        if (p >= size) {
            m_scanHint = 0;
            return 0;
        }
        VTCharacterSet set{};
        if (p == i + 2 && next >= '(' && next <= '+' && characterSetNamed(data[p], set)) {
            m_characterSets[std::size_t(next - '(')] = set;
            updatePrinting();
        }
        return p - i + 1;
    }
    return 2;
}

std::size_t VTEngine::handleCSI(const std::uint8_t* data, std::size_t i, std::size_t size, std::size_t resume)
{
    const std::size_t start = i + 2;
    std::size_t p = std::max(start, i + resume);
    while (p < size && (data[p] < 0x40 || data[p] > 0x7E)) {
        ++p;
    }
    if (p >= size) {
        m_scanHint = size - i;
        return 0;
    }
    m_parameters.clear();
    m_parameterMarks.clear();
    std::uint8_t leader = 0;
    std::uint8_t intermediate = 0;
    bool empty = true;
    bool afterColon = false;
    std::int64_t value = 0;
    for (std::size_t q = start; q < p; ++q) {
        const std::uint8_t b = data[q];
        if (b >= '0' && b <= '9') {
            const std::int64_t digit = b - '0';
            const std::int64_t base = empty ? 0 : value;
            value = base > (parameterMax - digit) / 10 ? parameterMax : base * 10 + digit;
            empty = false;
        } else if (b == ';' || b == ':') {
            // A colon separates the sub-parameters of one parameter (4:3, 38:2::r:g:b); every
            // function but SGR reads them as parameters of their own, as libvterm does.
            m_parameters.push_back(empty ? 0 : value);
            m_parameterMarks.push_back(
                std::uint8_t((b == ':' ? subParameterFollows : 0) | (empty ? missing : 0)));
            empty = true;
            afterColon = b == ':';
            value = 0;
        } else if (b >= 0x3C && b <= 0x3F) {
            if (leader == 0) {
                leader = b;
            }
        } else if (b >= 0x20 && b <= 0x2F) {
            intermediate = b;
        }
    }
    if (!empty || afterColon) {
        m_parameters.push_back(value);
        m_parameterMarks.push_back(empty ? missing : 0);
    }
    // Of the sequences with an intermediate byte only the soft reset changes the screen; cursor
    // styles and the like are not kept.
    if (intermediate == 0) {
        applyCSI(data[p], leader);
    } else if (intermediate == '!' && data[p] == 'p' && leader == 0) {
        softReset();
    }
    if (m_parameters.capacity() > 4096) {
        std::vector<std::int64_t>().swap(m_parameters);
        std::vector<std::uint8_t>().swap(m_parameterMarks);
    }
    return p - i + 1;
}

std::size_t VTEngine::handleOSCSequence(const std::uint8_t* data, std::size_t i, std::size_t size,
                                        std::size_t resume)
{
    const std::size_t start = i + 2;
    if (start >= size) {
        m_scanHint = 0;
        return 0;
    }
    std::size_t p = std::max(start, i + resume);
    while (p < size) {
        const std::uint8_t b = data[p];
        if (b == bel) {
            handleOSC(QString::fromUtf8(reinterpret_cast<const char*>(data + start), qsizetype(p - start)));
            return p - i + 1;
        }
        if (b == esc) {
            if (p + 1 >= size) {
                break;
            }
            if (data[p + 1] == '\\') {
                handleOSC(
                    QString::fromUtf8(reinterpret_cast<const char*>(data + start), qsizetype(p - start)));
                return p - i + 2;
            }
        }
        ++p;
    }
    m_scanHint = p - i;
    return 0;
}

void VTEngine::applyCSI(std::uint8_t final, std::uint8_t leader)
{
    const int row = m_cursorRow;
    const int column = m_cursorColumn;
    if (leader == 0 || (leader == '?' && (final == 'J' || final == 'K'))) {
        // Selective erase (CSI ? J, CSI ? K): no cell is protected, so it erases as ED and EL do.
        applyStandardCSI(final);
    } else if (leader == '?' && (final == 'h' || final == 'l')) {
        for (const std::int64_t mode : m_parameters) {
            setDecMode(mode, final == 'h');
        }
    }
    if (m_originMode) {
        // In origin mode no control sequence leaves the cursor outside the margins.
        m_cursorRow = std::clamp(m_cursorRow, m_top, m_bottom - 1);
        m_cursorColumn = std::clamp(m_cursorColumn, m_left, m_right - 1);
    }
    if (m_cursorRow != row || m_cursorColumn != column) {
        m_pendingWrap = false;
    }
}

void VTEngine::applyStandardCSI(std::uint8_t final)
{
    const std::vector<std::int64_t>& params = m_parameters;
    const bool hasP1 = !params.empty();
    const std::int64_t p1 = hasP1 ? params[0] : 0;
    const std::int64_t count = hasP1 ? std::max<std::int64_t>(1, p1) : 1;
    auto position = [](std::int64_t p) { return p <= 1 ? std::int64_t(0) : p - 1; };
    // A row counted from the top of the screen, or of the scroll region in origin mode.
    auto rowAt = [&](std::int64_t p) {
        return m_originMode ? m_top + clampedIndex(position(p), m_bottom - 1 - m_top)
                            : clampedIndex(position(p), m_rows - 1);
    };
    // A column counted from the left edge, or from the left margin in origin mode.
    auto columnAt = [&](std::int64_t p) {
        return m_originMode ? m_left + clampedIndex(position(p), m_right - 1 - m_left)
                            : clampedIndex(position(p), m_columns - 1);
    };
    // Asked only by ICH and DCH, so that the common sequences (SGR above all) do not pay for it.
    auto inRegion = [this] {
        return m_cursorRow >= m_top && m_cursorRow < m_bottom && isInsideColumnMargins();
    };

    switch (final) {
    case '@':
        if (inRegion()) {
            insertCharacters(count);
        }
        break;
    case 'A':
        moveCursor(std::max(topStop(), clampedBackward(m_cursorRow, count)), m_cursorColumn);
        break;
    case 'B':
    case 'e':
        moveCursor(clampedForward(m_cursorRow, count, bottomStop()), m_cursorColumn);
        break;
    case 'C':
    case 'a':
        moveCursor(m_cursorRow, clampedForward(m_cursorColumn, count, rightStop()));
        break;
    case 'D':
        moveCursor(m_cursorRow, std::max(leftStop(), clampedBackward(m_cursorColumn, count)));
        break;
    case 'E':
        moveCursor(clampedForward(m_cursorRow, count, bottomStop()), returnColumn());
        break;
    case 'F':
        moveCursor(std::max(topStop(), clampedBackward(m_cursorRow, count)), returnColumn());
        break;
    case 'G':
    case '`':
        moveCursor(m_cursorRow, columnAt(p1));
        break;
    case 'H':
    case 'f':
        moveCursor(rowAt(p1), columnAt(params.size() > 1 ? params[1] : 0));
        break;
    case 'I':
        tabForward(count);
        break;
    case 'J':
        eraseInDisplay(p1);
        break;
    case 'K':
        eraseInLine(p1);
        break;
    case 'L':
        insertLines(count);
        break;
    case 'M':
        deleteLines(count);
        break;
    case 'P':
        if (inRegion()) {
            deleteCharacters(count);
        }
        break;
    case 'S':
        scrollUp(m_top, m_bottom, count);
        break;
    case 'T':
        scrollDown(m_top, m_bottom, count);
        break;
    case 'X':
        eraseCharacters(count);
        break;
    case 'Z':
        tabBackward(count);
        break;
    case 'b':
        repeatLastCharacter(count);
        break;
    case 'd':
        moveCursor(rowAt(p1), m_cursorColumn);
        break;
    case 'g':
        if (p1 == 0) {
            m_tabStops[std::size_t(m_cursorColumn)] = 0;
        } else if (p1 == 3 || p1 == 5) {
            std::fill(m_tabStops.begin(), m_tabStops.end(), std::uint8_t(0));
        }
        break;
    case 'h':
    case 'l':
        for (const std::int64_t mode : params) {
            setMode(mode, final == 'h');
        }
        break;
    case 'm':
        applySGR();
        break;
    case 'r': {
        // DECSTBM: a region of at least one row, else the whole screen; the cursor goes home.
        const std::int64_t bottom = params.size() > 1 ? params[1] : 0;
        m_top = p1 <= 1 ? 0 : int(std::min<std::int64_t>(p1 - 1, m_rows));
        m_bottom = bottom <= 0 ? m_rows : int(std::min<std::int64_t>(bottom, m_rows));
        if (m_bottom <= m_top) {
            m_top = 0;
            m_bottom = m_rows;
        }
        marginsChanged();
        moveCursor(m_originMode ? m_top : 0, m_originMode ? m_left : 0);
        break;
    }
    case 's':
        // DECSLRM while DECLRMM is set; otherwise the save-cursor of SCO consoles, as in xterm.
        if (m_leftRightMode) {
            setColumnMargins(hasP1 ? p1 : 0, params.size() > 1 ? params[1] : 0);
        } else {
            saveDecCursor();
        }
        break;
    case 'u':
        restoreDecCursor();
        break;
    default:
        break;
    }
}

void VTEngine::setColumnMargins(std::int64_t left, std::int64_t right)
{
    // Parameters as for DECSTBM: a missing or zero right margin is the last column. Margins of
    // fewer than two columns are ignored, as xterm ignores them, and the cursor stays.
    const int first = left <= 1 ? 0 : int(std::min<std::int64_t>(left, m_columns) - 1);
    const int end = right <= 0 ? m_columns : int(std::min<std::int64_t>(right, m_columns));
    if (end - first < 2) {
        return;
    }
    m_left = first;
    m_right = end;
    marginsChanged();
    moveCursor(m_originMode ? m_top : 0, m_originMode ? m_left : 0);
}

void VTEngine::resetColumnMargins()
{
    m_left = 0;
    m_right = m_columns;
    marginsChanged();
}

void VTEngine::marginsChanged()
{
    m_columnMargins = m_left != 0 || m_right != m_columns;
    m_wholeScreenScrolls = m_top == 0 && m_bottom == m_rows && !m_columnMargins;
    updatePrinting();
}

void VTEngine::moveCursor(int row, int column)
{
    m_cursorRow = row;
    m_cursorColumn = column;
    m_pendingWrap = false;
}

void VTEngine::setMode(std::int64_t mode, bool set)
{
    if (mode == 4) {
        m_insertMode = set;
        updatePrinting();
    }
}

void VTEngine::setDecMode(std::int64_t mode, bool set)
{
    switch (mode) {
    case 6:
        m_originMode = set;
        moveCursor(set ? m_top : 0, set ? m_left : 0);
        break;
    case 69:
        // DECLRMM; resetting it gives the whole width back.
        m_leftRightMode = set;
        if (!set) {
            resetColumnMargins();
        }
        break;
    case 7:
        m_autowrap = set;
        updatePrinting();
        break;
    case 47:
    case 1047:
        setAlternateScreen(set);
        break;
    case 1049:
        // The cursor is saved in the one slot ESC 7 also uses, and stays where it is.
        setAlternateScreen(set);
        [[fallthrough]];
    case 1048:
        if (set) {
            saveDecCursor();
        } else {
            restoreDecCursor();
        }
        break;
    case 2004:
        m_bracketedPaste = set;
        break;
    default:
        break;
    }
}

void VTEngine::applySGR()
{
    static const std::vector<std::int64_t> reset{0};
    static const std::vector<std::uint8_t> noMarks{0};
    const bool none = m_parameters.empty();
    const std::vector<std::int64_t>& params = none ? reset : m_parameters;
    const std::vector<std::uint8_t>& marks = none ? noMarks : m_parameterMarks;
    const std::size_t n = params.size();
    auto subParameterAfter = [&](std::size_t k) { return (marks[k] & subParameterFollows) != 0; };
    for (std::size_t k = 0; k < n; ++k) {
        const std::int64_t p = params[k];
        if (p == 0) {
            m_current = VTCell::blank();
        } else if (p == 1) {
            m_current.setBold(true);
        } else if (p == 7) {
            m_current.setInverse(true);
        } else if (p == 22) {
            m_current.setBold(false);
        } else if (p == 27) {
            m_current.setInverse(false);
        } else if (p >= 30 && p <= 37) {
            m_current.foreground = std::uint8_t(p - 30);
        } else if (p == 39) {
            m_current.foreground = 7;
        } else if (p >= 40 && p <= 47) {
            m_current.background = std::uint8_t(p - 40);
        } else if (p == 49) {
            m_current.background = 0;
        } else if (p >= 90 && p <= 97) {
            m_current.foreground = std::uint8_t(p - 82);
        } else if (p >= 100 && p <= 107) {
            m_current.background = std::uint8_t(p - 92);
        } else if ((p == 38 || p == 48) && subParameterAfter(k)) {
            // 38:5:n and 38:2:[id:]r:g:b, read as libvterm reads them: the palette's values are
            // taken from what follows, and the rest of the group is passed over below.
            std::uint8_t& colour = p == 38 ? m_current.foreground : m_current.background;
            if (k + 1 < n) {
                const std::int64_t palette = params[k + 1];
                ++k;
                if (palette == 5 && k + 1 < n) {
                    ++k;
                    if ((marks[k] & missing) == 0) {
                        colour = std::uint8_t(std::min<std::int64_t>(params[k], 255));
                    }
                } else if (palette == 2) {
                    // Direct colours: the pen has palette indices only, so the values are skipped.
                    k += std::min<std::size_t>(3, n - k - 1);
                }
            }
        } else if (p == 38 || p == 48) {
            if (k + 2 < n && params[k + 1] == 5) {
                const auto colour = std::uint8_t(std::min<std::int64_t>(params[k + 2], 255));
                (p == 38 ? m_current.foreground : m_current.background) = colour;
                k += 2;
            } else if (k + 4 < n && params[k + 1] == 2) {
                // Direct colours: the pen has palette indices only, so the values are skipped.
                k += 4;
            }
        }
        // The sub-parameters that follow (the style of 4:3, what the pen does not keep) belong to
        // this code, never codes of their own.
        while (k + 1 < n && subParameterAfter(k)) {
            ++k;
        }
    }
    penChanged();
}

void VTEngine::handleOSC(const QString& text)
{
    const qsizetype separator = text.indexOf(u';');
    if (separator < 0) {
        return;
    }
    const QString name = text.left(separator);
    const QString argument = text.mid(separator + 1);
    if (name == u"7") {
        const qsizetype colon = argument.indexOf(u':');
        if (colon < 0 || QStringView(argument).left(colon) != u"file") {
            return;
        }
        const QUrl url(argument, QUrl::StrictMode);
        if (!url.isValid()) {
            return;
        }
        report(url.path(QUrl::FullyDecoded), name);
    } else if (name == u"0" || name == u"2") {
        const qsizetype colon = argument.lastIndexOf(u':');
        if (colon < 0) {
            return;
        }
        const QString candidate = trimmedSpacesAndTabs(argument.mid(colon + 1));
        if (candidate.startsWith(u'/') || candidate.startsWith(u'~')) {
            report(candidate, name);
        }
    }
}

void VTEngine::report(const QString& directory, const QString& source)
{
    const auto found = m_lastReportedDirectory.constFind(source);
    if (found != m_lastReportedDirectory.constEnd() && *found == directory) {
        return;
    }
    m_lastReportedDirectory.insert(source, directory);
    if (onDirectoryChanged) {
        onDirectoryChanged(directory);
    }
}

// printText stores a cell as one word with the character in its low 32 bits.
static_assert(std::endian::native == std::endian::little && offsetof(VTCell, character) == 0);

VTCell* VTEngine::wrapToNextRow()
{
    m_cursorColumn = 0;
    lineFeed();
    return m_buffer[std::size_t(m_cursorRow)].data();
}

std::size_t VTEngine::printText(const std::uint8_t* data, std::size_t i, std::size_t size, bool& incomplete)
{
    if (!m_plainPrinting) {
        return printEachCharacter(data, i, size, incomplete);
    }
    // The hot loop: the row and column live in locals and are written back once per run, and each
    // cell is stored as one 8-byte word (the pen's attributes above the character). Here column
    // equal to columns stands for the pending wrap.
    const int columns = m_columns;
    int column = m_pendingWrap ? columns : m_cursorColumn;
    const std::size_t start = i;
    char32_t lastDecoded = 0;
    VTCell* row = m_buffer[std::size_t(m_cursorRow)].data();
    VTCell penCell = m_current;
    penCell.character = 0;
    std::uint64_t pen = 0;
    std::memcpy(&pen, &penCell, sizeof pen);
    auto store = [](VTCell* at, std::uint64_t bits) {
        std::memcpy(static_cast<void*>(at), &bits, sizeof bits);
    };
    while (i < size) {
        const std::uint8_t b = data[i];
        if (b < 0x20) {
            break;
        }
        if (b < 0x80) {
            // A run of single-byte characters is copied a row at a time.
            for (;;) {
                if (column >= columns) {
                    column = 0;
                    row = wrapToNextRow();
                }
                VTCell* out = row + column;
                const int room = columns - column;
                int n = 0;
                while (n < room && i < size && data[i] >= 0x20 && data[i] < 0x80) {
                    store(out + n, pen | data[i]);
                    ++n;
                    ++i;
                }
                column += n;
                if (n < room || i >= size || data[i] < 0x20 || data[i] >= 0x80) {
                    break;
                }
            }
            continue;
        }
        std::size_t length = 1;
        const char32_t character = decodeUTF8(data, i, size, length);
        if (character == incompleteCharacter) {
            incomplete = true;
            break;
        }
        const int width = displayWidth(character);
        if (column + width > columns) {
            column = 0;
            row = wrapToNextRow();
        }
        store(row + column, pen | character);
        if (width == 2 && column + 1 < columns) {
            store(row + column + 1, pen);
        }
        // On a one-column grid a double-width character still takes only the one cell; the cursor
        // stops at the pending-wrap position instead of running past the grid.
        column = std::min(column + width, columns);
        lastDecoded = character;
        i += length;
    }
    m_pendingWrap = column >= columns;
    m_cursorColumn = m_pendingWrap ? columns - 1 : column;
    if (i > start) {
        // The last character written, for REP: its last byte tells whether it was ASCII.
        m_lastCharacter = data[i - 1] < 0x80 ? char32_t(data[i - 1]) : lastDecoded;
    }
    return i;
}

// Kept out of printText, whose registers and frame stay those of the plain path.
[[gnu::noinline]] std::size_t VTEngine::printEachCharacter(const std::uint8_t* data, std::size_t i,
                                                           std::size_t size, bool& incomplete)
{
    const VTCharacterSet set = m_characterSets[std::size_t(m_glSet)];
    while (i < size && data[i] >= 0x20) {
        std::size_t length = 1;
        char32_t character = 0;
        if (data[i] < 0x80) {
            character = translated(set, data[i]);
        } else {
            character = decodeUTF8(data, i, size, length);
            if (character == incompleteCharacter) {
                incomplete = true;
                break;
            }
        }
        put(character);
        i += length;
    }
    return i;
}

void VTEngine::put(char32_t character)
{
    const int width = displayWidth(character);
    // Text wraps at the right margin, or at the edge once the cursor stands beyond that margin.
    int edge = m_cursorColumn < m_right ? m_right : m_columns;
    if (m_pendingWrap || m_cursorColumn + width > edge) {
        // A pending wrap is taken even with autowrap off, and a wide character that does not fit
        // moves to the next row whole. The line feed sees the column the text ended on.
        m_pendingWrap = false;
        lineFeed();
        m_cursorColumn = m_left;
        edge = m_right;
    }
    Row& row = m_buffer[std::size_t(m_cursorRow)];
    const int column = m_cursorColumn;
    if (m_insertMode && isInsideColumnMargins()) {
        // Inserting as ICH does: only inside the margins, and up to the right one.
        const int k = std::min(width, m_right - column);
        std::move_backward(row.begin() + column, row.begin() + m_right - k, row.begin() + m_right);
    }
    VTCell cell = m_current;
    cell.character = character;
    row[std::size_t(column)] = cell;
    if (width == 2 && column + 1 < m_columns) {
        cell.character = 0;
        row[std::size_t(column + 1)] = cell;
    }
    if (column + width >= edge) {
        // With autowrap off the cursor stays put and the next character overwrites this one.
        if (m_autowrap) {
            m_cursorColumn = edge - 1;
            m_pendingWrap = true;
        }
    } else {
        m_cursorColumn = column + width;
    }
    m_lastCharacter = character;
}

void VTEngine::repeatLastCharacter(std::int64_t count)
{
    if (m_lastCharacter == 0) {
        return;
    }
    // Written as if printed again; more than a screenful only scrolls the same characters by.
    const std::int64_t n = std::min<std::int64_t>(count, std::int64_t(m_rows) * m_columns);
    for (std::int64_t k = 0; k < n; ++k) {
        put(m_lastCharacter);
    }
}

void VTEngine::lineFeed()
{
    if (m_cursorRow == m_bottom - 1) {
        if (m_wholeScreenScrolls) {
            scrollWholeScreenUp();
        } else if (isInsideColumnMargins()) {
            // Beside the left and right margins the cursor is at the bottom already.
            scrollUp(m_top, m_bottom, 1);
        }
    } else if (m_cursorRow < m_rows - 1) {
        ++m_cursorRow;
    }
}

void VTEngine::scrollWholeScreenUp()
{
    Row top = std::move(m_buffer.front());
    m_buffer.pop_front();
    // Work in proportion to the text, not to the width: the scrollback keeps a copy only as long
    // as the row's text (trailing default blanks dropped), and the row itself, still in the
    // cache, becomes the new bottom row with only its text blanked (the rest is blank already).
    const std::size_t used = textLength(top);
    if (!m_isAlternateScreen) {
        keepInScrollback(top, used);
    }
    if (top.size() == std::size_t(m_columns) && m_erased == VTCell::blank()) {
        std::fill_n(top.begin(), used, VTCell::blank());
    } else {
        blankRow(top);
    }
    m_buffer.push_back(std::move(top));
}

void VTEngine::keepInScrollback(const Row& row, std::size_t used)
{
    Row kept;
    if (m_scrollback.size() >= std::size_t(scrollbackLimit)) {
        kept = std::move(m_scrollback.front());
        m_scrollback.pop_front();
        ++m_droppedLines;
    }
    kept.assign(row.begin(), row.begin() + std::ptrdiff_t(used));
    m_scrollback.push_back(std::move(kept));
}

void VTEngine::scrollUp(int top, int bottom, std::int64_t count)
{
    if (hasColumnMargins()) {
        scrollColumnsUp(top, bottom, int(std::min<std::int64_t>(count, bottom - top)));
        return;
    }
    if (count >= bottom - top) {
        // More than the region holds: it is simply erased, and nothing is kept.
        for (int r = top; r < bottom; ++r) {
            blankRow(m_buffer[std::size_t(r)]);
        }
        return;
    }
    const int n = int(count);
    if (top == 0 && bottom == m_rows) {
        for (int k = 0; k < n; ++k) {
            scrollWholeScreenUp();
        }
        return;
    }
    // Lines leaving a region at the top of the main screen are kept, as xterm keeps them.
    if (top == 0 && !m_isAlternateScreen) {
        for (int r = 0; r < n; ++r) {
            const Row& row = m_buffer[std::size_t(r)];
            keepInScrollback(row, textLength(row));
        }
    }
    std::rotate(m_buffer.begin() + top, m_buffer.begin() + top + n, m_buffer.begin() + bottom);
    for (int r = bottom - n; r < bottom; ++r) {
        blankRow(m_buffer[std::size_t(r)]);
    }
}

void VTEngine::scrollDown(int top, int bottom, std::int64_t count)
{
    const int n = int(std::min<std::int64_t>(count, bottom - top));
    if (hasColumnMargins()) {
        scrollColumnsDown(top, bottom, n);
        return;
    }
    std::rotate(m_buffer.begin() + top, m_buffer.begin() + bottom - n, m_buffer.begin() + bottom);
    for (int r = top; r < top + n; ++r) {
        blankRow(m_buffer[std::size_t(r)]);
    }
}

// A rectangle scrolls cell by cell; nothing that leaves it is kept, as in xterm.
void VTEngine::scrollColumnsUp(int top, int bottom, int count)
{
    const auto left = std::ptrdiff_t(m_left);
    const auto right = std::ptrdiff_t(m_right);
    for (int r = top; r < bottom; ++r) {
        Row& row = m_buffer[std::size_t(r)];
        if (r + count < bottom) {
            const Row& from = m_buffer[std::size_t(r + count)];
            std::copy(from.begin() + left, from.begin() + right, row.begin() + left);
        } else {
            std::fill(row.begin() + left, row.begin() + right, m_erased);
        }
    }
}

void VTEngine::scrollColumnsDown(int top, int bottom, int count)
{
    const auto left = std::ptrdiff_t(m_left);
    const auto right = std::ptrdiff_t(m_right);
    for (int r = bottom - 1; r >= top; --r) {
        Row& row = m_buffer[std::size_t(r)];
        if (r - count >= top) {
            const Row& from = m_buffer[std::size_t(r - count)];
            std::copy(from.begin() + left, from.begin() + right, row.begin() + left);
        } else {
            std::fill(row.begin() + left, row.begin() + right, m_erased);
        }
    }
}

void VTEngine::reverseIndex()
{
    if (m_cursorRow == m_top) {
        if (isInsideColumnMargins()) {
            scrollDown(m_top, m_bottom, 1);
        }
    } else if (m_cursorRow > 0) {
        --m_cursorRow;
        m_pendingWrap = false;
    }
}

void VTEngine::tabForward(std::int64_t count)
{
    const int column = m_cursorColumn;
    const int last = rightStop();
    while (count > 0 && m_cursorColumn < last) {
        ++m_cursorColumn;
        if (m_tabStops[std::size_t(m_cursorColumn)] != 0) {
            --count;
        }
    }
    if (m_cursorColumn != column) {
        m_pendingWrap = false;
    }
}

void VTEngine::tabBackward(std::int64_t count)
{
    const int column = m_cursorColumn;
    const int first = leftStop();
    while (count > 0 && m_cursorColumn > first) {
        --m_cursorColumn;
        if (m_tabStops[std::size_t(m_cursorColumn)] != 0) {
            --count;
        }
    }
    if (m_cursorColumn != column) {
        m_pendingWrap = false;
    }
}

void VTEngine::resetTabStops(int from)
{
    m_tabStops.resize(std::size_t(m_columns));
    for (int c = from; c < m_columns; ++c) {
        m_tabStops[std::size_t(c)] = c % 8 == 0 ? 1 : 0;
    }
}

void VTEngine::resetModes()
{
    softReset();
    // As in xterm, a full reset forgets that the program asked for bracketed paste; a soft one
    // keeps it.
    m_bracketedPaste = false;
    resetTabStops(0);
}

void VTEngine::softReset()
{
    setPen(VTCell::blank());
    m_top = 0;
    m_bottom = m_rows;
    m_leftRightMode = false;
    resetColumnMargins();
    m_originMode = false;
    m_autowrap = true;
    m_insertMode = false;
    m_characterSets.fill(VTCharacterSet::ascii);
    m_glSet = 0;
    updatePrinting();
}

void VTEngine::setPen(const VTCell& pen)
{
    m_current = pen;
    penChanged();
}

void VTEngine::penChanged()
{
    // Erased cells take the pen's colours but not its attributes, as in xterm.
    m_erased = VTCell::blank();
    m_erased.foreground = m_current.foreground;
    m_erased.background = m_current.background;
}

void VTEngine::updatePrinting()
{
    m_plainPrinting = m_autowrap && !m_insertMode && !hasColumnMargins() &&
                      m_characterSets[std::size_t(m_glSet)] == VTCharacterSet::ascii;
}

void VTEngine::setAlternateScreen(bool on)
{
    // The cursor stays where it is either way; entering again only clears the alternate screen.
    if (on) {
        if (m_isAlternateScreen) {
            for (Row& row : m_buffer) {
                blankRow(row);
            }
            return;
        }
        m_savedBuffer = std::move(m_buffer);
        m_buffer.assign(std::size_t(m_rows), Row(std::size_t(m_columns), m_erased));
        m_isAlternateScreen = true;
        return;
    }
    if (!m_isAlternateScreen) {
        return;
    }
    m_buffer = fit(m_savedBuffer, m_rows, m_columns);
    m_savedBuffer.clear();
    m_isAlternateScreen = false;
}

void VTEngine::eraseInLine(std::int64_t mode)
{
    Row& row = m_buffer[std::size_t(m_cursorRow)];
    if (mode == 0) {
        std::fill(row.begin() + m_cursorColumn, row.end(), m_erased);
    } else if (mode == 1) {
        std::fill(row.begin(), row.begin() + m_cursorColumn + 1, m_erased);
    } else if (mode == 2) {
        blankRow(row);
    }
}

void VTEngine::eraseInDisplay(std::int64_t mode)
{
    if (mode == 0) {
        eraseInLine(0);
        for (int r = m_cursorRow + 1; r < m_rows; ++r) {
            blankRow(m_buffer[std::size_t(r)]);
        }
    } else if (mode == 1) {
        for (int r = 0; r < m_cursorRow; ++r) {
            blankRow(m_buffer[std::size_t(r)]);
        }
        eraseInLine(1);
    } else if (mode == 2) {
        for (Row& row : m_buffer) {
            blankRow(row);
        }
    } else if (mode == 3) {
        // Erases the saved lines only; the screen stays.
        m_droppedLines += qint64(m_scrollback.size());
        m_scrollback.clear();
    }
}

void VTEngine::eraseCharacters(std::int64_t count)
{
    Row& row = m_buffer[std::size_t(m_cursorRow)];
    const int end = clampedForward(m_cursorColumn, count, m_columns);
    std::fill(row.begin() + m_cursorColumn, row.begin() + end, m_erased);
}

void VTEngine::insertLines(std::int64_t count)
{
    if (m_cursorRow >= m_top && m_cursorRow < m_bottom && isInsideColumnMargins()) {
        scrollDown(m_cursorRow, m_bottom, count);
    }
}

void VTEngine::deleteLines(std::int64_t count)
{
    if (m_cursorRow >= m_top && m_cursorRow < m_bottom && isInsideColumnMargins()) {
        scrollUp(m_cursorRow, m_bottom, count);
    }
}

// Both shift the cells from the cursor to the right margin (the edge without margins).
void VTEngine::insertCharacters(std::int64_t count)
{
    const int k = int(std::min<std::int64_t>(count, m_right - m_cursorColumn));
    Row& row = m_buffer[std::size_t(m_cursorRow)];
    const auto end = row.begin() + m_right;
    std::move_backward(row.begin() + m_cursorColumn, end - k, end);
    std::fill(row.begin() + m_cursorColumn, row.begin() + m_cursorColumn + k, m_erased);
}

void VTEngine::deleteCharacters(std::int64_t count)
{
    const int k = int(std::min<std::int64_t>(count, m_right - m_cursorColumn));
    Row& row = m_buffer[std::size_t(m_cursorRow)];
    const auto end = row.begin() + m_right;
    std::move(row.begin() + m_cursorColumn + k, end, row.begin() + m_cursorColumn);
    std::fill(end - k, end, m_erased);
}

void VTEngine::saveDecCursor()
{
    m_decCursor = SavedCursor{m_cursorRow, m_cursorColumn, m_current};
}

void VTEngine::restoreDecCursor()
{
    // With nothing saved, the cursor goes home with the default pen, as in xterm.
    const SavedCursor saved = m_decCursor.value_or(SavedCursor{});
    const int row = std::min(m_rows - 1, saved.row);
    const int column = std::min(m_columns - 1, saved.column);
    if (row != m_cursorRow || column != m_cursorColumn) {
        m_pendingWrap = false;
    }
    m_cursorRow = row;
    m_cursorColumn = column;
    setPen(saved.pen);
}

void VTEngine::blankRow(Row& row) const
{
    row.resize(std::size_t(m_columns));
    if (!(m_erased == VTCell::blank())) {
        std::fill(row.begin(), row.end(), m_erased);
        return;
    }
    // Runs on every line feed, mostly on a row that left the cache long ago: filled eight cells
    // (a cache line) per copy, which the compiler turns into wide stores.
    static constexpr std::size_t block = 8;
    struct Blanks {
        VTCell cells[block];
    };
    static constexpr Blanks blanks{};
    VTCell* cells = row.data();
    const std::size_t n = row.size();
    std::size_t k = 0;
    for (; k + block <= n; k += block) {
        std::memcpy(static_cast<void*>(cells + k), &blanks, sizeof blanks);
    }
    for (; k < n; ++k) {
        cells[k] = VTCell::blank();
    }
}

VTEngine::Grid VTEngine::fit(const Grid& lines, int rows, int columns)
{
    Grid result(std::size_t(rows), Row(std::size_t(columns), VTCell::blank()));
    const std::size_t rowCount = std::min(lines.size(), std::size_t(rows));
    for (std::size_t r = 0; r < rowCount; ++r) {
        const std::size_t n = std::min(lines[r].size(), std::size_t(columns));
        std::copy_n(lines[r].begin(), n, result[r].begin());
    }
    return result;
}

void VTEngine::resize(int rows, int columns)
{
    if (rows < 1 || columns < 1 || (rows == m_rows && columns == m_columns)) {
        return;
    }
    for (Row& row : m_buffer) {
        row.resize(std::size_t(columns), VTCell::blank());
    }
    if (rows < m_rows) {
        const int d = m_rows - rows;
        for (int r = 0; r < d; ++r) {
            if (!m_isAlternateScreen) {
                m_scrollback.push_back(std::move(m_buffer[std::size_t(r)]));
            }
        }
        m_buffer.erase(m_buffer.begin(), m_buffer.begin() + d);
        while (m_scrollback.size() > std::size_t(scrollbackLimit)) {
            m_scrollback.pop_front();
            ++m_droppedLines;
        }
        m_cursorRow -= d;
    } else if (rows > m_rows) {
        const int g = rows - m_rows;
        const int t = m_isAlternateScreen ? 0 : int(std::min(std::size_t(g), m_scrollback.size()));
        std::vector<Row> restored;
        for (int k = 0; k < t; ++k) {
            restored.push_back(std::move(m_scrollback.back()));
            m_scrollback.pop_back();
        }
        std::reverse(restored.begin(), restored.end());
        for (Row& row : restored) {
            row.resize(std::size_t(columns), VTCell::blank());
        }
        m_buffer.insert(m_buffer.begin(), std::make_move_iterator(restored.begin()),
                        std::make_move_iterator(restored.end()));
        m_cursorRow += t;
        for (int k = 0; k < g - t; ++k) {
            m_buffer.emplace_back(std::size_t(columns), VTCell::blank());
        }
    }
    m_rows = rows;
    m_columns = columns;
    m_cursorRow = std::min(std::max(m_cursorRow, 0), rows - 1);
    m_cursorColumn = std::min(std::max(m_cursorColumn, 0), columns - 1);
    m_pendingWrap = false;
    // As in xterm, a new size drops the scroll region and the margins; new columns get the
    // default tab stops.
    m_top = 0;
    m_bottom = rows;
    resetColumnMargins();
    resetTabStops(int(std::min(m_tabStops.size(), std::size_t(columns))));
}

void VTEngine::clearViewport()
{
    if (m_isAlternateScreen) {
        return;
    }
    Row kept = m_buffer[std::size_t(m_cursorRow)];
    m_droppedLines += qint64(m_scrollback.size());
    m_scrollback.clear();
    for (Row& row : m_buffer) {
        row.assign(std::size_t(m_columns), VTCell::blank());
    }
    m_buffer[0] = std::move(kept);
    m_cursorRow = 0;
    ++m_revision;
    emit revisionChanged(m_revision);
}

QString VTEngine::currentLineText() const
{
    QString text = plainText(m_buffer[std::size_t(m_cursorRow)]);
    qsizetype end = text.size();
    while (end > 0 && text[end - 1] == u' ') {
        --end;
    }
    text.truncate(end);
    return text;
}

int VTEngine::wideTableWidth(char32_t c)
{
    struct Range {
        char32_t from;
        char32_t to;
    };
    static constexpr Range wide[] = {
        {0x1100, 0x115F}, {0x2E80, 0x303E}, {0x3041, 0x4DBF},   {0x4E00, 0x9FFF},
        {0xA000, 0xA4CF}, {0xAC00, 0xD7A3}, {0xF900, 0xFAFF},   {0xFE30, 0xFE4F},
        {0xFF00, 0xFF60}, {0xFFE0, 0xFFE6}, {0x1F300, 0x1FAFF}, {0x20000, 0x3FFFD},
    };
    for (const Range& range : wide) {
        if (c < range.from) {
            return 1;
        }
        if (c <= range.to) {
            return 2;
        }
    }
    return 1;
}

QString VTEngine::plainText(const Row& row)
{
    QString text;
    text.reserve(qsizetype(row.size()));
    for (const VTCell& cell : row) {
        if (!cell.isPlaceholder()) {
            appendCharacter(text, cell.character);
        }
    }
    return text;
}

} // namespace tavik
