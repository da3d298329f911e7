#pragma once

#include <QStringView>

#include <array>
#include <initializer_list>
#include <optional>

namespace tavik {

// Finds where a paste holds one of the command shapes the paste guard warns about. Each shape
// answers exactly as its regular expression (in the comments below) answered: the leftmost match,
// and of it the span greedy matching gives. As the guard's regular expressions read them, \w is a
// letter, a number or the underscore; \s a Unicode separator, tab to carriage return, NEL or U+180E;
// the dot anything but a line feed; $ the end or a final line feed; (?i) folds ASCII case and the
// long s to s. The scans read every character a bounded number of times, so that no text, however
// its lines are built, costs more than a few passes over it; a backtracking engine took minutes on
// some of these patterns.
//
// The text has line feeds only: the guard turns CR LF and lone CR into LF first.
class CommandScanner {
public:
    enum class Shape {
        recursiveDeleteFlags, // \brm\s+(-[a-zA-Z]*[rR][a-zA-Z]*f|-[a-zA-Z]*f[a-zA-Z]*[rR])
        recursiveDeleteWord,  // \brm\s+-{1,2}recursive
        dropDatabase,         // (?i)\bdrop\s+(database|table|schema)\b
        truncateTable,        // (?i)\btruncate\s+(table\s+)?\w
        makeFilesystem,       // \bmkfs(\.\w+)?\b
        ddToDevice,           // \bdd\b[^\n]*\bof=/dev/
        redirectToDevice,     // >\s*/dev/(sd|nvme|disk)
        openPermissions,      // \bchmod\s+(-[a-zA-Z]*R[a-zA-Z]*\s+)?777\s+/
        changeOwnerOfRoot,    // \bchown\s+-[a-zA-Z]*R[a-zA-Z]*\s+[^\s]+\s+/\s*$
        stopServer,           // \b(shutdown|reboot|halt|poweroff)\b
        killAll,              // \bkillall\s+-9
        forkBomb,             // :\(\)\s*\{.*\|.*&.*\}\s*;\s*:
        downloadIntoShell,    // \b(curl|wget)\b[^\n|]*\|\s*(sudo\s+)?(ba)?sh\b
        forcePush,            // (?i)\bgit\s+push\s+(-f|--force)\b
        // No regular expression: rm whose options, however spelled (-r -f, -R --force, -fv -r,
        // --rec --force, -v --recursive), ask for what the first two shapes ask for: a recursive
        // and forced deletion, or --recursive. Options are the words after rm, separated by blanks
        // (space, tab), up to "--" or the end of the command (a line end, ; & | ( )); as GNU rm
        // takes them, options may follow operands and long ones may be cut short.
        recursiveDeleteOptions,
    };

    // Offsets in UTF-16 code units: [start, end).
    struct Span {
        qsizetype start = 0;
        qsizetype end = 0;
        friend bool operator==(const Span&, const Span&) = default;
    };

    // The text must outlive the scanner.
    explicit CommandScanner(QStringView text) : m_text(text) {}

    std::optional<Span> find(Shape shape);

    // Characters read so far by every find(): the work the scans have cost.
    qint64 reads() const { return m_reads; }

private:
    std::optional<Span> recursiveDeleteFlags();
    std::optional<Span> recursiveDeleteWord();
    std::optional<Span> dropDatabase();
    std::optional<Span> truncateTable();
    std::optional<Span> makeFilesystem();
    std::optional<Span> ddToDevice();
    std::optional<Span> redirectToDevice();
    std::optional<Span> openPermissions();
    std::optional<Span> changeOwnerOfRoot();
    std::optional<Span> stopServer();
    std::optional<Span> killAll();
    std::optional<Span> forkBomb();
    std::optional<Span> downloadIntoShell();
    std::optional<Span> forcePush();
    std::optional<Span> recursiveDeleteOptions();

    // The code unit at i; 0 past the end.
    char16_t at(qsizetype i)
    {
        if (i >= m_text.size())
            return 0;
        ++m_reads;
        return m_text[i].unicode();
    }
    // Code units of the character that starts at i (a surrogate pair is one character).
    qsizetype characterLength(qsizetype i);
    bool isWordAt(qsizetype i);
    bool isWordBefore(qsizetype i);
    // \b before a word character at i, and after a word character that ends at i.
    bool wordStartsAt(qsizetype i) { return !isWordBefore(i); }
    bool wordEndsAt(qsizetype i) { return !isWordAt(i); }
    bool literalAt(qsizetype i, const char* word);
    bool caselessAt(qsizetype i, const char* word);
    // The end of the run that starts at i: white space (\s), ASCII letters, not white space,
    // word characters.
    qsizetype spacesFrom(qsizetype i);
    qsizetype lettersFrom(qsizetype i);
    qsizetype nonSpacesFrom(qsizetype i);
    qsizetype wordFrom(qsizetype i);
    // \s+ from i: the end of the run, or nothing when i holds no white space.
    std::optional<qsizetype> someSpacesFrom(qsizetype i);
    // The next position at or after `from` that holds c (an ASCII character), or -1. Each
    // character's last answer is kept, so that asking for the nearest of several characters
    // again and again does not read the same stretch twice.
    qsizetype nextOf(qsizetype from, char16_t c);
    qsizetype nextOfAny(qsizetype from, std::initializer_list<char16_t> characters);
    // \s+- from i: where the dash stands, or nothing.
    std::optional<qsizetype> dashAfterSpacesFrom(qsizetype i);
    // Whether [from, to) holds c.
    bool holds(qsizetype from, qsizetype to, char16_t c);
    // Where `word`, with a word boundary before it, begins at or after `from`; -1 when nowhere.
    qsizetype nextWord(qsizetype from, const char* word, bool caseless = false);
    // The end of `\s*;\s*:` from i, or nothing.
    std::optional<qsizetype> bombTailFrom(qsizetype i);
    // The end of `(ba)?sh\b` from i, or nothing.
    std::optional<qsizetype> shellFrom(qsizetype i);

    struct Sighting {
        qsizetype from = -1; // -1: not looked for yet
        qsizetype at = -1;   // the first one at or after `from`, -1: none
    };

    QStringView m_text;
    qint64 m_reads = 0;
    std::array<Sighting, 128> m_seen;
};

} // namespace tavik
