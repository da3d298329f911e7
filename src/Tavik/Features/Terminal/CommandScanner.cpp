#include "Tavik/Features/Terminal/CommandScanner.h"

#include <QChar>
#include <QString>

#include <cstring>

namespace tavik {

namespace {

// \s of the patterns: every Unicode separator, the ASCII controls from tab to carriage return,
// NEL and the Mongolian vowel separator (still horizontal space to the regular-expression engine).
bool isPatternSpace(char16_t c)
{
    return QChar::isSpace(char32_t(c)) || c == 0x180E;
}

// \w of the patterns: letters, numbers and the underscore.
bool isPatternWord(char32_t c)
{
    return c == u'_' || QChar::isLetterOrNumber(c);
}

// What separates the words of a shell command, and what ends the command.
bool isBlank(char16_t c)
{
    return c == u' ' || c == u'\t';
}

bool endsCommand(char16_t c)
{
    return c == u'\n' || c == u';' || c == u'&' || c == u'|' || c == u'(' || c == u')';
}

// Whether `name` is `option` or a beginning of it, as getopt_long takes a long option cut short
// (none of rm's other long options begins like --force or --recursive).
bool longOptionNames(QStringView name, const char* option)
{
    return !name.isEmpty() && QLatin1StringView(option).startsWith(name);
}

bool isAsciiLetter(char16_t c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

// One character of a caseless pattern word (written in lower case) against the text: its upper
// case, and for s the long s, which folds to it.
bool caselessEqual(char16_t c, char w)
{
    if (w >= 'a' && w <= 'z')
        return c == char16_t(w) || c == char16_t(w - 'a' + 'A') || (w == 's' && c == 0x017F);
    return c == char16_t(w);
}

} // namespace

std::optional<CommandScanner::Span> CommandScanner::find(Shape shape)
{
    switch (shape) {
    case Shape::recursiveDeleteFlags:
        return recursiveDeleteFlags();
    case Shape::recursiveDeleteWord:
        return recursiveDeleteWord();
    case Shape::dropDatabase:
        return dropDatabase();
    case Shape::truncateTable:
        return truncateTable();
    case Shape::makeFilesystem:
        return makeFilesystem();
    case Shape::ddToDevice:
        return ddToDevice();
    case Shape::redirectToDevice:
        return redirectToDevice();
    case Shape::openPermissions:
        return openPermissions();
    case Shape::changeOwnerOfRoot:
        return changeOwnerOfRoot();
    case Shape::stopServer:
        return stopServer();
    case Shape::killAll:
        return killAll();
    case Shape::forkBomb:
        return forkBomb();
    case Shape::downloadIntoShell:
        return downloadIntoShell();
    case Shape::forcePush:
        return forcePush();
    case Shape::recursiveDeleteOptions:
        return recursiveDeleteOptions();
    }
    return std::nullopt;
}

// --- characters and runs ----------------------------------------------------------------------

qsizetype CommandScanner::characterLength(qsizetype i)
{
    return QChar::isHighSurrogate(at(i)) && QChar::isLowSurrogate(at(i + 1)) ? 2 : 1;
}

bool CommandScanner::isWordAt(qsizetype i)
{
    if (i >= m_text.size())
        return false;
    const char16_t c = at(i);
    if (QChar::isHighSurrogate(c)) {
        const char16_t low = at(i + 1);
        return QChar::isLowSurrogate(low) && isPatternWord(QChar::surrogateToUcs4(c, low));
    }
    return !QChar::isSurrogate(c) && isPatternWord(c);
}

bool CommandScanner::isWordBefore(qsizetype i)
{
    if (i <= 0)
        return false;
    const char16_t c = at(i - 1);
    if (QChar::isLowSurrogate(c)) {
        const char16_t high = i >= 2 ? at(i - 2) : 0;
        return QChar::isHighSurrogate(high) && isPatternWord(QChar::surrogateToUcs4(high, c));
    }
    return !QChar::isSurrogate(c) && isPatternWord(c);
}

bool CommandScanner::literalAt(qsizetype i, const char* word)
{
    for (; *word; ++word, ++i) {
        if (at(i) != char16_t(*word))
            return false;
    }
    return true;
}

bool CommandScanner::caselessAt(qsizetype i, const char* word)
{
    for (; *word; ++word, ++i) {
        if (!caselessEqual(at(i), *word))
            return false;
    }
    return true;
}

qsizetype CommandScanner::spacesFrom(qsizetype i)
{
    while (i < m_text.size() && isPatternSpace(at(i)))
        ++i;
    return i;
}

std::optional<qsizetype> CommandScanner::someSpacesFrom(qsizetype i)
{
    const qsizetype end = spacesFrom(i);
    if (end == i)
        return std::nullopt;
    return end;
}

std::optional<qsizetype> CommandScanner::dashAfterSpacesFrom(qsizetype i)
{
    const auto dash = someSpacesFrom(i);
    if (!dash || at(*dash) != u'-')
        return std::nullopt;
    return dash;
}

bool CommandScanner::holds(qsizetype from, qsizetype to, char16_t c)
{
    for (qsizetype i = from; i < to; ++i) {
        if (at(i) == c)
            return true;
    }
    return false;
}

qsizetype CommandScanner::lettersFrom(qsizetype i)
{
    while (i < m_text.size() && isAsciiLetter(at(i)))
        ++i;
    return i;
}

qsizetype CommandScanner::nonSpacesFrom(qsizetype i)
{
    while (i < m_text.size() && !isPatternSpace(at(i)))
        ++i;
    return i;
}

qsizetype CommandScanner::wordFrom(qsizetype i)
{
    while (isWordAt(i))
        i += characterLength(i);
    return i;
}

qsizetype CommandScanner::nextOf(qsizetype from, char16_t c)
{
    Sighting& seen = m_seen[c];
    if (seen.from >= 0 && seen.from <= from && (seen.at < 0 || seen.at >= from))
        return seen.at;
    if (from >= m_text.size())
        return -1;
    const qsizetype found = m_text.indexOf(QChar(c), from);
    m_reads += (found < 0 ? m_text.size() : found + 1) - from;
    seen = {from, found};
    return found;
}

qsizetype CommandScanner::nextOfAny(qsizetype from, std::initializer_list<char16_t> characters)
{
    qsizetype first = -1;
    for (const char16_t c : characters) {
        const qsizetype found = nextOf(from, c);
        if (found >= 0 && (first < 0 || found < first))
            first = found;
    }
    return first;
}

qsizetype CommandScanner::nextWord(qsizetype from, const char* word, bool caseless)
{
    const auto first = char16_t(word[0]);
    const auto upper = caseless ? char16_t(first - u'a' + u'A') : first;
    for (qsizetype p = nextOfAny(from, {first, upper}); p >= 0; p = nextOfAny(p + 1, {first, upper})) {
        const bool here = caseless ? caselessAt(p + 1, word + 1) : literalAt(p + 1, word + 1);
        if (here && wordStartsAt(p))
            return p;
    }
    return -1;
}

std::optional<qsizetype> CommandScanner::bombTailFrom(qsizetype i)
{
    const qsizetype semicolon = spacesFrom(i);
    if (at(semicolon) != u';')
        return std::nullopt;
    const qsizetype colon = spacesFrom(semicolon + 1);
    if (at(colon) != u':')
        return std::nullopt;
    return colon + 1;
}

std::optional<qsizetype> CommandScanner::shellFrom(qsizetype i)
{
    // (ba)? gives nothing back that could help: without it, "sh" would have to start at the b.
    const qsizetype sh = literalAt(i, "ba") ? i + 2 : i;
    if (literalAt(sh, "sh") && wordEndsAt(sh + 2))
        return sh + 2;
    return std::nullopt;
}

// --- the shapes ---------------------------------------------------------------------------------
// Each scan tries the pattern's possible starts from the left. Where a pattern's runs are maximal
// (a run of \s before a character that is not one, say), greedy matching has a single way through,
// and the scan follows it; where a pattern could try many ways, the comment says why one suffices.

std::optional<CommandScanner::Span> CommandScanner::recursiveDeleteFlags()
{
    for (qsizetype p = nextWord(0, "rm"); p >= 0; p = nextWord(p + 1, "rm")) {
        const auto dash = dashAfterSpacesFrom(p + 2);
        if (!dash)
            continue;
        // Both alternatives live in the letters after the dash: an r before some f, or an f before
        // some r. Greedy matching ends the first at the last f, the second at the last r.
        qsizetype firstR = -1, lastR = -1, firstF = -1, lastF = -1;
        const qsizetype end = lettersFrom(*dash + 1);
        for (qsizetype i = *dash + 1; i < end; ++i) {
            const char16_t c = at(i);
            if (c == u'r' || c == u'R') {
                if (firstR < 0)
                    firstR = i;
                lastR = i;
            } else if (c == u'f') {
                if (firstF < 0)
                    firstF = i;
                lastF = i;
            }
        }
        if (firstR >= 0 && lastF > firstR)
            return Span{p, lastF + 1};
        if (firstF >= 0 && lastR > firstF)
            return Span{p, lastR + 1};
    }
    return std::nullopt;
}

std::optional<CommandScanner::Span> CommandScanner::recursiveDeleteWord()
{
    for (qsizetype p = nextWord(0, "rm"); p >= 0; p = nextWord(p + 1, "rm")) {
        const auto dash = dashAfterSpacesFrom(p + 2);
        if (!dash)
            continue;
        if (at(*dash + 1) == u'-' && literalAt(*dash + 2, "recursive"))
            return Span{p, *dash + 11};
        if (literalAt(*dash + 1, "recursive"))
            return Span{p, *dash + 10};
    }
    return std::nullopt;
}

std::optional<CommandScanner::Span> CommandScanner::dropDatabase()
{
    for (qsizetype p = nextWord(0, "drop", true); p >= 0; p = nextWord(p + 1, "drop", true)) {
        const auto object = someSpacesFrom(p + 4);
        if (!object)
            continue;
        for (const char* word : {"database", "table", "schema"}) {
            const auto end = *object + qsizetype(std::strlen(word));
            if (caselessAt(*object, word) && wordEndsAt(end))
                return Span{p, end};
        }
    }
    return std::nullopt;
}

std::optional<CommandScanner::Span> CommandScanner::truncateTable()
{
    for (qsizetype p = nextWord(0, "truncate", true); p >= 0; p = nextWord(p + 1, "truncate", true)) {
        const auto next = someSpacesFrom(p + 8);
        if (!next)
            continue;
        if (caselessAt(*next, "table")) {
            if (const auto name = someSpacesFrom(*next + 5); name && isWordAt(*name))
                return Span{p, *name + characterLength(*name)};
        }
        // Without "table ", the word character is the one the spaces led to.
        if (isWordAt(*next))
            return Span{p, *next + characterLength(*next)};
    }
    return std::nullopt;
}

std::optional<CommandScanner::Span> CommandScanner::makeFilesystem()
{
    for (qsizetype p = nextWord(0, "mkfs"); p >= 0; p = nextWord(p + 1, "mkfs")) {
        const qsizetype after = p + 4;
        if (at(after) == u'.') {
            const qsizetype end = wordFrom(after + 1);
            if (end > after + 1)
                return Span{p, end};
        }
        if (wordEndsAt(after))
            return Span{p, after};
    }
    return std::nullopt;
}

std::optional<CommandScanner::Span> CommandScanner::ddToDevice()
{
    qsizetype from = 0;
    for (qsizetype p = nextWord(from, "dd"); p >= 0; p = nextWord(from, "dd")) {
        if (!wordEndsAt(p + 2)) {
            from = p + 1;
            continue;
        }
        // [^\n]* takes the rest of the line and gives it back down to the last "of=/dev/" that
        // starts a word.
        qsizetype last = -1;
        qsizetype i = p + 2;
        for (; i < m_text.size(); ++i) {
            const char16_t c = at(i);
            if (c == u'\n')
                break;
            if (c == u'o' && literalAt(i, "of=/dev/") && wordStartsAt(i))
                last = i;
        }
        if (last >= 0)
            return Span{p, last + 8};
        // A later dd on this line sees less of it than this one did.
        from = i + 1;
    }
    return std::nullopt;
}

std::optional<CommandScanner::Span> CommandScanner::redirectToDevice()
{
    for (qsizetype p = nextOf(0, u'>'); p >= 0; p = nextOf(p + 1, u'>')) {
        const qsizetype device = spacesFrom(p + 1);
        if (!literalAt(device, "/dev/"))
            continue;
        for (const char* kind : {"sd", "nvme", "disk"}) {
            if (literalAt(device + 5, kind))
                return Span{p, device + 5 + qsizetype(std::strlen(kind))};
        }
    }
    return std::nullopt;
}

std::optional<CommandScanner::Span> CommandScanner::openPermissions()
{
    for (qsizetype p = nextWord(0, "chmod"); p >= 0; p = nextWord(p + 1, "chmod")) {
        const auto next = someSpacesFrom(p + 5);
        if (!next)
            continue;
        // The options group: a dash, letters holding an R, spaces. Whichever R the pattern picks,
        // its letters run to the same end. Without the group, 777 would have to start at the dash.
        qsizetype mode = *next;
        if (at(mode) == u'-') {
            const qsizetype end = lettersFrom(mode + 1);
            if (holds(mode + 1, end, u'R')) {
                if (const auto spaces = someSpacesFrom(end))
                    mode = *spaces;
            }
        }
        if (!literalAt(mode, "777"))
            continue;
        if (const auto slash = someSpacesFrom(mode + 3); slash && at(*slash) == u'/')
            return Span{p, *slash + 1};
    }
    return std::nullopt;
}

std::optional<CommandScanner::Span> CommandScanner::changeOwnerOfRoot()
{
    for (qsizetype p = nextWord(0, "chown"); p >= 0; p = nextWord(p + 1, "chown")) {
        const auto dash = dashAfterSpacesFrom(p + 5);
        if (!dash)
            continue;
        const qsizetype lettersEnd = lettersFrom(*dash + 1);
        if (!holds(*dash + 1, lettersEnd, u'R'))
            continue;
        const auto owner = someSpacesFrom(lettersEnd);
        if (!owner)
            continue;
        const qsizetype ownerEnd = nonSpacesFrom(*owner);
        if (ownerEnd == *owner)
            continue;
        const auto slash = someSpacesFrom(ownerEnd);
        if (!slash || at(*slash) != u'/')
            continue;
        // \s*$ : nothing but white space up to the end (the end anchor's final line feed is white
        // space too).
        if (spacesFrom(*slash + 1) == m_text.size())
            return Span{p, m_text.size()};
    }
    return std::nullopt;
}

std::optional<CommandScanner::Span> CommandScanner::stopServer()
{
    for (qsizetype p = nextOfAny(0, {u's', u'r', u'h', u'p'}); p >= 0;
         p = nextOfAny(p + 1, {u's', u'r', u'h', u'p'})) {
        const char16_t c = m_text[p].unicode();
        const char* word = c == u's' ? "shutdown" : c == u'r' ? "reboot" : c == u'h' ? "halt" : "poweroff";
        const qsizetype end = p + qsizetype(std::strlen(word));
        if (literalAt(p, word) && wordStartsAt(p) && wordEndsAt(end))
            return Span{p, end};
    }
    return std::nullopt;
}

std::optional<CommandScanner::Span> CommandScanner::killAll()
{
    for (qsizetype p = nextWord(0, "killall"); p >= 0; p = nextWord(p + 1, "killall")) {
        if (const auto signal = someSpacesFrom(p + 7); signal && literalAt(*signal, "-9"))
            return Span{p, *signal + 2};
    }
    return std::nullopt;
}

std::optional<CommandScanner::Span> CommandScanner::forkBomb()
{
    // After the brace, .*\|.*&.*\} asks for a bar, then an ampersand, then a closing brace, on the
    // brace's line; greedy matching settles on the last such closing brace that the tail
    // \s*;\s*: follows. A brace on a line an earlier brace found nothing on sees only part of what
    // that one saw, so each line is read once.
    qsizetype judgedUntil = -1;
    for (qsizetype p = nextOf(0, u':'); p >= 0; p = nextOf(p + 1, u':')) {
        if (!literalAt(p + 1, "()"))
            continue;
        const qsizetype brace = spacesFrom(p + 3);
        if (at(brace) != u'{' || brace < judgedUntil)
            continue;
        bool bar = false;
        bool ampersand = false;
        qsizetype end = -1;
        qsizetype i = brace + 1;
        for (; i < m_text.size(); ++i) {
            const char16_t c = at(i);
            if (c == u'\n')
                break;
            if (c == u'|') {
                bar = true;
            } else if (c == u'&') {
                ampersand = ampersand || bar;
            } else if (c == u'}' && ampersand) {
                if (const auto tail = bombTailFrom(i + 1))
                    end = *tail;
            }
        }
        if (end >= 0)
            return Span{p, end};
        judgedUntil = i;
    }
    return std::nullopt;
}

std::optional<CommandScanner::Span> CommandScanner::downloadIntoShell()
{
    qsizetype p = nextOfAny(0, {u'c', u'w'});
    while (p >= 0) {
        const char* word = m_text[p] == u'c' ? "curl" : "wget";
        if (!literalAt(p + 1, word + 1) || !wordStartsAt(p) || !wordEndsAt(p + 4)) {
            p = nextOfAny(p + 1, {u'c', u'w'});
            continue;
        }
        // [^\n|]* stops at the first bar or line feed and cannot give anything back to \|.
        qsizetype bar = p + 4;
        char16_t stop = 0;
        for (; bar < m_text.size(); ++bar) {
            stop = at(bar);
            if (stop == u'\n' || stop == u'|')
                break;
        }
        if (stop == u'|') {
            const qsizetype command = spacesFrom(bar + 1);
            if (literalAt(command, "sudo")) {
                if (const auto shell = someSpacesFrom(command + 4)) {
                    if (const auto end = shellFrom(*shell))
                        return Span{p, *end};
                }
            }
            if (const auto end = shellFrom(command))
                return Span{p, *end};
        }
        // Every start before the bar reaches the same bar (or line end) and fails alike.
        p = nextOfAny(bar + 1, {u'c', u'w'});
    }
    return std::nullopt;
}

std::optional<CommandScanner::Span> CommandScanner::forcePush()
{
    for (qsizetype p = nextWord(0, "git", true); p >= 0; p = nextWord(p + 1, "git", true)) {
        const auto push = someSpacesFrom(p + 3);
        if (!push || !caselessAt(*push, "push"))
            continue;
        const auto option = someSpacesFrom(*push + 4);
        if (!option)
            continue;
        if (caselessAt(*option, "-f") && wordEndsAt(*option + 2))
            return Span{p, *option + 2};
        if (caselessAt(*option, "--force") && wordEndsAt(*option + 7))
            return Span{p, *option + 7};
    }
    return std::nullopt;
}

std::optional<CommandScanner::Span> CommandScanner::recursiveDeleteOptions()
{
    // An rm within a command already read is one of its operands, and sees no option the command's
    // first rm did not: each command is read once.
    qsizetype judgedUntil = 0;
    for (qsizetype p = nextWord(0, "rm"); p >= 0; p = nextWord(std::max(p + 1, judgedUntil), "rm")) {
        qsizetype i = p + 2;
        if (!isBlank(at(i)))
            continue;
        bool recursive = false;
        bool force = false;
        for (;;) {
            while (isBlank(at(i)))
                ++i;
            const qsizetype start = i;
            while (i < m_text.size() && !isBlank(at(i)) && !endsCommand(at(i)))
                ++i;
            const QStringView word = m_text.sliced(start, i - start);
            if (word.isEmpty() || word == u"--")
                break;
            if (word.startsWith(u"--")) {
                QStringView name = word.sliced(2);
                if (const qsizetype equals = name.indexOf(u'='); equals >= 0)
                    name = name.left(equals);
                if (longOptionNames(name, "recursive"))
                    return Span{p, i};
                force = force || longOptionNames(name, "force");
            } else if (word.size() > 1 && word[0] == u'-') {
                for (const QChar c : word.sliced(1)) {
                    recursive = recursive || c == u'r' || c == u'R';
                    force = force || c == u'f';
                }
            }
            if (recursive && force)
                return Span{p, i};
        }
        while (i < m_text.size() && !endsCommand(at(i)))
            ++i;
        judgedUntil = i;
    }
    return std::nullopt;
}

} // namespace tavik
