// SFTP sessions opened on a logged-in SSH client against OpenSSH sshd: the subsystem, path and
// file requests, and servers that offer no SFTP.
#include "Common/TestSupport.h"
#include "Korvane/Client/SSHClient.h"
#include "Korvane/SFTP/Client/SFTPClient.h"
#include "Korvane/SFTP/Client/SSHClientOpenSFTP.h"
#include "Korvane/SFTP/SFTPError.h"
#include "Support/SSHClientTestSupport.h"

#include <gtest/gtest.h>

#include <spdlog/sinks/ringbuffer_sink.h>

#include <pwd.h>
#include <unistd.h>

#include <set>
#include <sstream>
#include <thread>

using namespace korvane;
using namespace korvane::test;
using namespace std::chrono_literals;
using tavik::test::SshdServer;
using tavik::test::SshdVariant;

namespace {

std::shared_ptr<SSHClient> connectTo(const SshdServer& server, int port)
{
    auto settings = sshdSettings(server);
    settings.port = port;
    return await(SSHClient::connect(settings));
}

TEST(SFTPOverSSHClientInterop, OpensResolvesListsWritesAndReads)
{
    SshdServer server(quietSessions());
    tavik::test::TempDir folder;
    tavik::test::writeFile(folder.file("present.txt"), "already here", 0644);
    tavik::test::writeFile(folder.file(".hidden"), "", 0600);
    auto ssh = connectTo(server, server.port());

    auto sftp = await(openSFTP(ssh, nullptr));
    ASSERT_TRUE(sftp->isActive());
    EXPECT_EQ(await(sftp->getRealPath(".")), std::string(::getpwuid(::getuid())->pw_dir))
        << "sshd starts the session in the user's home";

    std::set<std::string> names;
    for (const auto& name : await(sftp->listDirectory(folder.path())))
        for (const auto& entry : name.components)
            names.insert(entry.filename);
    EXPECT_EQ(names, (std::set<std::string>{".", "..", ".hidden", "present.txt"}));

    // Several pieces of a WRITE plus one short piece, read back with READs past the end.
    std::string content;
    for (int i = 0; content.size() < 70'001; ++i)
        content += std::to_string(i) + ",";
    content.resize(70'001);
    const std::string path = folder.file("written.bin");
    auto file = await(sftp->openFile(
        path, SFTPOpenFileFlags::write | SFTPOpenFileFlags::create | SFTPOpenFileFlags::truncate, {}));
    await(file->write(rendossh::ByteBuffer::fromString(content), 0));
    await(file->close());
    EXPECT_EQ(tavik::test::readFile(path), content);

    auto reading = await(sftp->openFile(path, SFTPOpenFileFlags::read, {}));
    EXPECT_EQ(await(reading->readAll()).readableString(), content);
    EXPECT_EQ(await(reading->read(content.size(), 10)).readableBytes(), 0u) << "end of file is no error";
    await(reading->close());
    EXPECT_EQ(await(sftp->getAttributes(path)).size, std::optional<std::uint64_t>(content.size()));

    await(sftp->close());
    EXPECT_FALSE(sftp->isActive());
    // The connection outlives its SFTP sessions: a second one opens on it.
    auto again = await(openSFTP(ssh, nullptr));
    EXPECT_EQ(await(again->getRealPath(folder.path())), folder.path());
    await(again->close());
    await(ssh->close());
}

TEST(SFTPOverSSHClientInterop, ServersWithoutSftpFailTheOpenQuickly)
{
    SshdServer server(quietSessions());
    struct Case {
        const char* name;
        std::string subsystemLine;
        SFTPError::Kind expected;
    };
    const Case cases[] = {
        // sshd answers the subsystem request with a refusal.
        {"no subsystem", "", SFTPError::Kind::subsystemRefused},
        // Accepted, but what runs there never speaks SFTP: only the bound on VERSION ends it.
        {"silent subsystem", "Subsystem sftp /bin/sleep 90", SFTPError::Kind::missingResponse},
        // Accepted, but what it names cannot run: the shell's words and exit status 127 end it.
        {"subsystem that cannot run", "Subsystem sftp /nonexistent/sftp-server",
         SFTPError::Kind::subsystemEnded},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SshdVariant variant(server, c.subsystemLine);
        auto ssh = connectTo(server, variant.port());
        const auto started = std::chrono::steady_clock::now();
        try {
            await(openSFTP(ssh, nullptr, 2s), 60s);
            ADD_FAILURE() << "opened SFTP on a server without it";
        } catch (const SFTPError& error) {
            EXPECT_EQ(error.kind(), c.expected) << error.what();
        }
        EXPECT_LT(std::chrono::steady_clock::now() - started, 60s) << "ended by the bound, not by the sleep";
        // The connection itself is unharmed: commands still run on it.
        EXPECT_EQ(await(ssh->executeCommand("echo still", 100)).readableString(), "still\n");
        await(ssh->close());
    }
}

} // namespace

TEST(SFTPOverSSHClientInterop, ScopedSessionsCloseAfterTheirBodyWhateverItDid)
{
    SshdServer server(quietSessions());
    tavik::test::TempDir folder;
    auto ssh = connectTo(server, server.port());

    std::shared_ptr<SFTPClient> seen;
    const auto real = await(withSFTP(ssh, nullptr, [&](std::shared_ptr<SFTPClient> sftp) {
        seen = sftp;
        return sftp->getRealPath(folder.path());
    }));
    EXPECT_EQ(real, folder.path());
    ASSERT_TRUE(seen);
    EXPECT_FALSE(seen->isActive()) << "the session is closed after the body";

    // A failing body: its error reaches the caller and the session is closed all the same.
    seen.reset();
    try {
        await(withSFTP(ssh, nullptr, [&](std::shared_ptr<SFTPClient> sftp) {
            seen = sftp;
            return sftp->getAttributes(folder.file("missing"));
        }));
        ADD_FAILURE() << "the body's error must reach the caller";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("No such file"), std::string::npos) << e.what();
    }
    ASSERT_TRUE(seen);
    EXPECT_FALSE(seen->isActive());
    await(ssh->close());
}

TEST(SFTPOverSSHClientInterop, TheEndOfItsConnectionIsNoErrorOfTheSession)
{
    // Closing the SSH connection under an open SFTP session, as closing a site's session does, is
    // logged as information: nothing went wrong.
    SshdServer server(quietSessions());
    auto ssh = connectTo(server, server.port());
    const auto lines = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
    const auto logger = std::make_shared<spdlog::logger>("sftp-closing", lines);
    logger->set_level(spdlog::level::trace);
    auto sftp = await(openSFTP(ssh, logger));
    ASSERT_TRUE(sftp->isActive());

    await(ssh->close());
    for (int turn = 0; sftp->isActive() && turn < 6000; ++turn)
        std::this_thread::sleep_for(10ms);
    ASSERT_FALSE(sftp->isActive());
    bool told = false;
    for (const auto& line : lines->last_raw()) {
        const std::string text(line.payload.data(), line.payload.size());
        EXPECT_LT(line.level, spdlog::level::warn) << text;
        told = told || text.find("tcpShutdown") != std::string::npos;
    }
    EXPECT_TRUE(told) << "the end is still told";
}
