#include "Common/TestSupport.h"
#include "Tavik/Embedded/LocalDownloadFile.h"

#include <gtest/gtest.h>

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

std::vector<std::string> namesIn(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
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
        EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"target.bin"}) << "no temporary file is left";
        if (c.commit) {
            struct stat info {};
            ::stat(target.c_str(), &info);
            EXPECT_EQ(info.st_mtim.tv_sec, 1'000'000'000);
        }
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
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"taken"});
    EXPECT_TRUE(fs::is_directory(dir.file("taken/inside")));
}

} // namespace
