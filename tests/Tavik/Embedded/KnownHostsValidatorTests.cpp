/*
 * Checks how a server's host key is judged against a known_hosts file, when a question is asked
 * about it, and what the file holds afterwards. The fixture supplies a file path, two keys and a
 * hook that records questions; validate() runs one check to its end and turns the settled promise
 * into an Outcome. The question hook and the path's environment variable are process-wide, so a
 * test that sets either must put it back.
 */
#include "Common/TestSupport.h"
#include "Embedded/EmbeddedTestSupport.h"
#include "Support/AwaitFuture.h"
#include "Tavik/Embedded/EmbeddedTransportError.h"
#include "Tavik/Embedded/KnownHosts.h"
#include "Tavik/Embedded/KnownHostsValidator.h"
#include "Tavik/Transport/EmbeddedTransportRegistry.h"
#include "Tavik/Transport/RealHome.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <atomic>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using rendossh::RendoSSHPublicKey;
using tavik::EmbeddedTransportError;
using tavik::EmbeddedTransportRegistry;
using tavik::HostKeyQuestion;
using tavik::KnownHosts;
using tavik::KnownHostsValidator;
namespace tt = tavik::test;

namespace {

struct Outcome {
    bool accepted = false;
    std::optional<EmbeddedTransportError::Kind> error;
    QString errorText;
};

struct KnownHostsValidatorTest : ::testing::Test {
    tt::TempDir dir;
    QString path = QString::fromStdString(dir.file("known_hosts"));
    // The two keys differ in type, so a question that mixed up new and old would show it in the
    // key types too.
    RendoSSHPublicKey presented = tt::newEd25519Key();
    RendoSSHPublicKey old = tt::newP256Key();
    runtime::EventLoop loop;
    QList<HostKeyQuestion> asked;

    // The answer is an already finished future, so the hook never holds up a check. It captures
    // this fixture and must not outlive it, which is why TearDown clears it.
    void installHook(bool answer)
    {
        EmbeddedTransportRegistry::hostKeyDecision = [this, answer](const HostKeyQuestion& question) {
            asked.append(question);
            return QtFuture::makeReadyFuture(answer);
        };
    }
    void TearDown() override { EmbeddedTransportRegistry::hostKeyDecision = {}; }

    void write(const QByteArray& text) { tt::writeFile(path.toStdString(), text.toStdString(), 0600); }
    QByteArray contents() const
    {
        return QFile::exists(path) ? QByteArray::fromStdString(tt::readFile(path.toStdString()))
                                   : QByteArray();
    }
    // The name goes in as given, so the caller picks the form the lookup expects: "alpha" for port
    // 22, "[alpha]:2222" for port 2222.
    QByteArray entry(const QString& name, const RendoSSHPublicKey& key) const
    {
        return (name + QLatin1Char(' ') + tt::keyText(key) + QLatin1Char('\n')).toUtf8();
    }

