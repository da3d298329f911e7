// Quitting while a server does not answer, against OpenSSH sshd on 127.0.0.1 whose sftp-server is
// held still inside an upload's file by a preloaded library (peers/sftp_server_holds.cc): what the
// quit leaves on the server, beside what the quit question said of it before.
#include "UI/MainWindowFixture.h"
#include "UI/RealTransports.h"

#include "Tavik/Transport/Transfers/TransferItem.h"
#include "Tavik/Transport/Transfers/TransferQueue.h"
#include "Tavik/UI/Window/AppDelegate.h"

#include <filesystem>

using namespace tavik;
using namespace tavik::test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

class QuitTest : public MainWindowFixture {
protected:
    void SetUp() override
    {
        MainWindowFixture::SetUp();
        EmbeddedTransportRegistry::hostKeyDecision = [](const HostKeyQuestion&) {
            return QtFuture::makeReadyFuture(true);
        };
        qputenv("TAVIK_KNOWN_HOSTS", QByteArray::fromStdString(home.file("known_hosts")));
        EmbeddedTransportRegistry::factory = realTransports(vault, homeDir());
    }
    void TearDown() override
    {
        qunsetenv("TAVIK_KNOWN_HOSTS");
        MainWindowFixture::TearDown();
    }
};

// The temporary files of uploads below `folder`.
std::vector<std::string> temporariesIn(const std::string& folder)
{
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().find(".tavik-part-") != std::string::npos)
            found.push_back(entry.path().string());
    return found;
}

TEST_F(QuitTest, TheQuestionPromisesNothingAQuitCannotKeepWhenTheServerDoesNotAnswer)
{
    SshdServer sshd({{"ed25519"}, {"ed25519"}, {}, ""});
    // While "hold-writes" is in the holds folder, the server holds still once a file has 1 MiB.
    const std::string holds = home.file("holds");
    fs::create_directories(holds);
    const std::string script = home.file("held-sftp-server");
    writeFile(script,
              "#!/bin/sh\nexport TAVIK_SFTP_HOLDS='" + holds + "' LD_PRELOAD='" + TAVIK_SFTP_SERVER_HOLDS +
                  "'\nexec /usr/lib/openssh/sftp-server \"$@\"\n",
              0755);
    SshdVariant held(sshd, "Subsystem sftp " + script, {"Match all", "LogLevel INFO"});
    const std::string remote = home.file("remote");
    fs::create_directories(remote);
    const std::string local = home.file("big.bin");
    writeFile(local, std::string(std::size_t(4) << 20, 'q'));

    Site site = serverSite(QStringLiteral("slow"), QStringLiteral("127.0.0.1"));
    site.settings.port = held.port();
    site.settings.username = QString::fromStdString(sshd.user());
    site.settings.auth = AuthMethod::keyFile;
    site.settings.identityFile = QString::fromStdString(sshd.clientKeyPath("ed25519"));
    site = addSite(site);
    const auto session = state->sessions().open(site, store->resolved(site), false, false);
    state->reconnect(session);
    ASSERT_TRUE(processEventsUntil([&] { return session->state().isConnected(); }, 60s))
        << session->state().message().toStdString();
    writeFile(holds + "/hold-writes", "");
    session->transfers()->enqueue(TransferItem::make(TransferDirection::upload, QString::fromStdString(local),
                                                     QString::fromStdString(remote + "/big.bin"), false));
    ASSERT_TRUE(processEventsUntil([&] {
        const auto begun = temporariesIn(remote);
        std::error_code error;
        return begun.size() == 1 && fs::file_size(begun[0], error) >= (1u << 20);
    }));

    // The question as it comes up now; the quit then waits its bound for a server that never answers.
    const QString question = AppDelegate::quitDetail(int(state->transfersUnderWay()));
    state->endSessionsForQuit(100ms);
    ASSERT_TRUE(processEventsUntil([&] {
        const std::string log = held.logText();
        return log.find("Disconnected from") != std::string::npos ||
               log.find("Connection closed by") != std::string::npos;
    })) << held.logText();
    // The connection gone, the server goes on: nothing is left to remove what it was writing.
    fs::remove(holds + "/hold-writes");
    const auto left = temporariesIn(remote);
    ASSERT_EQ(left.size(), 1u) << "a quit that the server does not answer leaves the temporary file";
    EXPECT_FALSE(fs::exists(remote + "/big.bin"));

    EXPECT_FALSE(question.contains(QStringLiteral("임시 파일은 지우지만"))) << question.toStdString();
    EXPECT_TRUE(question.contains(QStringLiteral("서버가 답하지 않으면 남을 수 있습니다")))
        << question.toStdString();
}

} // namespace
