/*
 * Builds the table of SFTP messages that tests compare against: each entry pairs a message value
 * with its hand-written packet in hex and its debug text. Shared handles, data and attribute sets
 * are prepared first, then used in the entries, so changing one of them means changing the hex and
 * text of each entry that uses it. The spaces in the hex separate the fields for the reader.
 */
#include "Support/SFTPSamples.h"

namespace korvane::test {

std::vector<SFTPSample> sftpSamples()
{
    using M = SFTPMessage;
    using rendossh::ByteBuffer;
    // Handle bytes 0x68 0x31, so on the wire the handle is 00000002 6831: a four-byte length, then
    // the bytes.
    const auto h1 = ByteBuffer::fromString("h1");
    const auto xyz = ByteBuffer::fromString("xyz");
    // Two attributes give the flags word 1 + 4 = 5, followed by the eight-byte size 0x400 and the
    // permissions. Octal 0644 is 0x1a4 in the packet and 420 in the debug text, which prints
    // decimal.
    SFTPFileAttributes sizePerm;
    sizePerm.size = 1024;
    sizePerm.permissions = 0644;
    SFTPFileAttributes perm755;
    perm755.permissions = 0755;
    // Sets flag 8, and the two times follow as four-byte seconds, 1 and 2. The debug text leaves
    // times out, so it equals that of empty attributes.
    SFTPFileAttributes times;
    times.accessModificationTime = {{SFTPFileAttributes::Date(std::chrono::seconds(1)),
                                     SFTPFileAttributes::Date(std::chrono::seconds(2))}};
    SFTPFileAttributes owner;
    owner.uidgid = {{1000, 1000}};
    // Sets the top flag bit, 80000000, followed by a pair count of 1 and the two strings.
    SFTPFileAttributes extended;
    extended.setExtended({{"a", "b"}});
    const std::string none = "{perm: nil, size: nil, uidgid: nil}";
    // Some debug texts print the handle as a buffer with its indices instead of as the hex 6831.
    const std::string h1Buffer = "ByteBuffer { readerIndex: 0, writerIndex: 2, readableBytes: 2 }";

    // The leading word counts the bytes after itself: closing "h1" gives 1 type + 4 request id + 4
    // length + 2 handle = 11, or 0000000b. INIT and VERSION carry a version where the others carry
    // the id 7. The read offset 0x100000000 needs more than 32 bits, so a truncated offset would
    // show. Extended payloads run to the end of the packet with no length of their own, and their
    // string is built with an explicit size of 12 because it contains zero bytes.
    return {
        {M::Initialize{SFTPProtocolVersion::v3}, "00000005 01 00000003", "initialize(version: v3)"},
        {M::Version{SFTPProtocolVersion::v3, {{"a", "b"}}}, "0000000f 02 00000003 0000000161 0000000162",
         "version(v3, extensions: [a])"},
        {M::OpenFile{7, "/a", SFTPOpenFileFlags::read | SFTPOpenFileFlags::write, sizePerm},
         "0000001f 03 00000007 000000022f61 00000003 00000005 0000000000000400 000001a4",
         "openFile{7}('/a', flags: 0x00000003, attrs: {perm: 420, size: 1024, uidgid: nil})"},
        {M::CloseFile{7, h1}, "0000000b 04 00000007 000000026831", "closeFile{7}(6831)"},
        {M::ReadFile{7, h1, 0x100000000ULL, 32768},
         "00000017 05 00000007 000000026831 0000000100000000 00008000",
         "read{7}(6831, 32768 bytes from 4294967296)"},
        {M::WriteFile{7, h1, 16, xyz}, "0000001a 06 00000007 000000026831 0000000000000010 0000000378797a",
         "write{7}(6831, <3 bytes> to 16)"},
        {M::Handle{7, h1}, "0000000b 66 00000007 000000026831", "handle{7}(6831)"},
        {M::Status(7, SFTPStatusCode::noSuchFile, "No such file", "en"),
         "0000001f 65 00000007 00000002 0000000c4e6f20737563682066696c65 00000002656e",
         "status{7}(code: SSH_FX_NO_SUCH_FILE, en#'No such file')"},
        {M::FileData{7, xyz}, "0000000c 67 00000007 0000000378797a", "data{7}(<3 bytes>)"},
        {M::MkDir{7, "/a", {}}, "0000000f 0e 00000007 000000022f61 00000000",
         "mkdir{7}('/a', attrs: " + none + ")"},
        {M::RmDir{7, "/a"}, "0000000b 0f 00000007 000000022f61", "rmdir{7}('/a')"},
        {M::OpenDir{7, "/a"}, "0000000b 0b 00000007 000000022f61", "opendir{7}('/a')"},
        {M::Stat{7, "/a"}, "0000000b 11 00000007 000000022f61", "stat{7}('/a')"},
        {M::FileStat{7, h1}, "0000000b 08 00000007 000000026831", "fstat{7}(6831)"},
        {M::Remove{7, "/a"}, "0000000b 0d 00000007 000000022f61", "remove{7}(/a)"},
        {M::FileSetStat{7, h1, perm755}, "00000013 0a 00000007 000000026831 00000004 000001ed",
         "fsetstat{7}(" + h1Buffer + ",{perm: 493, size: nil, uidgid: nil}"},
        {M::SetStat{7, "/a", times}, "00000017 09 00000007 000000022f61 00000008 00000001 00000002",
         "setstat{7}(/a," + none},
        // Target first, then the link, as OpenSSH's sftp sends "ln -s /a /b".
        {M::Symlink{7, "/a", "/b"}, "00000011 14 00000007 000000022f61 000000022f62", "symlink{7}(/a,/b"},
        {M::Readlink{7, "/a"}, "0000000b 13 00000007 000000022f61", "readlink{7}(/a"},
        {M::LStat{7, "/a"}, "0000000b 07 00000007 000000022f61", "lstat{7}('/a')"},
        {M::RealPath{7, "/a"}, "0000000b 10 00000007 000000022f61", "realpath{7}('/a')"},
        {M::Name{7, {SFTPPathComponent("a", "l", owner)}},
         "0000001f 68 00000007 00000001 0000000161 000000016c 00000002 000003e8 000003e8",
         "name{7}('1', components)"},
        {M::Attributes{7, extended}, "00000017 69 00000007 80000000 00000001 0000000161 0000000162",
         "attributes{7}('" + none + "'"},
        {M::ReadDir{7, h1}, "0000000b 0c 00000007 000000026831", "readdir{7}('" + h1Buffer + "'"},
        {M::Rename{7, "/a", "/b", 1}, "00000015 12 00000007 000000022f61 000000022f62 00000001",
         "rename{7}(/a,/b,1)"},
        {M::Extended{7, "posix-rename@openssh.com",
                     ByteBuffer::fromString(std::string("\0\0\0\x02/a\0\0\0\x02/b", 12))},
         "0000002d c8 00000007 00000018 706f7369782d72656e616d65406f70656e7373682e636f6d 000000022f61 "
         "000000022f62",
         "extended{7}(posix-rename@openssh.com,'000000022f61000000022f62')"},
        {M::ExtendedReply{7, xyz}, "00000008 c9 00000007 78797a", "extendedReply{7}(<3 bytes>)"},
    };
}

} // namespace korvane::test
