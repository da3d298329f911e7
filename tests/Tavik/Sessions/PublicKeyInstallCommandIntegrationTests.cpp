// The key-installation command run for real by POSIX shells in a temporary home folder.
#include "Tavik/Sessions/PublicKeyInstallCommand.h"

#include "TestPublicKeys.h"

#include "Common/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace tavik {
namespace {

std::vector<std::vector<std::string>> shells()
{
    std::vector<std::vector<std::string>> found{{"sh"}};
    if (test::runProcess({"sh", "-c", "command -v dash"}).exitCode == 0)
        found.push_back({"dash"});
    if (test::runProcess({"sh", "-c", "command -v busybox"}).exitCode == 0)
        found.push_back({"busybox", "sh"});
    return found;
}

class KeyInstallUnderShell : public ::testing::TestWithParam<std::vector<std::string>> {
protected:
    test::ProcessResult install(const char* keyLine)
    {
        std::vector<std::string> argv = GetParam();
        argv.push_back("-c");
        argv.push_back(PublicKeyInstallCommand::command(QString::fromUtf8(keyLine)).toStdString());
        test::ProcessOptions options;
        options.env["HOME"] = home.path();
        options.cwd = home.path();
        return test::runProcess(argv, options);
    }
    void writeAuthorizedKeys(const std::string& content, mode_t fileMode)
    {
        mkdir(home.file(".ssh").c_str(), 0700);
        test::writeFile(home.file(".ssh/authorized_keys"), content, fileMode);
    }
    std::string authorizedKeys() const { return test::readFile(home.file(".ssh/authorized_keys")); }
    mode_t mode(const std::string& path) const
    {
        struct stat info {};
        EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
        return info.st_mode & 07777;
    }

    test::TempDir home;
};

TEST_P(KeyInstallUnderShell, CreatesAPrivateFolderAndFileAndIsIdempotent)
{
    ASSERT_EQ(install(test::ed25519KeyLine).exitCode, 0);
    EXPECT_EQ(authorizedKeys(), std::string(test::ed25519KeyLine) + "\n");
    EXPECT_EQ(mode(home.file(".ssh")), 0700u);
    EXPECT_EQ(mode(home.file(".ssh/authorized_keys")), 0600u);

    ASSERT_EQ(install(test::ed25519KeyLine).exitCode, 0);
    EXPECT_EQ(authorizedKeys(), std::string(test::ed25519KeyLine) + "\n")
        << "a second install appends nothing";

    ASSERT_EQ(install(test::ecdsaKeyLine).exitCode, 0);
    EXPECT_EQ(authorizedKeys(), std::string(test::ed25519KeyLine) + "\n" + test::ecdsaKeyLine + "\n");
}

TEST_P(KeyInstallUnderShell, EndsAnUnterminatedLastLineFirst)
{
    writeAuthorizedKeys(std::string(test::rsaKeyLine), 0644);
    ASSERT_EQ(install(test::ed25519KeyLine).exitCode, 0);
    EXPECT_EQ(authorizedKeys(), std::string(test::rsaKeyLine) + "\n" + test::ed25519KeyLine + "\n");
    EXPECT_EQ(mode(home.file(".ssh/authorized_keys")), 0600u);

    // The key already there as an unterminated last line counts as present.
    writeAuthorizedKeys(std::string(test::ed25519KeyLine), 0600);
    ASSERT_EQ(install(test::ed25519KeyLine).exitCode, 0);
    EXPECT_EQ(authorizedKeys(), std::string(test::ed25519KeyLine));

    // An empty file gets no blank first line.
    writeAuthorizedKeys("", 0600);
    ASSERT_EQ(install(test::ed25519KeyLine).exitCode, 0);
    EXPECT_EQ(authorizedKeys(), std::string(test::ed25519KeyLine) + "\n");
}

TEST_P(KeyInstallUnderShell, AFailedAppendIsNotReportedAsSuccess)
{
    // ~/.ssh is a plain file: nothing can be created below it, whoever runs the command.
    test::writeFile(home.file(".ssh"), "not a folder", 0600);
    EXPECT_NE(install(test::ed25519KeyLine).exitCode, 0);
    EXPECT_EQ(test::readFile(home.file(".ssh")), "not a folder");
}

INSTANTIATE_TEST_SUITE_P(Shells, KeyInstallUnderShell, ::testing::ValuesIn(shells()),
                         [](const auto& info) { return info.param.front(); });

TEST(KeyInstallFiles, KeyFilesFromSshKeygenAreAcceptedAndOthersRefused)
{
    test::TempDir dir;
    test::generateKey("ed25519", dir.file("id"));
    const auto key = PublicKeyInstallCommand::load(QString::fromStdString(dir.file("id.pub")));
    EXPECT_EQ(key.error, std::nullopt);
    EXPECT_EQ(key.keyLine.toStdString() + "\n", test::readFile(dir.file("id.pub")));

    const auto privateKey = PublicKeyInstallCommand::load(QString::fromStdString(dir.file("id")));
    ASSERT_TRUE(privateKey.error.has_value());
    EXPECT_TRUE(privateKey.keyLineRefused);
    EXPECT_EQ(*privateKey.error,
              QStringLiteral("개인키는 등록할 수 없습니다 — 확장자가 .pub인 공개키 파일을 고르십시오."));

    test::generateKey("ecdsa", dir.file("second"));
    test::writeFile(dir.file("two.pub"),
                    test::readFile(dir.file("id.pub")) + test::readFile(dir.file("second.pub")));
    const auto two = PublicKeyInstallCommand::load(QString::fromStdString(dir.file("two.pub")));
    EXPECT_EQ(two.error, QStringLiteral("공개키 파일에는 키가 한 줄만 있어야 합니다."));
}

} // namespace
} // namespace tavik
