#include "Common/TestSupport.h"
#include "Tavik/Embedded/LocalDownloadFile.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace tt = tavik::test;
namespace fs = std::filesystem;
using tavik::LocalDownloadFile;

namespace {

std::span<const std::uint8_t> bytesOf(const std::string& text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

unsigned modeOf(const std::string& path)
{
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return info.st_mode & 07777;
}

TEST(LocalDownloadFile, TheTargetChangesOnlyOnCommit)
{
    struct Case {
        const char* name;
        std::optional<std::string> existing; // content of a file already at the target
        bool commit;
        std::optional<std::uint32_t> permissions;
        std::string expected;
        unsigned expectedMode;
    };
    const Case cases[] = {
        {"new file", std::nullopt, true, 0640u, "fresh", 0640},
        {"replaces, with the server's mode", std::string("old"), true, 0600u, "fresh", 0600},
        {"replaces, keeping the old mode", std::string("old"), true, std::nullopt, "fresh", 0751},
        {"dropped", std::string("old"), false, 0600u, "old", 0751},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tt::TempDir dir;
        const std::string target = dir.file("target.bin");
        if (c.existing) {
            tt::writeFile(target, *c.existing, 0751);
            ::chmod(target.c_str(), 0751);
        }
        {
            LocalDownloadFile download(target);
            EXPECT_EQ(fs::path(download.temporaryPath()).parent_path(), fs::path(dir.path()));
            download.append(bytesOf("fre"));
            download.append(bytesOf("sh"));
            if (c.existing) {
                EXPECT_EQ(tt::readFile(target), *c.existing) << "untouched while the bytes arrive";
            }
            if (c.commit)
                download.commit(c.permissions, 1'000'000'000);
        }
        EXPECT_EQ(tt::readFile(target), c.expected);
        EXPECT_EQ(modeOf(target), c.expectedMode);
        EXPECT_EQ(tt::namesIn(dir.path()), std::vector<std::string>{"target.bin"})
            << "no temporary file is left";
        if (c.commit) {
            struct stat info {};
            ::stat(target.c_str(), &info);
            EXPECT_EQ(info.st_mtim.tv_sec, 1'000'000'000);
        }
    }
}

TEST(LocalDownloadFile, TheServersModeKeepsOnlyReadWriteAndExecuteThatTheUmaskAllows)
{
    struct Case {
        const char* name;
        std::uint32_t permissions; // as the server sends them, file type bits included
        mode_t umask;
        unsigned expectedMode;
    };
    const Case cases[] = {
        {"plain", 0100644u, 022, 0644},
        {"set-user-id", 0104755u, 022, 0755},
        {"set-group-id", 0102755u, 022, 0755},
        {"sticky and world-writable", 0101777u, 022, 0755},
        {"world-writable under a private umask", 0100666u, 077, 0600},
        {"everything under no umask", 0107777u, 0, 0777},
    };
    const mode_t before = ::umask(022);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::umask(c.umask);
        tt::TempDir dir;
        const std::string target = dir.file("tool");
        {
            LocalDownloadFile download(target);
            download.append(bytesOf("#!/bin/sh\n"));
            download.commit(c.permissions, std::nullopt);
        }
        EXPECT_EQ(modeOf(target), c.expectedMode);
    }
    ::umask(before);
}

TEST(LocalDownloadFile, ANameUpToTheLongestThePlatformAllowsCanBeDownloaded)
{
    const std::string hangul = "\xea\xb0\x80"; // one three-byte character
    struct Case {
        const char* name;
        std::string fileName;
    };
    std::string longHangul;
    while (longHangul.size() + hangul.size() <= NAME_MAX)
        longHangul += hangul;
    const Case cases[] = {
        {"236 bytes", std::string(236, 'a')},
        {"240 bytes", std::string(240, 'b')},
        {"255 bytes", std::string(NAME_MAX, 'c')},
        {"255 bytes of three-byte characters", longHangul},
        {"a short name", "x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tt::TempDir dir;
        const std::string target = dir.file(c.fileName);
        {
            LocalDownloadFile download(target);
            const std::string temporary = fs::path(download.temporaryPath()).filename().string();
            EXPECT_LE(temporary.size(), std::size_t(NAME_MAX));
            EXPECT_EQ(temporary.front(), '.');
            EXPECT_NE(temporary.find(".tavik-part-"), std::string::npos);
            // What shows of the original name is a whole number of its characters.
            const std::string visible = temporary.substr(1, temporary.find(".tavik-part-") - 1);
            EXPECT_EQ(c.fileName.compare(0, visible.size(), visible), 0);
            EXPECT_EQ(visible.size() % (c.fileName == longHangul ? hangul.size() : 1), 0u);
            download.append(bytesOf("content"));
            download.commit(0644u, std::nullopt);
        }
        EXPECT_EQ(tt::readFile(target), "content");
        EXPECT_EQ(tt::namesIn(dir.path()), std::vector<std::string>{c.fileName});
    }
}

TEST(LocalDownloadFile, ALinkAtTheTargetIsReplacedNotFollowed)
{
    tt::TempDir dir;
    tt::TempDir elsewhere;
    const std::string pointee = elsewhere.file("pointee");
    tt::writeFile(pointee, "keep me", 0644);
    const std::string target = dir.file("link");
    ASSERT_EQ(::symlink(pointee.c_str(), target.c_str()), 0);

    LocalDownloadFile download(target);
    download.append(bytesOf("new"));
    download.commit(0644u, std::nullopt);
    EXPECT_EQ(tt::readFile(pointee), "keep me");
    EXPECT_FALSE(fs::is_symlink(target));
    EXPECT_EQ(tt::readFile(target), "new");
}

TEST(LocalDownloadFile, AFolderThatCannotTakeFilesIsAnError)
{
    EXPECT_THROW(LocalDownloadFile("/proc/no/such/folder/file"), std::system_error);
    tt::TempDir dir;
    // A folder sitting where the file should go: the rename fails and nothing is left behind.
    fs::create_directories(dir.file("taken/inside"));
    {
        LocalDownloadFile download(dir.file("taken"));
        download.append(bytesOf("x"));
        EXPECT_THROW(download.commit(0644u, std::nullopt), std::system_error);
    }
    EXPECT_EQ(tt::namesIn(dir.path()), std::vector<std::string>{"taken"});
    EXPECT_TRUE(fs::is_directory(dir.file("taken/inside")));
}

} // namespace
