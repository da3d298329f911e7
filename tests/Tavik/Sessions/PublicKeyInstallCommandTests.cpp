#include "Tavik/Sessions/PublicKeyInstallCommand.h"

#include "TestPublicKeys.h"

#include "Common/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace tavik {
namespace {

const QString ed25519 = QString::fromLatin1(test::ed25519KeyLine);
const QString notAKey =
    QStringLiteral("공개키 파일이 아닙니다 — ssh-ed25519 AAAA… 처럼 공개키 한 줄만 등록할 수 있습니다.");

TEST(PublicKeyInstallCommand, AcceptsOnePublicKeyLine)
{
    const QString accepted[] = {
        ed25519,
        QString::fromLatin1(test::rsaKeyLine),
        QString::fromUtf8(test::ecdsaKeyLine),
        ed25519.section(QLatin1Char(' '), 0, 1),                             // without a comment
        ed25519 + QStringLiteral(" with spaces\tand a tab"),                 // a comment of several words
        ed25519.section(QLatin1Char(' '), 0, 1) + QStringLiteral(" 홍길동"), // a comment in any script
    };
    for (const QString& line : accepted)
        EXPECT_EQ(PublicKeyInstallCommand::check(line), std::nullopt) << line.toStdString();
}

TEST(PublicKeyInstallCommand, RefusesAnythingElseWithASentence)
{
    const QString blob = ed25519.section(QLatin1Char(' '), 1, 1);
    struct Case {
        const char* name;
        QString text;
        QString sentence;
    };
    const Case cases[] = {
        {"empty", QString(), notAKey},
        {"type alone", QStringLiteral("ssh-ed25519"), notAKey},
        {"blob of another type", QStringLiteral("ssh-rsa ") + blob, notAKey},
        {"not base64", QStringLiteral("ssh-ed25519 AAAA$C3Nz"), notAKey},
        {"unpadded", QStringLiteral("ssh-ed25519 ") + blob.chopped(1), notAKey},
        {"stray padding bits",
         QString::fromLatin1(test::rsaKeyLine).replace(QStringLiteral("aQ=="), QStringLiteral("aR==")),
         notAKey},
        {"blob too short", QStringLiteral("ssh-ed25519 AAA="), notAKey},
        {"options before the key", QStringLiteral("from=\"10.0.0.1\" ") + ed25519, notAKey},
        {"control character", ed25519 + QStringLiteral("\x1b[31m"), notAKey},
        {"a command for the shell", QStringLiteral("x; rm -rf ~ ") + blob, notAKey},
        {"two keys", ed25519 + QStringLiteral("\n") + ed25519,
         QStringLiteral("공개키 파일에는 키가 한 줄만 있어야 합니다.")},
        {"private key", QStringLiteral("-----BEGIN OPENSSH PRIVATE KEY-----"),
         QStringLiteral("개인키는 등록할 수 없습니다 — 확장자가 .pub인 공개키 파일을 고르십시오.")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PublicKeyInstallCommand::check(c.text).value_or(QStringLiteral("(accepted)")).toStdString(),
                  c.sentence.toStdString())
            << c.name;
}

TEST(PublicKeyInstallCommand, LoadTrimsTheFileAndReportsWhatIsWrong)
{
    test::TempDir dir;
    test::writeFile(dir.file("padded.pub"), "\n  " + std::string(test::ed25519KeyLine) + " \r\n\n");
    const auto padded = PublicKeyInstallCommand::load(QString::fromStdString(dir.file("padded.pub")));
    EXPECT_EQ(padded.error, std::nullopt);
    EXPECT_EQ(padded.keyLine, ed25519);

    const auto missing = PublicKeyInstallCommand::load(QString::fromStdString(dir.file("missing.pub")));
    ASSERT_TRUE(missing.error.has_value());
    EXPECT_TRUE(missing.error->startsWith(QStringLiteral("공개키 파일을 읽지 못했습니다: ")));
    EXPECT_FALSE(missing.keyLineRefused);

    test::writeFile(dir.file("latin1.pub"), "ssh-ed25519 AAAA caf\xe9");
    const auto latin1 = PublicKeyInstallCommand::load(QString::fromStdString(dir.file("latin1.pub")));
    ASSERT_TRUE(latin1.error.has_value());
    EXPECT_FALSE(latin1.keyLineRefused);

    test::writeFile(dir.file("huge.pub"), std::string(test::ed25519KeyLine) + std::string(70000, ' ') + "x");
    const auto huge = PublicKeyInstallCommand::load(QString::fromStdString(dir.file("huge.pub")));
    EXPECT_EQ(huge.error, notAKey);
    EXPECT_TRUE(huge.keyLineRefused);

    // What is not a regular file is refused at once, never waited on.
    ASSERT_EQ(::mkfifo(dir.file("fifo.pub").c_str(), 0644), 0);
    ASSERT_EQ(::mkdir(dir.file("folder.pub").c_str(), 0755), 0);
    for (const char* name : {"fifo.pub", "folder.pub"}) {
        const auto refused = PublicKeyInstallCommand::load(QString::fromStdString(dir.file(name)));
        EXPECT_EQ(refused.error, notAKey) << name;
        EXPECT_TRUE(refused.keyLineRefused) << name;
        EXPECT_TRUE(refused.keyLine.isEmpty()) << name;
    }
}

TEST(PublicKeyInstallCommand, QuotesTheKeyForTheShell)
{
    EXPECT_EQ(PublicKeyInstallCommand::quoted(QStringLiteral("ssh-ed25519 AAAA o'brien")),
              QStringLiteral("'ssh-ed25519 AAAA o'\\''brien'"));
    // fish reads \\ and \' inside single quotes too, so neither is left inside them.
    EXPECT_EQ(PublicKeyInstallCommand::word(QStringLiteral("a'b\\c")), QStringLiteral("'a'\\''b'\\\\'c'"));
    const QString command = PublicKeyInstallCommand::command(QString::fromLatin1(test::ed25519KeyLine));
    EXPECT_TRUE(command.startsWith(QStringLiteral("exec sh -c 'umask 077; test -d ~/.ssh || mkdir ~/.ssh; ")))
        << command.toStdString();
    EXPECT_FALSE(command.contains(QLatin1Char('\n')));
}

TEST(PublicKeyInstallCommand, TheOutcomeIsTheMarkOnTheLastLine)
{
    using Outcome = PublicKeyInstallCommand::Outcome;
    const QString added = QString::fromLatin1(PublicKeyInstallCommand::addedMark);
    const QString present = QString::fromLatin1(PublicKeyInstallCommand::presentMark);
    struct Case {
        QString output;
        std::optional<Outcome> outcome;
    };
    const Case cases[] = {
        {added + "\n", Outcome::added},
        {present + "\n", Outcome::present},
        {"Welcome to the server!\r\n" + present + "\r\n", Outcome::present},
        {present + "\nlater", std::nullopt},
        {"said " + added + "\n", std::nullopt},
        {"restricted\n", std::nullopt}, // a forced command ran instead
        {{}, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PublicKeyInstallCommand::outcome(c.output), c.outcome) << c.output.toStdString();
}

} // namespace
} // namespace tavik