    Outcome validate(const QString& host, int port)
    {
        runtime::Promise<void> promise(loop);
        KnownHostsValidator validator(host, port, path);
        validator.validateHostKey(presented, promise);
        const auto future = promise.future();
        EXPECT_TRUE(tt::processEventsUntil([&] { return future.isDone(); }));
        Outcome outcome;
        try {
            // wait() rethrows a refusal, so the next line is reached only on acceptance.
            future.wait();
            outcome.accepted = true;
        } catch (const EmbeddedTransportError& error) {
            outcome.error = error.kind();
            outcome.errorText = error.errorDescription();
        }
        return outcome;
    }
};

TEST_F(KnownHostsValidatorTest, TrustedKeyPassesWithoutAQuestion)
{
    // The hook would refuse, so a needless question would show in the outcome as well as in
    // `asked`.
    installHook(false);
    const QByteArray before = entry("[alpha]:2222", presented);
    write(before);
    const auto outcome = validate("alpha", 2222);
    EXPECT_TRUE(outcome.accepted);
    EXPECT_TRUE(asked.isEmpty());
    EXPECT_EQ(contents(), before);
}

TEST_F(KnownHostsValidatorTest, VerdictQuestionAndAnswer)
{
    struct Case {
        const char* name;
        bool oldEntry;
        std::optional<bool> answer; // none: no hook installed
        bool accepted;
        std::optional<EmbeddedTransportError::Kind> error;
    };
    // The rows pair both states of the file (no entry, another key) with each state of the hook
    // (yes, no, absent). An absent hook must end like a refusal, and the error kind follows from
    // the file, not from the answer.
    const Case cases[] = {
        {"unknown, trusted", false, true, true, std::nullopt},
        {"unknown, refused", false, false, false, EmbeddedTransportError::Kind::unknownHost},
        {"unknown, no hook", false, std::nullopt, false, EmbeddedTransportError::Kind::unknownHost},
        {"changed, trusted", true, true, true, std::nullopt},
        {"changed, refused", true, false, false, EmbeddedTransportError::Kind::hostKeyChanged},
        {"changed, no hook", true, std::nullopt, false, EmbeddedTransportError::Kind::hostKeyChanged},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share one fixture; without this reset, the backup left by "changed, trusted"
        // would fail the no-backup check of "changed, refused".
        asked.clear();
        QFile::remove(path);
        QFile::remove(path + ".old");
        EmbeddedTransportRegistry::hostKeyDecision = {};
        if (c.answer)
            installHook(*c.answer);
        // A changed host has two lines, one of them a comma-separated list, so replacing must drop
        // both and not just the first. The line for beta holds the same old key and must stay:
        // matching goes by host name.
        const QByteArray before =
            "# mine\n" +
            (c.oldEntry ? entry("[alpha]:2222", old) + entry("alpha,[alpha]:2222", old) : QByteArray()) +
            entry("beta", old);
        write(before);

        const auto outcome = validate("alpha", 2222);
        EXPECT_EQ(outcome.accepted, c.accepted);
        EXPECT_EQ(outcome.error, c.error);
        const QString fingerprint = KnownHosts::fingerprint(presented);
        if (c.error) {
            EXPECT_TRUE(outcome.errorText.contains("alpha") && outcome.errorText.endsWith(fingerprint));
        }

        // Fatal, since front() below needs an element.
        ASSERT_EQ(asked.size(), c.answer ? 1 : 0);
        if (c.answer) {
            const auto& q = asked.front();
            EXPECT_EQ(q.host, "alpha");
            EXPECT_EQ(q.port, 2222);
            EXPECT_EQ(q.kind, c.oldEntry ? HostKeyQuestion::Kind::changed : HostKeyQuestion::Kind::unknown);
            EXPECT_EQ(q.keyType, "ssh-ed25519");
            EXPECT_EQ(q.fingerprint, fingerprint);
            if (c.oldEntry) {
                EXPECT_EQ(q.oldKeyType, "ecdsa-sha2-nistp256");
                EXPECT_EQ(q.oldFingerprint, KnownHosts::fingerprint(old));
            } else {
                EXPECT_FALSE(q.oldKeyType.has_value());
                EXPECT_FALSE(q.oldFingerprint.has_value());
            }
        }

        if (!c.accepted) {
            EXPECT_EQ(contents(), before);
            EXPECT_FALSE(QFile::exists(path + ".old"));
            continue;
        }
        // The old entries gave way to the new one; the rest of the file stays.
        EXPECT_EQ(contents(), "# mine\n" + entry("beta", old) + entry("[alpha]:2222", presented));
        // Only replacing entries makes a backup; adding a line for an unknown host leaves none.
        EXPECT_EQ(QFile::exists(path + ".old"), c.oldEntry);
        if (c.oldEntry) {
            EXPECT_EQ(QByteArray::fromStdString(tt::readFile((path + ".old").toStdString())), before);
        }
        // The next connection asks nothing.
        asked.clear();
        // A hook that says yes is still installed, so acceptance alone would prove little; the
        // empty `asked` shows that the saved entry matched.
        EXPECT_TRUE(validate("alpha", 2222).accepted);
        EXPECT_TRUE(asked.isEmpty());
    }
}

TEST_F(KnownHostsValidatorTest, RevokedKeyIsRefusedWithoutAQuestion)
{
    // The hook would accept, and the file also lists the key for alpha; the @revoked line, whose *
    // covers any host, must win over both.
    installHook(true);
    const QByteArray before =
        "@revoked * " + tt::keyText(presented).toUtf8() + "\n" + entry("alpha", presented);
    write(before);
    const auto outcome = validate("alpha", 22);
    EXPECT_FALSE(outcome.accepted);
    EXPECT_EQ(outcome.error, EmbeddedTransportError::Kind::revokedHostKey);
    EXPECT_TRUE(outcome.errorText.endsWith(KnownHosts::fingerprint(presented)));
    EXPECT_TRUE(asked.isEmpty());
    EXPECT_EQ(contents(), before);
}

// The connection's loop is shared with other connections: however long the file takes to read
// (here: until the test writes it, through a pipe in its place), the check returns at once and
// reads it on another thread.
TEST_F(KnownHostsValidatorTest, TheFileIsReadOffTheConnectionsLoop)
{
    installHook(false);
    // Opening a pipe for reading blocks until a writer opens it, so the read lasts as long as the
    // test wants.
    ASSERT_EQ(::mkfifo(path.toUtf8().constData(), 0600), 0);
    runtime::Promise<void> promise(loop);
    KnownHostsValidator validator("alpha", 22, path);
    std::atomic<bool> returned{false};
    // The call gets its own thread so that, if it did block, this one could still open the pipe's
    // other end and release it.
    std::thread caller([&] {
        validator.validateHostKey(presented, promise);
        returned = true;
    });
    // Had the caller's thread opened the pipe, it would wait for this writer, which comes later.
    const bool returnedBeforeTheFileWasThere =
        tt::processEventsUntil([&] { return returned.load(); }, std::chrono::seconds(10));
    int writer = -1;
    ASSERT_TRUE(tt::processEventsUntil([&] {
        // With O_NONBLOCK, opening a pipe for writing fails until a reader has it open, so success
        // proves that the file is being read.
        writer = ::open(path.toUtf8().constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        return writer >= 0;
    })) << "nobody ever read the file";
    const QByteArray text = entry("alpha", presented);
    // The single line fits in the pipe's buffer, so one write takes it whole; the close then gives
    // the reader its end of file.
    EXPECT_EQ(::write(writer, text.constData(), size_t(text.size())), text.size());
    ::close(writer);
    caller.join();
    EXPECT_TRUE(returnedBeforeTheFileWasThere);
    const auto future = promise.future();
    ASSERT_TRUE(tt::processEventsUntil([&] { return future.isDone(); }));
    EXPECT_NO_THROW(future.wait());
    EXPECT_TRUE(asked.isEmpty());
}

TEST_F(KnownHostsValidatorTest, UnwritableFileStillLetsTheConnectionGoOn)
{
    installHook(true);
    // A folder where the file should be: nothing can be written, and the key is still accepted.
    QDir().mkpath(path);
    EXPECT_TRUE(validate("alpha", 22).accepted);
    // A folder yields no entry for the host, so the question is still asked, once.
    EXPECT_EQ(asked.size(), 1);
}

TEST(KnownHostsValidatorPath, EnvironmentOverridesTheRealHome)
{
    const QByteArray saved = qgetenv("TAVIK_KNOWN_HOSTS");
    // qgetenv returns an empty array for an unset variable as well as for an empty one, so
    // restoring needs this flag.
    const bool wasSet = qEnvironmentVariableIsSet("TAVIK_KNOWN_HOSTS");
    qunsetenv("TAVIK_KNOWN_HOSTS");
    EXPECT_EQ(KnownHostsValidator::defaultPath(), tavik::RealHome::path() + "/.ssh/known_hosts");
    qputenv("TAVIK_KNOWN_HOSTS", "/somewhere/hosts");
    EXPECT_EQ(KnownHostsValidator::defaultPath(), "/somewhere/hosts");
    EXPECT_EQ(KnownHostsValidator("alpha", 22).path(), "/somewhere/hosts");
    qputenv("TAVIK_KNOWN_HOSTS", "");
    EXPECT_EQ(KnownHostsValidator::defaultPath(), "");
    if (wasSet)
        qputenv("TAVIK_KNOWN_HOSTS", saved);
    else
        qunsetenv("TAVIK_KNOWN_HOSTS");
}

} // namespace
