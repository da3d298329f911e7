#pragma once
// The window's cases whose sessions reach the test's own OpenSSH sshd: host keys remembered in a
// known_hosts file of the case's own, sign-in patient with a server a busy machine slows.

#include "UI/MainWindowFixture.h"

#include "Tavik/Embedded/EmbeddedTransportFactory.h"

#include <QString>

#include <chrono>
#include <optional>
#include <string>

namespace tavik::test {

class SshdSessionFixture : public MainWindowFixture {
protected:
    void SetUp() override
    {
        MainWindowFixture::SetUp();
        qputenv("TAVIK_KNOWN_HOSTS", QByteArray::fromStdString(home.file("known_hosts")));
        // The server itself can stall for seconds on a busy machine; these cases are not about that.
        korvane::SSHClientTimeouts patient;
        patient.login = std::chrono::minutes(2);
        patient.channelCreation = std::chrono::minutes(2);
        EmbeddedTransportRegistry::factory = embeddedTransportFactory(vault, patient);
    }
    void TearDown() override
    {
        for (const auto& session : state->sessions().sessions())
            session->disconnect();
        settle(std::chrono::milliseconds(50));
        EmbeddedTransportRegistry::hostKeyDecision = nullptr;
        EmbeddedTransportRegistry::interactivePrompt = nullptr;
        qunsetenv("TAVIK_KNOWN_HOSTS");
        MainWindowFixture::TearDown();
    }

    // A site signing in to `sshd` with a key file.
    Site keySite(const SshdServer& sshd, const std::string& keyFile)
    {
        Site site = serverSite(QStringLiteral("web-1"), QStringLiteral("127.0.0.1"));
        site.settings.port = sshd.port();
        site.settings.username = QString::fromStdString(sshd.user());
        site.settings.auth = AuthMethod::keyFile;
        site.settings.identityFile = QString::fromStdString(keyFile);
        return addSite(site);
    }

    // Starts `sshd` with ed25519 keys alone, trusts its host key and opens a session that signs in to
    // it with the client key.
    std::shared_ptr<Session> openOnNewServer(std::optional<SshdServer>& sshd)
    {
        sshd.emplace(SshdOptions{{"ed25519"}, {"ed25519"}, {}, ""});
        writeFile(home.file("known_hosts"), sshd->knownHostsText(), 0600);
        const Site site = keySite(*sshd, sshd->clientKeyPath("ed25519"));
        return state->sessions().open(site, store->resolved(site), false, false);
    }

    // A copy of the server's client key, locked with `passphrase`; empty when it could not be.
    std::string lockedKey(const SshdServer& sshd, const std::string& passphrase)
    {
        const std::string locked = home.file("locked");
        writeFile(locked, readFile(sshd.clientKeyPath("ed25519")), 0600);
        const ProcessResult relocked =
            runProcess({"ssh-keygen", "-q", "-p", "-P", "", "-N", passphrase, "-f", locked});
        if (relocked.exitCode != 0) {
            ADD_FAILURE() << relocked.err;
            return {};
        }
        return locked;
    }

    // Waits until the session's shell is up and has read everything sent to it before: it answers a
    // marker only after that.
    static void waitForTheShell(const std::shared_ptr<Session>& session, const QString& marker)
    {
        TerminalModel& terminal = *session->terminal();
        ASSERT_TRUE(
            processEventsUntil([&] { return session->state().isConnected(); }, std::chrono::minutes(2)))
            << session->state().message().toStdString() << "\n"
            << screenText(terminal).toStdString();
        terminal.send(QStringLiteral("echo %1-$((6*7))\r").arg(marker));
        ASSERT_TRUE(
            processEventsUntil([&] { return screenText(terminal).contains(marker + QStringLiteral("-42")); },
                               std::chrono::minutes(2)))
            << screenText(terminal).toStdString();
    }

    // Everything the terminal shows, its scrollback first.
    static QString screenText(const TerminalModel& terminal)
    {
        QString text;
        for (const auto& row : terminal.engine().scrollback())
            text += VTEngine::plainText(row) + QLatin1Char('\n');
        for (const auto& row : terminal.engine().buffer())
            text += VTEngine::plainText(row) + QLatin1Char('\n');
        return text;
    }
};

} // namespace tavik::test
