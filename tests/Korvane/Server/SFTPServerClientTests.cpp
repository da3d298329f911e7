// The library's SFTP client against the library's SFTP server over a real SSH connection: files
// written, read back, listed, renamed and removed through the delegate; a refused subsystem.
#include "Korvane/Client/SSHClient.h"
#include "Korvane/SFTP/Client/SSHClientOpenSFTP.h"
#include "Korvane/SFTP/SFTPError.h"
#include "ServerFixture.h"
#include "Support/SSHClientTestSupport.h"

#include <gtest/gtest.h>

using namespace korvane;
using namespace korvane::test;

namespace {

// The port is read from the server object, so the TestServer must exist before this is called. Any
// host key is accepted, so these tests say nothing about key checking.
SSHClientSettings settingsFor(const TestServer& t)
{
    SSHClientSettings settings(
        "127.0.0.1", t.server->port(),
        [] { return SSHAuthenticationMethod::passwordBased(serverUser, serverPassword); },
        SSHHostKeyValidator::acceptAnything());
    settings.timeouts = korvane::test::patientTimeouts();
    return settings;
}

// Joins the entries of all batches into one sorted list, so that a comparison depends neither on
// how the server split the listing nor on the order the folder gave. Duplicates stay and would
// make a comparison fail.
std::vector<std::string> names(const std::vector<SFTPMessage::Name>& batches)
{
    std::vector<std::string> out;
    for (const auto& batch : batches)
        for (const auto& c : batch.components)
            out.push_back(c.filename);
    std::sort(out.begin(), out.end());
    return out;
}

TEST(SFTPServerClient, FilesRoundTripThroughTheDelegate)
{
    TestServer t;
    tavik::test::TempDir root;
    t.server->enableSFTP(std::make_shared<FolderSFTPDelegate>(root.path()));
    auto client = await(SSHClient::connect(settingsFor(t)));
    auto sftp = await(openSFTP(client, TestServer::logger()));

    // The text is 43,890 bytes: 5,000 rows of 5 fixed characters plus 18,890 digits.
    std::string content;
    for (int i = 0; i < 5000; ++i)
        content += "row " + std::to_string(i) + "\n";
    const auto flags =
        SFTPOpenFileFlags{SFTPOpenFileFlags::write.rawValue | SFTPOpenFileFlags::create.rawValue |
                          SFTPOpenFileFlags::truncate.rawValue};
    auto file = await(sftp->openFile("/data.txt", flags, {}));
    await(file->write(rendossh::ByteBuffer::fromString(content), 0));
    await(file->close());
    // Read from the disk rather than through the client, so that a mistake made alike in writing
    // and in reading cannot hide. The close is awaited first.
    EXPECT_EQ(tavik::test::readFile(root.file("data.txt")), content);

    auto reading = await(sftp->openFile("/data.txt", SFTPOpenFileFlags::read, {}));
    EXPECT_EQ(await(reading->readAll()).readableString(), content);
    EXPECT_EQ(await(reading->readAttributes()).size, content.size());
    await(reading->close());

    await(sftp->createDirectory("/sub", {}));
    await(sftp->rename("/data.txt", "/sub/moved.txt", 0));
    EXPECT_EQ(names(await(sftp->listDirectory("/sub"))), std::vector<std::string>{"moved.txt"});
    EXPECT_EQ(await(sftp->getAttributes("/sub/moved.txt")).size, content.size());
    await(sftp->remove("/sub/moved.txt"));
    // The removal is checked from both sides: the server must refuse the path, and the file must
    // be gone from the folder.
    EXPECT_ANY_THROW(await(sftp->getAttributes("/sub/moved.txt")));
    EXPECT_FALSE(std::filesystem::exists(root.file("sub/moved.txt")));
    await(sftp->close());
    await(client->close());
}

TEST(SFTPServerClient, WithoutADelegateTheSubsystemIsRefused)
{
    TestServer t;
    auto client = await(SSHClient::connect(settingsFor(t)));
    // enableSFTP was not called on this server. The SSH connection itself succeeds, so the throw
    // comes from opening the subsystem.
    EXPECT_ANY_THROW(await(openSFTP(client, TestServer::logger(), std::chrono::seconds(5))));
    await(client->close());
}

} // namespace
