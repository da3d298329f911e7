#include "Tavik/Features/Terminal/PasteGuard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tavik;

namespace {

const std::string recursiveDelete = "되돌릴 수 없는 재귀 삭제";
const std::string dropDatabase = "데이터베이스를 지운다";
const std::string truncateTable = "테이블을 비운다";
const std::string makeFilesystem = "파일 시스템을 새로 만든다";
const std::string blockDevice = "블록 장치에 직접 쓴다";
const std::string openPermissions = "권한을 통째로 연다";
const std::string changeOwner = "소유자를 통째로 바꾼다";
const std::string stopServer = "서버를 멈춘다";
const std::string killAll = "프로세스를 강제 종료한다";
const std::string forkBomb = "포크 폭탄";
const std::string pipeToShell = "내려받은 것을 그대로 실행한다";
const std::string forcePush = "원격 이력을 덮어쓴다";

std::string lines(int n)
{
    return std::to_string(n) + "줄이 한 번에 실행된다";
}

struct Reason {
    std::string title;
    std::string excerpt;
};

struct GuardCase {
    std::string text;
    RiskLevel risk;
    std::vector<Reason> reasons; // empty: pass
};

std::string riskName(RiskLevel risk)
{
    return storedText(risk).toStdString();
}

TEST(PasteGuard, RuleTable)
{
    const auto D = RiskLevel::development;
    const auto S = RiskLevel::staging;
    const auto P = RiskLevel::production;
    const std::string longLine = "echo " + std::string(290, 'x') + " && reboot";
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
        {"rm -r -f x", S, {}},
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
        // Long lines are cut to 160 characters.
        {longLine, S, {{stopServer, longLine.substr(0, 160) + "…"}}},
    };
    for (const GuardCase& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.text) + " on " + riskName(c.risk));
        const PasteGuard::Verdict verdict = PasteGuard::inspect(QString::fromStdString(c.text), c.risk);
        std::vector<std::pair<std::string, std::string>> actual;
        for (const PasteGuard::Reason& reason : verdict.reasons()) {
            actual.emplace_back(reason.title.toStdString(), reason.excerpt.toStdString());
        }
        std::vector<std::pair<std::string, std::string>> expected;
        for (const Reason& reason : c.reasons) {
            expected.emplace_back(reason.title, reason.excerpt);
        }
        EXPECT_EQ(actual, expected);
        EXPECT_EQ(verdict.isPass(), c.reasons.empty());
    }
}

TEST(PasteGuard, ExecutableLineCount)
{
    const std::vector<std::pair<std::string, qint64>> cases = {
        {"", 0},        {"\n\n", 0},       {"   \n\t\n", 0},       {"ls", 0},           {"ls\n", 1},
        {"ls\npwd", 1}, {"ls\npwd\n", 2},  {"a\n\nb\n", 2},        {"a\r\nb\r\n", 2},   {"a\rb\r", 2},
        {"a\rb", 1},    {"a\r\n\r\nb", 1}, {"a\n \u3000\nb\n", 2}, {"a\r\r\nb\n\r", 2},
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
    for (int k = 0; k < 170; ++k) {
        jamo += "\xe1\x84\x80\xe1\x85\xa1";
    }
    const PasteGuard::Verdict verdict =
        PasteGuard::inspect(QString::fromStdString(jamo + " reboot"), RiskLevel::staging);
    ASSERT_EQ(verdict.reasons().size(), 1);
    const QString excerpt = verdict.reasons()[0].excerpt;
    EXPECT_EQ(excerpt.size(), 320 + 1);
    EXPECT_TRUE(excerpt.endsWith(QChar(0x2026)));
}

TEST(PasteGuard, VerdictEquality)
{
    EXPECT_EQ(PasteGuard::Verdict::pass(), PasteGuard::inspect("ls", RiskLevel::production));
    const auto verdict = PasteGuard::inspect("reboot", RiskLevel::production);
    EXPECT_EQ(verdict, PasteGuard::Verdict::confirm({{QString::fromStdString(stopServer), "reboot"}}));
    EXPECT_TRUE(verdict.isConfirm());
    EXPECT_NE(verdict, PasteGuard::Verdict::pass());
}

} // namespace
