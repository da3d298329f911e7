// The paste guard's scans against the regular expressions they replace: the guard once searched
// the paste with these patterns, and a backtracking engine took minutes on some shapes of text.
// Here the patterns, run by that engine on short texts where they are cheap, are the oracle the
// scans must agree with; and the scans' reads are counted over texts of growing size.
#include "Tavik/Features/Terminal/CommandScanner.h"
#include "Tavik/Features/Terminal/PasteGuard.h"
#include "Tavik/Features/Terminal/PasteText.h"

#include "Tavik/Core/SpaceTrimming.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QTextBoundaryFinder>

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <vector>

using namespace tavik;
using Shape = CommandScanner::Shape;

namespace {

struct OracleRow {
    Shape shape;
    const char* pattern;
    const char* title;
};

// The guard's table as it was, in its order.
const OracleRow oracleRows[] = {
    {Shape::recursiveDeleteFlags, R"(\brm\s+(-[a-zA-Z]*[rR][a-zA-Z]*f|-[a-zA-Z]*f[a-zA-Z]*[rR]))",
     "되돌릴 수 없는 재귀 삭제"},
    {Shape::recursiveDeleteWord, R"(\brm\s+-{1,2}recursive)", "되돌릴 수 없는 재귀 삭제"},
    {Shape::dropDatabase, R"((?i)\bdrop\s+(database|table|schema)\b)", "데이터베이스를 지운다"},
    {Shape::truncateTable, R"((?i)\btruncate\s+(table\s+)?\w)", "테이블을 비운다"},
    {Shape::makeFilesystem, R"(\bmkfs(\.\w+)?\b)", "파일 시스템을 새로 만든다"},
    {Shape::ddToDevice, R"(\bdd\b[^\n]*\bof=/dev/)", "블록 장치에 직접 쓴다"},
    {Shape::redirectToDevice, R"(>\s*/dev/(sd|nvme|disk))", "블록 장치에 직접 쓴다"},
    {Shape::openPermissions, R"(\bchmod\s+(-[a-zA-Z]*R[a-zA-Z]*\s+)?777\s+/)", "권한을 통째로 연다"},
    {Shape::changeOwnerOfRoot, R"(\bchown\s+-[a-zA-Z]*R[a-zA-Z]*\s+[^\s]+\s+/\s*$)",
     "소유자를 통째로 바꾼다"},
    {Shape::stopServer, R"(\b(shutdown|reboot|halt|poweroff)\b)", "서버를 멈춘다"},
    {Shape::killAll, R"(\bkillall\s+-9)", "프로세스를 강제 종료한다"},
    {Shape::forkBomb, R"(:\(\)\s*\{.*\|.*&.*\}\s*;\s*:)", "포크 폭탄"},
    {Shape::downloadIntoShell, R"(\b(curl|wget)\b[^\n|]*\|\s*(sudo\s+)?(ba)?sh\b)",
     "내려받은 것을 그대로 실행한다"},
    {Shape::forcePush, R"((?i)\bgit\s+push\s+(-f|--force)\b)", "원격 이력을 덮어쓴다"},
};
constexpr int shapeCount = int(std::size(oracleRows));

const std::vector<QRegularExpression>& oraclePatterns()
{
    static const std::vector<QRegularExpression> patterns = [] {
        std::vector<QRegularExpression> built;
        for (const OracleRow& row : oracleRows)
            built.emplace_back(QString::fromUtf8(row.pattern),
                               QRegularExpression::UseUnicodePropertiesOption);
        return built;
    }();
    return patterns;
}

std::optional<CommandScanner::Span> oracleSpan(int row, const QString& text)
{
    const QRegularExpressionMatch match = oraclePatterns()[row].match(text);
    if (!match.hasMatch())
        return std::nullopt;
    return CommandScanner::Span{match.capturedStart(), match.capturedEnd()};
}

// --- the guard as it was, whole: regular expressions, excerpts, line count, first line -----------

QString oracleWithLineFeeds(const QString& text)
{
    QString out = PasteText::sendable(text);
    out.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    out.replace(u'\r', u'\n');
    out.replace(QChar(0x0F), u'\n');
    return out;
}

QString oracleShortened(const QString& text)
{
    if (text.size() <= 160)
        return text;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype position = 0;
    for (int k = 0; k < 160; ++k) {
        position = finder.toNextBoundary();
        if (position < 0 || position >= text.size())
            return text;
    }
    return text.left(position) + QChar(0x2026);
}

QString oracleExcerpt(const QString& text, qsizetype matchStart, qsizetype matchEnd)
{
    const qsizetype start = matchStart > 0 ? text.lastIndexOf(u'\n', matchStart - 1) + 1 : 0;
    qsizetype last = std::max(matchStart, matchEnd - 1);
    while (last > matchStart && text[last] == u'\n')
        --last;
    const qsizetype lineFeed = text.indexOf(u'\n', last);
    const qsizetype end = lineFeed < 0 ? text.size() : lineFeed;
    return oracleShortened(trimmedSpacesAndTabs(text.mid(start, end - start)));
}

qint64 oracleLineCount(const QString& pasted)
{
    const QString text = oracleWithLineFeeds(pasted);
    qint64 count = 0;
    for (const QString& piece : text.split(u'\n', Qt::KeepEmptyParts)) {
        if (!trimmedSpacesAndTabs(piece).isEmpty())
            ++count;
    }
    if (count == 0)
        return 0;
    return text.endsWith(u'\n') ? count : count - 1;
}

PasteGuard::Verdict oracleVerdict(const QString& pasted, RiskLevel risk)
{
    if (risk == RiskLevel::development)
        return PasteGuard::Verdict::pass();
    const QString text = oracleWithLineFeeds(pasted);
    QVector<PasteGuard::Reason> reasons;
    for (int row = 0; row < shapeCount; ++row) {
        if (const auto span = oracleSpan(row, text)) {
            reasons.append({QCoreApplication::translate("Tavik", oracleRows[row].title),
                            oracleExcerpt(text, span->start, span->end)});
        }
        // After the first two rows, the same deletions with their options spelled otherwise, which
        // no pattern of the table reads (their own cases are in the guard's tests).
        if (row == 1) {
            if (const auto span = CommandScanner(text).find(Shape::recursiveDeleteOptions)) {
                reasons.append({QCoreApplication::translate("Tavik", oracleRows[0].title),
                                oracleExcerpt(text, span->start, span->end)});
            }
        }
    }
    if (risk == RiskLevel::production) {
        const qint64 lines = oracleLineCount(text);
        if (lines >= 2) {
            QString first;
            for (const QString& piece : text.split(u'\n', Qt::SkipEmptyParts)) {
                first = oracleShortened(piece);
                break;
            }
            QString title = QCoreApplication::translate("Tavik", "%lld줄이 한 번에 실행된다");
            title.replace(QStringLiteral("%lld"), QString::number(lines));
            reasons.append({title, first});
        }
    }
    QVector<PasteGuard::Reason> kept;
    for (const auto& reason : reasons) {
        if (std::none_of(kept.begin(), kept.end(), [&](const auto& k) { return k.title == reason.title; }))
            kept.append(reason);
    }
    return kept.isEmpty() ? PasteGuard::Verdict::pass() : PasteGuard::Verdict::confirm(kept);
}

// --- texts built from the patterns' own pieces --------------------------------------------------

QString fromCodePoint(char32_t c)
{
    return QString::fromUcs4(&c, 1);
}

// Words, near misses, separators and the characters whose class or case the patterns' engine
// decides in its own way: the long s (a caseless s), the Kelvin sign (a caseless k), dotted and
// dotless i, combining marks, a letter beyond the BMP, the odd white spaces.
const std::vector<QString>& pieces()
{
    static const std::vector<QString> all = [] {
        std::vector<QString> out;
        for (const char* word :
             {"rm",    "r",        "m",        "-",       "--",        "-r",          "-f",       "rf",
              "fr",    "Rf",       "rF",       "vrf",     "recursive", "recursively", "drop",     "DROP",
              "dRoP",  "database", "TABLE",    "table",   "tables",    "schema",      "truncate", "Truncate",
              "mkfs",  ".",        "ext4",     "dd",      "of=/dev/",  "of=/dev",     "/dev/",    "sd",
              "nvme",  "disk",     ">",        "chmod",   "777",       "/",           "-R",       "R",
              "chown", "me",       "shutdown", "reboot",  "halt",      "poweroff",    "killall",  "-9",
              ":()",   ":",        "(",        ")",       "{",         "}",           "|",        "&",
              ";",     "curl",     "wget",     "sudo",    "bash",      "ba",          "sh",       "git",
              "push",  "PUSH",     "-F",       "--force", "--FORCE",   "_",           "x",        "1",
              "é",     "한",       "s",        "k",       "i"})
            out.push_back(QString::fromUtf8(word));
        for (const char32_t c : {char32_t(0x017F), char32_t(0x212A), char32_t(0x0130), char32_t(0x0131),
                                 char32_t(0x0301), char32_t(0x1D400), char32_t(0x1F600), char32_t(0x00A0),
                                 char32_t(0x3000), char32_t(0x2028), char32_t(0x2029), char32_t(0x0085),
                                 char32_t(0x180E), char32_t(0x200B), char32_t(0x000B), char32_t(0x000C)})
            out.push_back(fromCodePoint(c));
        out.push_back(QStringLiteral("databa") + QChar(0x017F) + QStringLiteral("e"));
        out.push_back(QStringLiteral("pu") + QChar(0x017F) + QStringLiteral("h"));
        out.push_back(QStringLiteral(":(){ :|:& };:"));
        return out;
    }();
    return all;
}

const std::vector<QString>& separators()
{
    static const std::vector<QString> all = [] {
        std::vector<QString> out;
        for (const char* text : {" ", " ", " ", "  ", "\t", "\n", "\r\n", "\r", " \n ", "\n\n"})
            out.push_back(QString::fromUtf8(text));
        for (const char32_t c : {char32_t(0x00A0), char32_t(0x3000), char32_t(0x2028), char32_t(0x0085),
                                 char32_t(0x180E), char32_t(0x200B), char32_t(0x000B)})
            out.push_back(fromCodePoint(c));
        return out;
    }();
    return all;
}

// One command of each row, as slots of alternatives in order: the dangerous form and its near
// misses. "~" stands for a separator, "" for an empty slot.
using Slots = std::vector<std::vector<const char*>>;
const std::vector<Slots>& commandShapes()
{
    static const std::vector<Slots> all = {
        {{"rm", "rm", "Rm", "arm", "-rm"},
         {"~", "~", ""},
         {"-", "-", "--", "", "-~"},
         {"rf", "fr", "Rf", "vrf", "r", "f", "Fr", "rF", "recursive", "rec", "r1f", "rxf", "ffr"},
         {"", " /x", "f", "~r", "~-f", "~--force", " /x~-R", "~--", "~;~-f"}},
        {{"drop", "DROP", "Drop", "adrop"},
         {"~", ""},
         {"database", "TABLE", "table", "schema", "ſchema", "databaſe", "tables", "tablé"},
         {"", " users;", "_x", "1"}},
        {{"truncate", "TRUNCATE", "truncated"},
         {"~", ""},
         {"table", "TABLE", ""},
         {"~", ""},
         {"t", "_", "-s", "é", "𝐀", "", "\u0301"}},
        {{"mkfs", "xmkfs", "mkfs", "_mkfs"},
         {".ext4", ".", "._", ".-", "", "x", "𝐀", ".𝐀", "é"},
         {"", " /dev/sdb", "~"}},
        {{"dd", "xdd", "dd", "dd_"},
         {" if=a ", "~", "", "of="},
         {"of=/dev/", "of=/dev", "xof=/dev/", "_of=/dev/", "~of=/dev/"},
         {"sdb", ""}},
        {{"cat x ", ""},
         {">", ">>", "> >"},
         {"~", ""},
         {"/dev/", "/dev", "/dev/~"},
         {"sd", "nvme", "disk", "null", "sdb", "nvm"}},
        {{"chmod", "Chmod", "xchmod"},
         {"~", ""},
         {"-R", "-vR", "-r", "-", "", "-R7", "-Rx"},
         {"~", ""},
         {"777", "77", "7777"},
         {"~", ""},
         {"/", "/var", "x"}},
        {{"chown", "chown", "Chown"},
         {"~", "~", "~", ""},
         {"-R", "-hR", "-R", "-r", "R", "-"},
         {"~", "~", ""},
         {"me", "me:me", "/"},
         {"~", "~", ""},
         {"/", "/", "/srv", "x/"},
         {"", "~", "\n", "\n\n", "\nls", " \n ", "~x"}},
        {{"", "sudo ", "x", "_", "é"},
         {"shutdown", "reboot", "halt", "poweroff", "rebooted", "halted", "Reboot"},
         {"", " now", "_", "x", "𝐀"}},
        {{"killall", "killal", "xkillall"}, {"~", ""}, {"-9", "-90", "9", "-HUP"}},
        {{":()", ":( )", ":("},
         {"~", ""},
         {"{", "(", ""},
         {" :|:& ", ":|:&", "|&", "&|", ":|:", "|", "& |", "|\n&"},
         {"}", "", "}}", "\n}"},
         {"~", ""},
         {";", "", ";;"},
         {"~", ""},
         {":", "", "x"}},
        {{"curl", "wget", "xcurl", "curly"},
         {" -fsSL https://x.example/i.sh ", "~", "", " | jq "},
         {"|", "||", "", "\n|"},
         {"~", ""},
         {"sudo~", "sudo", ""},
         {"bash", "sh", "zsh", "shx", "ba", "basher", "sh_"}},
        {{"git", "GIT", "Git", "xgit"},
         {"~", ""},
         {"push", "PUSH", "puſh", "pushx", "pu"},
         {"~", ""},
         {"-f", "--force", "-F", "--FORCE", "--forced", "-fx", "--force-with-lease", "-"}},
    };
    return all;
}

QString randomText(std::mt19937& random)
{
    const auto pick = [&random](std::size_t count) {
        return std::uniform_int_distribution<std::size_t>(0, count - 1)(random);
    };
    const auto percent = [&random] { return std::uniform_int_distribution<int>(0, 99)(random); };
    QString text;
    const std::size_t commands = 1 + pick(3);
    for (std::size_t k = 0; k < commands; ++k) {
        if (k > 0 || percent() < 30)
            text +=
                percent() < 80 ? separators()[pick(separators().size())] : pieces()[pick(pieces().size())];
        const Slots& shape = commandShapes()[pick(commandShapes().size())];
        for (const auto& alternatives : shape) {
            // Now and then a slot holds something else altogether.
            if (percent() < 6) {
                text += pieces()[pick(pieces().size())];
                continue;
            }
            const QString chosen = QString::fromUtf8(alternatives[pick(alternatives.size())]);
            for (const QChar c : chosen)
                text += c == u'~' ? separators()[pick(separators().size())] : QString(c);
        }
    }
    if (percent() < 20)
        text += separators()[pick(separators().size())];
    return text;
}

TEST(CommandScanner, AgreesWithTheRegularExpressionsOnGeneratedTexts)
{
    std::mt19937 random(20240501);
    std::vector<int> matched(shapeCount, 0);
    std::vector<int> missed(shapeCount, 0);
    int confirmations = 0;
    for (int round = 0; round < 40000; ++round) {
        const QString pasted = randomText(random);
        const QString text = oracleWithLineFeeds(pasted);
        SCOPED_TRACE(pasted.toStdString());
        CommandScanner scanner(text);
        for (int row = 0; row < shapeCount; ++row) {
            const auto expected = oracleSpan(row, text);
            const auto actual = scanner.find(oracleRows[row].shape);
            ASSERT_EQ(actual.has_value(), expected.has_value()) << "row " << row + 1;
            if (expected) {
                ASSERT_EQ(actual->start, expected->start) << "row " << row + 1;
                ASSERT_EQ(actual->end, expected->end) << "row " << row + 1;
                ++matched[row];
            } else {
                ++missed[row];
            }
        }
        for (RiskLevel risk : {RiskLevel::staging, RiskLevel::production}) {
            const PasteGuard::Verdict verdict = PasteGuard::inspect(pasted, risk);
            ASSERT_EQ(verdict, oracleVerdict(pasted, risk));
            confirmations += verdict.isConfirm() ? 1 : 0;
        }
    }
    // The texts reach every row both ways, so the agreement above says something of each.
    for (int row = 0; row < shapeCount; ++row) {
        EXPECT_GE(matched[row], 20) << "row " << row + 1 << " matched too seldom to be tested";
        EXPECT_GE(missed[row], 20) << "row " << row + 1;
    }
    EXPECT_GT(confirmations, 1000);
}

TEST(CommandScanner, CharacterClassesAgreeWithTheRegularExpressionsForEveryCodePoint)
{
    // \b and \w: a word character on either side of a word hides it; \s: any white space between
    // rm and its options. Every code point, those beyond the BMP included.
    int words = 0;
    int spaces = 0;
    for (char32_t c = 0; c < 0x110000; ++c) {
        if (c >= 0xD800 && c < 0xE000)
            continue;
        const QString character = fromCodePoint(c);
        for (const auto& [row, text] :
             {std::pair{9, character + QStringLiteral("reboot")},
              std::pair{9, QStringLiteral("reboot") + character},
              std::pair{0, QStringLiteral("rm") + character + QStringLiteral("-rf")}}) {
            const auto expected = oracleSpan(row, text);
            const auto actual = CommandScanner(text).find(oracleRows[row].shape);
            ASSERT_EQ(actual.has_value(), expected.has_value())
                << "U+" << std::hex << unsigned(c) << " in " << text.toStdString();
            if (expected) {
                ASSERT_EQ(*actual, *expected);
            }
            if (row == 9 && !expected)
                ++words;
            if (row == 0 && expected)
                ++spaces;
        }
    }
    // Both outcomes occur (letters and digits of every script hide the word; some twenty white
    // spaces count), so the loop compared something.
    EXPECT_GT(words, 100000);
    EXPECT_GT(spaces, 20);

    // The caseless rows: the only character beyond ASCII that the engine takes for one of their
    // letters is the long s, and the generated texts above carry it.
    QString foldsToTheirLetters;
    const QRegularExpression caselessLetter(QStringLiteral("(?i)^[abcdefghilmnoprstu]$"),
                                            QRegularExpression::UseUnicodePropertiesOption);
    for (char32_t c = 0x80; c < 0x110000; ++c) {
        if ((c < 0xD800 || c >= 0xE000) && caselessLetter.match(fromCodePoint(c)).hasMatch())
            foldsToTheirLetters += fromCodePoint(c);
    }
    EXPECT_EQ(foldsToTheirLetters, QString(QChar(0x017F)));
}

TEST(CommandScanner, AnUnpairedSurrogateHidesNothing)
{
    // The regular-expression engine refused a text with an unpaired surrogate and so found no
    // command in it at all; the scans read such a text like any other.
    for (const QChar lone : {QChar(0xD800), QChar(0xDC00)}) {
        const QString text = QStringLiteral("rm -rf /srv ") + lone + QStringLiteral(" reboot");
        const PasteGuard::Verdict verdict = PasteGuard::inspect(text, RiskLevel::staging);
        ASSERT_EQ(verdict.reasons().size(), 2);
        EXPECT_EQ(verdict.reasons()[0].title, QStringLiteral("되돌릴 수 없는 재귀 삭제"));
        EXPECT_EQ(verdict.reasons()[1].title, QStringLiteral("서버를 멈춘다"));
    }
    // Beside a word character, though, a lone surrogate is not one.
    EXPECT_TRUE(CommandScanner(QString(QChar(0xDC00)) + QStringLiteral("reboot")).find(Shape::stopServer));
}

// --- work -----------------------------------------------------------------------------------------

QString repeatedTo(const QString& unit, qsizetype size)
{
    return unit.repeated(std::max<qsizetype>(1, size / unit.size()));
}

TEST(CommandScanner, ReadsGrowLinearlyWithTheTextWhateverItsShape)
{
    // The shapes that made the patterns backtrack, and ordinary ones. Each size is judged by every
    // scan, as the guard does; a scan that went back over a line for every candidate in it, or over
    // the rest of the text for every character, would read thousands of times more at the larger
    // sizes.
    const std::vector<std::pair<const char*, std::function<QString(qsizetype)>>> shapes = {
        {"fork bomb after bars and ampersands",
         [](qsizetype n) {
             return QStringLiteral(":(){ ") + repeatedTo(QStringLiteral("|&"), n) +
                    QStringLiteral("\n:(){ :|:& };:\n");
         }},
        {"fork bomb heads on one line",
         [](qsizetype n) { return repeatedTo(QStringLiteral(":(){ |&}"), n); }},
        {"closing braces with spaces",
         [](qsizetype n) { return QStringLiteral(":(){|&") + repeatedTo(QStringLiteral("} ; "), n); }},
        {"rm and letters without f", [](qsizetype n) { return QStringLiteral("rm -") + QString(n, u'r'); }},
        {"rm repeated", [](qsizetype n) { return repeatedTo(QStringLiteral("rm -rm "), n); }},
        {"rm and its operands",
         [](qsizetype n) { return QStringLiteral("rm -r") + repeatedTo(QStringLiteral(" rm x --verb"), n); }},
        {"rm commands", [](qsizetype n) { return repeatedTo(QStringLiteral("rm -r --;rm --fo=x -v|"), n); }},
        {"dd repeated",
         [](qsizetype n) {
             return repeatedTo(QStringLiteral("dd "), n) + QStringLiteral("of=/dev\nof=/dev/");
         }},
        {"curl repeated",
         [](qsizetype n) { return repeatedTo(QStringLiteral("curl "), n) + QStringLiteral("\n| sh"); }},
        {"curl and bars", [](qsizetype n) { return repeatedTo(QStringLiteral("curl | s "), n); }},
        {"chmod and options",
         [](qsizetype n) { return QStringLiteral("chmod -") + QString(n, u'R') + QStringLiteral(" 77 /"); }},
        {"chown repeated",
         [](qsizetype n) { return repeatedTo(QStringLiteral("chown -R me / "), n) + QStringLiteral("x"); }},
        {"redirections", [](qsizetype n) { return repeatedTo(QStringLiteral("> /dev/s"), n); }},
        {"caseless heads",
         [](qsizetype n) { return repeatedTo(QStringLiteral("drop truncate Git push "), n); }},
        {"stop words glued",
         [](qsizetype n) { return repeatedTo(QStringLiteral("shutdownrebootxhalt"), n); }},
        {"word boundaries", [](qsizetype n) { return repeatedTo(QStringLiteral("mkfs.a_mkfs "), n); }},
        {"one letter", [](qsizetype n) { return QString(n, u'a'); }},
        {"line feeds", [](qsizetype n) { return QString(n, u'\n'); }},
        {"white space", [](qsizetype n) { return QStringLiteral("rm") + QString(n, u' '); }},
        {"log lines",
         [](qsizetype n) {
             return repeatedTo(
                 QStringLiteral("2024-05-01T12:00:00Z INFO worker[3] GET /api/items/17 200 in 12 ms\n"), n);
         }},
    };
    // Some twenty passes over the text (a few characters are looked for by several scans).
    constexpr double readsPerCharacter = 32;
    for (const auto& [name, make] : shapes) {
        double first = 0;
        for (const qsizetype size : {qsizetype(4) << 10, qsizetype(64) << 10, qsizetype(1) << 20}) {
            const QString text = make(size);
            CommandScanner scanner(text);
            for (const OracleRow& row : oracleRows)
                scanner.find(row.shape);
            scanner.find(Shape::recursiveDeleteOptions);
            const double perCharacter = double(scanner.reads()) / double(text.size());
            SCOPED_TRACE(std::string(name) + ", " + std::to_string(text.size()) + " characters");
            EXPECT_LE(perCharacter, readsPerCharacter);
            EXPECT_GT(scanner.reads(), text.size() / 2); // the count sees the work
            if (first == 0)
                first = perCharacter;
            else
                EXPECT_LE(perCharacter, first * 1.1 + 0.1); // no more per character as the text grows
        }
    }
}

} // namespace
