#pragma once
// A small disk of its own for one case, mounted at a folder and taken away with everything on it:
// a tmpfs, or an ext4 file system on an image file through a loop device. The two keep room apart
// differently (ext4 keeps what a failed reservation took, and ignores a hole punched past a file's
// end), so cases about room run on both. Mounting needs root; where the system refuses, why() says so.
#include "Common/TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <linux/fs.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace tavik::test {

enum class DiskKind { tmpfs, ext4 };

inline const char* diskName(DiskKind kind)
{
    return kind == DiskKind::tmpfs ? "tmpfs" : "ext4";
}

// Sets or clears the flag that lets nothing make, remove or rename a name in a folder (or change a
// file); false where the file system has no such flag.
inline bool setUnchangeable(const std::string& path, bool on)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
}

class SmallDisk {
public:
    SmallDisk(std::string at, std::uint64_t bytes, DiskKind kind = DiskKind::tmpfs)
        : m_path(std::move(at)), m_image(m_path + ".img")
    {
        std::filesystem::create_directories(m_path);
        if (kind == DiskKind::tmpfs) {
            const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
            if (::mount("tmpfs", m_path.c_str(), "tmpfs", 0, options.c_str()) != 0)
                m_why = "cannot mount a small tmpfs here: " + std::string(std::strerror(errno));
            return;
        }
        // By their paths: an account's PATH need not hold the system's own programs.
        const std::string makeFs = "/usr/sbin/mkfs.ext4";
        const std::string mount = "/usr/bin/mount";
        for (const std::string& program : {makeFs, mount}) {
            if (::access(program.c_str(), X_OK) != 0) {
                m_missing = "no " + program + " (scripts/setup installs it)";
                return;
            }
        }
        // No blocks kept for root, so the room is the same for every account; every table made at
        // once, so no background work changes what the disk holds while a case measures it.
        makeImage(bytes);
        if (!m_missing.empty())
            return;
        const ProcessResult made = runProcess({makeFs, "-q", "-F", "-m", "0", "-E",
                                               "lazy_itable_init=0,lazy_journal_init=0,nodiscard", m_image});
        if (made.exitCode != 0) {
            m_missing = "mkfs.ext4 ended with " + std::to_string(made.exitCode) + ": " + made.err;
            return;
        }
        const ProcessResult mounted = runProcess({mount, "-o", "loop", m_image, m_path});
        if (mounted.exitCode != 0) {
            m_why = "cannot mount a small ext4 image here: " + mounted.err;
            return;
        }
        ::chmod(m_path.c_str(), 0755);
    }
    ~SmallDisk()
    {
        if (mounted()) {
            for (const auto& entry : std::filesystem::recursive_directory_iterator(m_path))
                setUnchangeable(entry.path().string(), false);
            // A loop device mounted this way goes with its last unmount.
            if (::umount2(m_path.c_str(), 0) != 0)
                ::umount2(m_path.c_str(), MNT_DETACH);
        }
        ::unlink(m_image.c_str());
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return m_why.empty() && m_missing.empty(); }
    // Why the system would not mount it (the case skips); empty when it did.
    const std::string& why() const { return m_why; }
    // What this machine lacks to make it (the case fails); empty when nothing.
    const std::string& missing() const { return m_missing; }
    const std::string& path() const { return m_path; }
    std::string file(const std::string& relative) const { return m_path + "/" + relative; }

    // The room an unprivileged account may still fill, once everything written has reached the disk.
    std::uint64_t freeBytes() const
    {
        const int fd = ::open(m_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        struct statvfs room {};
        if (fd >= 0) {
            ::syncfs(fd);
            ::fstatvfs(fd, &room);
            ::close(fd);
        }
        return static_cast<std::uint64_t>(room.f_bavail) * room.f_frsize;
    }

private:
    void makeImage(std::uint64_t bytes)
    {
        const int fd = ::open(m_image.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(bytes)) != 0)
            m_missing = "cannot make the image: " + std::string(std::strerror(errno));
        if (fd >= 0)
            ::close(fd);
    }

    std::string m_path;
    std::string m_image;
    std::string m_why;
    std::string m_missing;
};

// The blocks a file holds, in bytes; 0 when it is not there.
inline std::uint64_t bytesHeld(const std::string& path)
{
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0)
        return 0;
    return static_cast<std::uint64_t>(status.st_blocks) * 512;
}

// After a transfer into `target` on `disk` ended: the disk has the room it had before (`freeBefore`,
// the target then holding `heldBefore`), less what the target now holds, `kept` bytes in whole blocks,
// and no block past its end. Within what the file system takes for the blocks that map a file.
inline void expectRoomGivenBack(const SmallDisk& disk, const std::string& target, std::uint64_t freeBefore,
                                std::uint64_t heldBefore, std::uint64_t kept)
{
    constexpr double mapping = 64 * 1024;
    const std::uint64_t blocks = (kept + 4095) / 4096 * 4096;
    EXPECT_LE(bytesHeld(target), blocks + std::uint64_t(mapping)) << "blocks held past the file's end";
    const std::uint64_t freeAfter = disk.freeBytes();
    EXPECT_NEAR(double(freeAfter), double(freeBefore) + double(heldBefore) - double(blocks), mapping)
        << "free before " << freeBefore / 1024 << " KiB, now " << freeAfter / 1024 << " KiB";
}

// The file at `path` is still the one `before` was taken of: the same inode, its modification time to
// the nanosecond, its mode (set-id bits included) and its owner as they were then.
inline void expectAsItWas(const std::string& path, const struct stat& before)
{
    struct stat after {};
    ASSERT_EQ(::lstat(path.c_str(), &after), 0) << path;
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
}

} // namespace tavik::test
