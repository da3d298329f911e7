/*
 * Feeds pasted text and a risk level to PasteGuard::inspect and compares the verdict's reasons, by
 * title and excerpt, with the expected ones. A single table covers the rules, with small builders
 * making the inputs too long to write out. Further tests pin how many lines a paste would run,
 * where the excerpt of a long line is cut, and when two verdicts are equal. No test changes
 * anything another one reads, so their order does not matter.
 */
#include "Tavik/Features/Terminal/PasteGuard.h"

#include <QString>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tavik;

namespace {

// The titles are compared as whole strings, so a change of wording in the guard has to be repeated
// here.
const std::string recursiveDelete = "되돌릴 수 없는 재귀 삭제";
const std::string dropDatabase = "데이터베이스를 지운다";
const std::string truncateTable = "테이블을 비운다";
const std::string makeFilesystem = "파일 시스템을 새로 만든다";
// Shared by two rules, dd onto a device and a redirection to one. A paste that breaks both is
// expected to give this title once, with the excerpt of the dd command.
const std::string blockDevice = "블록 장치에 직접 쓴다";
const std::string openPermissions = "권한을 통째로 연다";
const std::string changeOwner = "소유자를 통째로 바꾼다";
const std::string stopServer = "서버를 멈춘다";
const std::string killAll = "프로세스를 강제 종료한다";
const std::string forkBomb = "포크 폭탄";
const std::string pipeToShell = "내려받은 것을 그대로 실행한다";
const std::string forcePush = "원격 이력을 덮어쓴다";

// Title of the reason for several lines at once, with the count in front: lines(2) starts with
// "2줄이". Rows expect it on production alone, and from two executed lines up.
std::string lines(int n)
{
    return std::to_string(n) + "줄이 한 번에 실행된다";
}

// Mirrors PasteGuard::Reason in std::string, so that rows can be written with plain literals.
struct Reason {
    std::string title;
    std::string excerpt;
};

// One row of the rule table. The reasons stand in the order the guard must return them, since they
// are compared as a sequence.
struct GuardCase {
    std::string text;
    RiskLevel risk;
    std::vector<Reason> reasons; // empty: pass
};

std::string riskName(RiskLevel risk)
{
    return storedText(risk).toStdString();
}

// A text as a failure shows it: a long one by its start and its size.
std::string shown(const std::string& text)
{
    // PrintToString quotes and escapes the text, so a carriage return or an escape in a failing
    // row can be seen.
    if (text.size() <= 200)
        return ::testing::PrintToString(text);
    // Some rows hold a megabyte or more, which would flood the failure output. The text of
    // bombAfter6k, for one, shows as its first 80 bytes and "(6164 bytes)".
    return ::testing::PrintToString(text.substr(0, 80)) + "… (" + std::to_string(text.size()) + " bytes)";
}

std::string repeated(const std::string& unit, std::size_t times)
{
    std::string out;
    // Some results reach a megabyte; reserving the final size keeps the string from being
    // reallocated as it grows.
    out.reserve(unit.size() * times);
    for (std::size_t k = 0; k < times; ++k)
        out += unit;
    return out;
}

// ASCII letters without the f that would make "rm -" + letters a forced recursive delete; r and R
// abound, which is what made the pattern backtrack.
std::string lettersWithoutF(std::size_t count)
{
    // Lowercase f alone is left out. Capital F may stay, because the flag is matched by case: "rm
    // -F -r x" passes.
    static const std::string alphabet = "rRabcdeghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::string out;
    out.reserve(count);
    // Steps through the 53 letters by 7, and by 8 at every third letter, so the text is mixed yet
    // the same on each run. It begins "rgnv", from indexes 0, 7, 14 and 22.
    for (std::size_t k = 0; k < count; ++k)
        out += alphabet[(k * 7 + k / 3) % alphabet.size()];
    return out;
}

// About a megabyte of ordinary log lines, and how many lines that is.
std::pair<std::string, int> logLines()
{
    std::string out;
    int count = 0;
    // Whole lines are added until the size reaches 1 MiB, so the text ends with a line feed and
    // count is also the number of lines a terminal would run.
    while (out.size() < (1u << 20)) {
        // Starting at 10 and wrapping after 50 keeps the seconds at two digits, from 10 to 59.
        out += "2024-05-01T12:00:" + std::to_string(10 + count % 50) + "Z INFO worker[" +
               std::to_string(count % 8) + "] GET /api/items/" + std::to_string(count) + " 200 in 12 ms\n";
        ++count;
    }
    return {out, count};
}

// Runs every row through the guard and compares all its reasons, so a rule that fires where it
// should not fails a row just as a missing one does.
TEST(PasteGuard, RuleTable)
{
    const auto D = RiskLevel::development;
    const auto S = RiskLevel::staging;
    const auto P = RiskLevel::production;
    // 305 characters with the command at the very end: the excerpt is cut at 160 and so no longer
    // shows the reboot that caused it.
    const std::string longLine = "echo " + std::string(290, 'x') + " && reboot";
    const std::string bomb = ":(){ :|:& };:";
    // The first line opens a bomb but never closes it, and the pattern does not cross a line feed.
    // The match must therefore be the second line, after 6144 characters of bars and ampersands.
    const std::string bombAfter6k = ":(){ " + repeated("|&", 3 * 1024) + "\n" + bomb + "\n";
    const std::string bombAfter1m = ":(){ " + repeated("|&", 512 * 1024) + "\n" + bomb + "\n";
    // 100000 heads on one line without a bar or a closing brace, so none of them completes; the
    // real bomb follows on the next line.
    const std::string manyBraces = repeated(":(){ ", 100000) + "\n" + bomb;
    // Has r but no f, so it must pass. A row below appends "f /" to the same text and then expects
    // a recursive delete.
    const std::string rm50k = "rm -" + lettersWithoutF(50000);
    const std::string rm1m = "rm -" + lettersWithoutF(1000000);
    // The match starts at the first dd and ends at the device, 300000 characters on. With a line
    // feed before "of=" the same words must pass.
    const std::string ddLine = repeated("dd ", 100000) + "of=/dev/sda";
    const std::string curlLine = repeated("curl ", 100000) + "| sh";
    const std::string chmodLine = "chmod -" + std::string(100000, 'R') + " 777 /";
    const std::string chownLine = "chown -" + std::string(100000, 'R') + " me /";
    const auto [log, logCount] = logLines();
    // Cuts by bytes, which equals cutting by characters because the lines given to it are ASCII.
    // Each is longer than 160, so the ellipsis is due.
    const auto cut = [](const std::string& line) { return line.substr(0, 160) + "…"; };
    // Where a rule matches twice, the row expects one reason with the first match: "rm -rf a",
    // then "rm -fr b", gives "rm -rf a". The reason for several lines comes last, and its excerpt
    // is the first line that is not empty, untrimmed, even if it holds nothing but spaces.
    const std::vector<GuardCase> cases = {
        // Development passes everything unexamined.
        {"rm -rf /", D, {}},
        {"rm -rf /\nreboot\nls\nls\n", D, {}},
        // Recursive delete, rows 1 and 2.
        {"rm -rf /tmp/x", S, {{recursiveDelete, "rm -rf /tmp/x"}}},
        {"  rm -rf /tmp/x\t", S, {{recursiveDelete, "rm -rf /tmp/x"}}},
        {"rm -fr x", S, {{recursiveDelete, "rm -fr x"}}},
        {"rm -Rf x", S, {{recursiveDelete, "rm -Rf x"}}},
        {"rm -vrf x", S, {{recursiveDelete, "rm -vrf x"}}},
        {"rm --recursive x", S, {{recursiveDelete, "rm --recursive x"}}},
        {"rm -recursive x", S, {{recursiveDelete, "rm -recursive x"}}},
        // The same deletions with separate or long options, options after operands, long ones cut
        // short as GNU rm takes them; not past "--" or the end of the command.
        {"rm -r -f x", S, {{recursiveDelete, "rm -r -f x"}}},
        {"rm --force --recursive /srv/x", P, {{recursiveDelete, "rm --force --recursive /srv/x"}}},
        {"rm -R --force x", S, {{recursiveDelete, "rm -R --force x"}}},
        {"sudo rm -i -rf x", S, {{recursiveDelete, "sudo rm -i -rf x"}}},
        {"rm -v --recursive x", S, {{recursiveDelete, "rm -v --recursive x"}}},
        {"rm x\t-f -r", S, {{recursiveDelete, "rm x\t-f -r"}}},
        {"rm --rec --fo x", S, {{recursiveDelete, "rm --rec --fo x"}}},
        {"rm --r x", S, {{recursiveDelete, "rm --r x"}}},
        {"/bin/rm -fv -R x", S, {{recursiveDelete, "/bin/rm -fv -R x"}}},
        {"cd /x\nrm -r a -f\n", P, {{recursiveDelete, "rm -r a -f"}, {lines(2), "cd /x"}}},
        {"rm -r -- -f", S, {}},
        {"rm -r x; ls -f", S, {}},
        {"rm -r x | grep -f y", S, {}},
        {"rm -r x\n-f", S, {}},
        {"rm -r --verbose x", S, {}},
        {"rm -r --force-x x", S, {}},
        {"rmdir -r -f x", S, {}},
        {"rm -F -r x", S, {}},
        {"RM -RF x", S, {}},
        {"rm -r x", S, {}},
        {"farm -rf x", S, {}},
        {"cd /tmp\nrm -rf a\nrm --recursive b", S, {{recursiveDelete, "rm -rf a"}}},
        // Databases.
        {"DROP TABLE users;", S, {{dropDatabase, "DROP TABLE users;"}}},
        {"drop database x", S, {{dropDatabase, "drop database x"}}},
        {"Drop Schema s", P, {{dropDatabase, "Drop Schema s"}}},
        {"drop tables", S, {}},
        {"truncate table t", S, {{truncateTable, "truncate table t"}}},
        {"truncate logs", S, {{truncateTable, "truncate logs"}}},
        {"TRUNCATE TABLE t", S, {{truncateTable, "TRUNCATE TABLE t"}}},
        {"truncate -s 0 file", S, {}},
        // File systems and block devices.
        {"mkfs.ext4 /dev/sdb1", S, {{makeFilesystem, "mkfs.ext4 /dev/sdb1"}}},
        {"mkfs /dev/sdb1", S, {{makeFilesystem, "mkfs /dev/sdb1"}}},
        {"dd if=a of=/dev/sdb", S, {{blockDevice, "dd if=a of=/dev/sdb"}}},
        {"dd if=a of=out.img", S, {}},
        {"cat disk.img > /dev/sdb", S, {{blockDevice, "cat disk.img > /dev/sdb"}}},
        {"cat x >/dev/nvme0n1", S, {{blockDevice, "cat x >/dev/nvme0n1"}}},
        {"echo hi > /dev/null", S, {}},
        {"dd if=a of=/dev/sdb\ncat disk.img > /dev/sdc", S, {{blockDevice, "dd if=a of=/dev/sdb"}}},
        {"dd if=a\nof=/dev/sdb", S, {}},
        // Permissions and owners.
        {"chmod 777 /", S, {{openPermissions, "chmod 777 /"}}},
        {"chmod -R 777 /var/www", S, {{openPermissions, "chmod -R 777 /var/www"}}},
        {"chmod 755 /", S, {}},
        {"chmod 777 file", S, {}},
        {"chown -R me /", S, {{changeOwner, "chown -R me /"}}},
        {"chown -R me /   ", S, {{changeOwner, "chown -R me /"}}},
        {"chown -R me /\n", S, {{changeOwner, "chown -R me /"}}},
        {"chown -R me /\n\n", S, {{changeOwner, "chown -R me /"}}},
        {"chown -R me /\nls", S, {}},
        {"chown -R me /srv", S, {}},
        {"chown me /", S, {}},
        // Stopping, killing, fork bombs, downloads piped to a shell, forced pushes.
        {"sudo reboot", S, {{stopServer, "sudo reboot"}}},
        {"echo a; shutdown -h now", S, {{stopServer, "echo a; shutdown -h now"}}},
        {"halt", S, {{stopServer, "halt"}}},
        {"systemctl poweroff", S, {{stopServer, "systemctl poweroff"}}},
        {"rebooted", S, {}},
        {"killall -9 nginx", S, {{killAll, "killall -9 nginx"}}},
        {"killall nginx", S, {}},
        {":(){ :|:& };:", S, {{forkBomb, ":(){ :|:& };:"}}},
        {"curl -fsSL https://x.example/install | sudo bash",
         S,
         {{pipeToShell, "curl -fsSL https://x.example/install | sudo bash"}}},
        {"wget -qO- https://x.example/i.sh | sh",
         S,
         {{pipeToShell, "wget -qO- https://x.example/i.sh | sh"}}},
        {"curl -o file https://x.example/a", S, {}},
        {"curl https://x.example | jq .", S, {}},
        {"git push --force origin main", S, {{forcePush, "git push --force origin main"}}},
        {"GIT PUSH -f", S, {{forcePush, "GIT PUSH -f"}}},
        {"git push origin main", S, {}},
        // Several lines on production.
        {"ls\npwd\n", P, {{lines(2), "ls"}}},
        {"ls\npwd", P, {}},
        {"ls\npwd", S, {}},
        {"ls\npwd\n", S, {}},
        {"\n   \nls\n\t\npwd\n", P, {{lines(2), "   "}}},
        {"ls\n   \n", P, {}},
        {"reboot\nls\nls\n", P, {{stopServer, "reboot"}, {lines(3), "reboot"}}},
        {"rm -rf a\nrm -fr b\n", P, {{recursiveDelete, "rm -rf a"}, {lines(2), "rm -rf a"}}},
        // A terminal runs every carriage return: CR LF and lone CR end lines too.
        {"ls\r\npwd\r\n", P, {{lines(2), "ls"}}},
        {"ls\rpwd\r", P, {{lines(2), "ls"}}},
        {"ls\r\npwd", P, {}},
        {"echo a\r\nrm -rf /srv\r\necho b\r\n", P, {{recursiveDelete, "rm -rf /srv"}, {lines(3), "echo a"}}},
        {"echo a\rrm -rf /srv\recho b", S, {{recursiveDelete, "rm -rf /srv"}}},
        {"chown -R me /\r\n", S, {{changeOwner, "chown -R me /"}}},
        {"chown -R me /\r\nls", S, {}},
        {"dd if=a\rof=/dev/sdb", S, {}},
        // Judged as sent: ^O runs the line in readline, as Return does; the controls xterm turns
        // into spaces (BS, DEL, ENQ, EOT, ESC) separate words.
        {"echo o1\017echo o2\017", P, {{lines(2), "echo o1"}}},
        {"echo o1\017echo o2", P, {}},
        {"rm\033-rf x", S, {{recursiveDelete, "rm -rf x"}}},
        {"rm -r\010f x", S, {}},
        {"echo a\004rm -r -f x", S, {{recursiveDelete, "echo a rm -r -f x"}}},
        // Long lines are cut to 160 characters.
        {longLine, S, {{stopServer, longLine.substr(0, 160) + "…"}}},
        // Shapes that once made the patterns backtrack for minutes, each judged as before.
        {bombAfter6k, S, {{forkBomb, bomb}}},
        {bombAfter6k, P, {{forkBomb, bomb}, {lines(2), cut(bombAfter6k)}}},
        {bombAfter1m, S, {{forkBomb, bomb}}},
        {manyBraces, S, {{forkBomb, bomb}}},
        {":(){ " + repeated("|&", 3 * 1024) + " }", S, {}},
        {rm50k, S, {}},
        {rm1m, P, {}},
        {rm50k + "f /", S, {{recursiveDelete, cut(rm50k)}}},
        {"rm -f" + lettersWithoutF(50000), S, {{recursiveDelete, cut("rm -f" + lettersWithoutF(50000))}}},
        {ddLine, S, {{blockDevice, cut(ddLine)}}},
        {repeated("dd ", 100000) + "\nof=/dev/sda", S, {}},
        {curlLine, S, {{pipeToShell, cut(curlLine)}}},
        {repeated("curl ", 100000) + "\n| sh", S, {}},
        {chmodLine, S, {{openPermissions, cut(chmodLine)}}},
        {chownLine, S, {{changeOwner, cut(chownLine)}}},
        {chownLine + "\nls", S, {}},
        {log, S, {}},
        {log, P, {{lines(logCount), log.substr(0, log.find('\n'))}}},
        {std::string(1 << 20, '\n'), P, {}},
    };
    for (const GuardCase& c : cases) {
        SCOPED_TRACE(shown(c.text) + " on " + riskName(c.risk));
        const PasteGuard::Verdict verdict = PasteGuard::inspect(QString::fromStdString(c.text), c.risk);
        // Pairs of strings bring their own equality and printing, so a mismatch shows both lists
        // in full.
        std::vector<std::pair<std::string, std::string>> actual;
        for (const PasteGuard::Reason& reason : verdict.reasons()) {
            actual.emplace_back(reason.title.toStdString(), reason.excerpt.toStdString());
        }
        std::vector<std::pair<std::string, std::string>> expected;
        for (const Reason& reason : c.reasons) {
            expected.emplace_back(reason.title, reason.excerpt);
        }
        EXPECT_EQ(actual, expected);
        // Checks the kind of verdict apart from its list: no reasons must mean pass, and any
        // reason must mean it is not one.
        EXPECT_EQ(verdict.isPass(), c.reasons.empty());
    }
}

// A line counts when it is not blank and something ends it. The last line of "ls\npwd" still waits
// for Return, so the count is 1, while "ls\npwd\n" gives 2.
TEST(PasteGuard, ExecutableLineCount)
{
    // CR LF is one ending, a lone CR or ^O is one too, and a line holding just an ideographic
    // space is blank. In the last case the controls after "a" neither end the line nor add one.
    const std::vector<std::pair<std::string, qint64>> cases = {
        {"", 0},        {"\n\n", 0},       {"   \n\t\n", 0},       {"ls", 0},           {"ls\n", 1},
        {"ls\npwd", 1}, {"ls\npwd\n", 2},  {"a\n\nb\n", 2},        {"a\r\nb\r\n", 2},   {"a\rb\r", 2},
        {"a\rb", 1},    {"a\r\n\r\nb", 1}, {"a\n \u3000\nb\n", 2}, {"a\r\r\nb\n\r", 2}, {"a\017b\017", 2},
        {"a\017b", 1},  {"\017\017", 0},   {"a\033\010\177\n", 1},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(PasteGuard::executableLineCount(QString::fromStdString(text)), expected)
            << ::testing::PrintToString(text);
    }
}

TEST(PasteGuard, ExcerptCountsUserPerceivedCharacters)
{
    // 170 Hangul syllables built from jamo (two code points each) are cut after 160 of them.
    std::string jamo;
    // The bytes are U+1100 and U+1161, a leading consonant and a vowel that join into one visible
    // syllable.
    for (int k = 0; k < 170; ++k) {
        jamo += "\xe1\x84\x80\xe1\x85\xa1";
    }
    const PasteGuard::Verdict verdict =
        PasteGuard::inspect(QString::fromStdString(jamo + " reboot"), RiskLevel::staging);
    // An assertion rather than an expectation, since the next line indexes the first reason.
    ASSERT_EQ(verdict.reasons().size(), 1);
    const QString excerpt = verdict.reasons()[0].excerpt;
    // 160 syllables of two UTF-16 units each make 320, and the ellipsis adds one. Counting code
    // units instead would have stopped after 80 syllables.
    EXPECT_EQ(excerpt.size(), 320 + 1);
    EXPECT_TRUE(excerpt.endsWith(QChar(0x2026)));
}

TEST(PasteGuard, ExcerptOfALongLineEndsAfterItsFirst160Characters)
{
    // Put at the end of a long line, this gives the guard something to report, so that the line's
    // excerpt can be examined.
    const QString mark = QStringLiteral(" reboot");
    const QString acute(QChar(0x0301));
    // Characters of six code units each: the first 160 reach far past the 640 units looked at first.
    const QString accented = (QStringLiteral("a") + acute.repeated(5)).repeated(170);
    // 160 characters in 639 units, the last one closed only by a skin-tone modifier (a surrogate
    // pair, extending it) that the first 640 units cut in two.
    const QString modifier = QString::fromUcs4(U"\U0001F3FB");
    // 159 groups of 4 units make 636, and b with two marks brings that to 639. The modifier takes
    // the next two, so a cut at 640 would split its pair; the right end is 641.
    const QString split = (QStringLiteral("a") + acute.repeated(3)).repeated(159) + QStringLiteral("b") +
                          acute.repeated(2) + modifier + QString(20, u'c');
    // A letter under as many marks as may stand in a row, and under more: the one that runs on ends
    // the excerpt after 30 of its marks, wherever it stands and however far it runs.
    const QString thirty = QStringLiteral("a") + acute.repeated(30);
    // One mark more than may stand in a row, so this letter ends the excerpt even though far fewer
    // than 160 characters have been taken.
    const QString runOn = QStringLiteral("a") + acute.repeated(31);
    // In the first case 160 characters of 6 units give 960. A letter with 30 marks counts as one
    // character, which leaves room for 159 x after it. The 160 x on a line of their own stay out
    // of the excerpt, because the command stands on the next line.
    const struct {
        QString line;
        QString excerpt;
    } cases[] = {
        {accented + mark, accented.left(960) + QChar(0x2026)},
        {split + mark, split.left(641) + QChar(0x2026)},
        {QString(1 << 20, u'x') + mark, QString(160, u'x') + QChar(0x2026)},
        {QString(160, u'x') + QStringLiteral("\nreboot"), QStringLiteral("reboot")},
        {thirty + QString(200, u'x') + mark, thirty + QString(159, u'x') + QChar(0x2026)},
        {runOn + QString(200, u'x') + mark, thirty + QChar(0x2026)},
        {QString(10, u'x') + runOn + acute.repeated(1000) + mark, QString(10, u'x') + thirty + QChar(0x2026)},
        {QStringLiteral("a") + acute.repeated(1 << 20) + mark, thirty + QChar(0x2026)},
        {QStringLiteral("😀") + acute.repeated(5000) + mark,
         QStringLiteral("😀") + acute.repeated(30) + QChar(0x2026)},
    };
    for (const auto& c : cases) {
        // Staging leaves out the reason for several lines, so the reboot is the one reason to
        // expect.
        const PasteGuard::Verdict verdict = PasteGuard::inspect(c.line, RiskLevel::staging);
        ASSERT_EQ(verdict.reasons().size(), 1);
        EXPECT_EQ(verdict.reasons()[0].excerpt, c.excerpt) << c.line.size() << " units";
    }
}

// Neither text ends its line, so no count of lines joins the reasons even on production: "ls"
// passes, and "reboot" has a single reason. Equality must hold between a verdict from inspect and
// one built by hand from the same title and excerpt.
TEST(PasteGuard, VerdictEquality)
{
    EXPECT_EQ(PasteGuard::Verdict::pass(), PasteGuard::inspect("ls", RiskLevel::production));
    const auto verdict = PasteGuard::inspect("reboot", RiskLevel::production);
    EXPECT_EQ(verdict, PasteGuard::Verdict::confirm({{QString::fromStdString(stopServer), "reboot"}}));
    EXPECT_TRUE(verdict.isConfirm());
    EXPECT_NE(verdict, PasteGuard::Verdict::pass());
}

} // namespace
