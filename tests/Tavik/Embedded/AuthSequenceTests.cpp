#include "Common/TestSupport.h"
#include "Support/AwaitFuture.h"
#include "Tavik/Core/MemoryPasswordVault.h"
#include "Tavik/Embedded/AuthSequence.h"
#include "Tavik/Embedded/EmbeddedTransportError.h"
#include "Tavik/Transport/EmbeddedTransportRegistry.h"

#include <gtest/gtest.h>

#include <QDir>

#include <chrono>
#include <future>
#include <sys/stat.h>
#include <thread>

using rendossh::RendoSSHKeyboardInteractiveChallenge;
using rendossh::RendoSSHUserAuthenticationOffer;
using tavik::AuthMethod;
using tavik::AuthSequence;
using tavik::EmbeddedTransportConfig;
using tavik::EmbeddedTransportError;
using tavik::EmbeddedTransportRegistry;
using tavik::InteractivePrompt;
using Methods = rendossh::RendoSSHAvailableUserAuthenticationMethods;
namespace tt = tavik::test;

namespace {

const Methods publicKey = Methods::publicKey();
const Methods password = Methods::password();
const Methods interactive = Methods::keyboardInteractive();

std::string fixtureKey(const std::string& name)
{
    return tt::readFile(std::string(TAVIK_FIXTURES_DIR) + "/keys/" + name);
}

struct AuthSequenceTest : ::testing::Test {
    tt::TempDir dir;
    QString home = QString::fromStdString(dir.path());
    tavik::MemoryPasswordVault vault;
    QUuid site = QUuid::createUuid();
    runtime::EventLoop loop;
    // Answers handed out by the prompt hook in order; an exhausted list dismisses.
    QList<std::optional<QStringList>> answers;
    QList<InteractivePrompt> asked;

    void SetUp() override
    {
        QDir().mkpath(home + "/.ssh");
        EmbeddedTransportRegistry::interactivePrompt = [this](const InteractivePrompt& prompt) {
            asked.append(prompt);
            std::optional<QStringList> answer;
            if (!answers.isEmpty())
                answer = answers.takeFirst();
            return QtFuture::makeReadyFuture(answer);
        };
    }
    void TearDown() override { EmbeddedTransportRegistry::interactivePrompt = {}; }

    void installDefaultKey(const std::string& fixture, const char* name)
    {
        tt::writeFile(home.toStdString() + "/.ssh/" + name, fixtureKey(fixture), 0600);
    }
    EmbeddedTransportConfig config(AuthMethod auth, std::optional<QString> identityFile = std::nullopt,
                                   bool storedPassword = false)
    {
        EmbeddedTransportConfig c;
        c.host = "alpha";
        c.port = 22;
        c.user = "ops";
        c.auth = auth;
        c.identityFile = identityFile;
        if (storedPassword) {
            vault.save("stored-secret", site, "alpha");
            c.passwordSourceID = site;
        }
        return c;
    }

    // What the sequence offers next, as a short description.
    std::string next(AuthSequence& sequence, Methods available)
    {
        runtime::Promise<std::optional<RendoSSHUserAuthenticationOffer>> promise(loop);
        sequence.nextAuthenticationType(available, promise);
        const auto future = promise.future();
        EXPECT_TRUE(tt::processEventsUntil([&] { return future.isDone(); }));
        const auto offer = future.wait();
        if (!offer)
            return "nothing";
        EXPECT_EQ(offer->username, "ops");
        return std::visit(
            [this](const auto& o) -> std::string {
                using O = std::decay_t<decltype(o)>;
                if constexpr (std::is_same_v<O, RendoSSHUserAuthenticationOffer::PrivateKey>)
                    return "key " + o.publicKey.keyPrefix();
                else if constexpr (std::is_same_v<O, RendoSSHUserAuthenticationOffer::Password>)
                    return "password " + o.password.str();
                else if constexpr (std::is_same_v<O, RendoSSHUserAuthenticationOffer::KeyboardInteractive>) {
                    lastHandler = o.handler;
                    return "keyboard-interactive";
                } else if constexpr (std::is_same_v<O, RendoSSHUserAuthenticationOffer::None>)
                    return "none";
                else
                    return "host-based";
            },
            offer->offer);
    }
    std::vector<std::string> offers(AuthSequence& sequence, Methods available, int count)
    {
        std::vector<std::string> out;
        for (int i = 0; i < count; ++i)
            out.push_back(next(sequence, available));
        return out;
    }
    // Runs one challenge through the last keyboard-interactive handler; nothing when it failed.
    std::optional<std::vector<std::string>> challenge(const RendoSSHKeyboardInteractiveChallenge& c)
    {
        runtime::Promise<std::vector<rendossh::SecretString>> promise(loop);
        lastHandler(c, promise);
        const auto future = promise.future();
        EXPECT_TRUE(tt::processEventsUntil([&] { return future.isDone(); }));
        try {
            std::vector<std::string> answers;
            for (const auto& answer : future.wait())
                answers.push_back(answer.str());
            return answers;
        } catch (...) {
            return std::nullopt;
        }
    }

    rendossh::KeyboardInteractiveMethod::Handler lastHandler;
};

using Offers = std::vector<std::string>;

TEST_F(AuthSequenceTest, OffersInOrderByMode)
{
    struct Case {
        const char* name;
        AuthMethod auth;
        std::optional<QString> identityFile;
        bool storedPassword;
        Methods available;
        Offers expected;
    };
    const QString ed25519Path = home + "/.ssh/id_ed25519";
    const Case cases[] = {
        {"automatic: default keys, then the stored password, then questions",
         AuthMethod::automatic,
         std::nullopt,
         true,
         publicKey | password,
         {"none", "key ssh-ed25519", "key ssh-rsa", "password stored-secret", "password typed-1"}},
        {"automatic: a default key given as identity file is read twice",
         AuthMethod::automatic,
         ed25519Path,
         false,
         publicKey,
         {"none", "key ssh-ed25519", "key ssh-ed25519", "key ssh-rsa", "nothing"}},
        {"automatic: keys are dropped for a password-only server",
         AuthMethod::automatic,
         std::nullopt,
         true,
         password,
         {"none", "password stored-secret", "password typed-1"}},
        {"key file: only that key; the stored password is not queued",
         AuthMethod::keyFile,
         QString("~/.ssh/id_rsa"),
         true,
         publicKey | password,
         {"none", "key ssh-rsa", "password typed-1", "password typed-2", "password typed-3", "nothing"}},
        {"key file without a file", AuthMethod::keyFile, std::nullopt, false, publicKey, {"none", "nothing"}},
        {"password: the stored password",
         AuthMethod::password,
         std::nullopt,
         true,
         password,
         {"none", "password stored-secret", "password typed-1"}},
        {"password without a stored one asks",
         AuthMethod::password,
         std::nullopt,
         false,
         password,
         {"none", "password typed-1"}},
        {"keyboard-interactive before password questions",
         AuthMethod::password,
         std::nullopt,
         false,
         password | interactive,
         {"none", "keyboard-interactive", "keyboard-interactive", "keyboard-interactive", "password typed-1",
          "password typed-2", "password typed-3", "nothing"}},
    };
    installDefaultKey("id_ed25519_plain", "id_ed25519");
    installDefaultKey("id_rsa_plain", "id_rsa");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        asked.clear();
        answers = {QStringList{"typed-1"}, QStringList{"typed-2"}, QStringList{"typed-3"},
                   QStringList{"typed-4"}};
        vault.remove(site);
        auto sequence = AuthSequence::make(config(c.auth, c.identityFile, c.storedPassword), &vault, home);
        EXPECT_EQ(offers(*sequence, c.available, int(c.expected.size())), c.expected);
        EXPECT_TRUE(asked.isEmpty() || asked.front().source == InteractivePrompt::Source::server);
        for (const auto& prompt : asked) {
            EXPECT_EQ(prompt.host, "alpha");
            EXPECT_EQ(prompt.user, "ops");
            ASSERT_EQ(prompt.fields.size(), 1);
            EXPECT_EQ(prompt.fields.front().label, "패스워드");
            EXPECT_TRUE(prompt.fields.front().isSecret);
        }
    }
}

TEST_F(AuthSequenceTest, DismissedPasswordQuestionEndsTheOffers)
{
    for (const auto& dismissal : {std::optional<QStringList>(), std::optional<QStringList>(QStringList{}),
                                  std::optional<QStringList>(QStringList{""})}) {
        answers = {dismissal, QStringList{"never-asked"}};
        asked.clear();
        auto sequence = AuthSequence::make(config(AuthMethod::password), &vault, home);
        EXPECT_EQ(offers(*sequence, password | interactive, 1), Offers{"none"});
        // Cancelling takes effect once the queue is spent: keyboard-interactive is not offered.
        EXPECT_EQ(next(*sequence, password), "nothing");
        EXPECT_TRUE(sequence->isCancelled());
        EXPECT_EQ(offers(*sequence, password | interactive, 2), (Offers{"nothing", "nothing"}));
        EXPECT_EQ(asked.size(), 1);
    }
}

TEST_F(AuthSequenceTest, KeyboardInteractiveChallenges)
{
    auto sequence = AuthSequence::make(config(AuthMethod::password, std::nullopt, true), &vault, home);
    // The stored password is offered first, so the challenges find it used.
    EXPECT_EQ(offers(*sequence, password | interactive, 3),
              (Offers{"none", "password stored-secret", "keyboard-interactive"}));

    // Without a stored password left, a password challenge is asked.
    answers = {QStringList{"typed"}};
    EXPECT_EQ(challenge({"", "", {{"Password: ", false}}}), (std::vector<std::string>{"typed"}));
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0].source, InteractivePrompt::Source::server);

    // No prompts: answered at once.
    asked.clear();
    EXPECT_EQ(challenge({"name", "text", {}}), std::vector<std::string>{});
    EXPECT_TRUE(asked.isEmpty());

    // Two prompts: one field each, echo decides secrecy, answers pass through as given.
    answers = {QStringList{"pw", ""}};
    EXPECT_EQ(challenge({"Login", "Both please", {{"Password:", false}, {"Code:", true}}}),
              (std::vector<std::string>{"pw", ""}));
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0].name, "Login");
    EXPECT_EQ(asked[0].instruction, "Both please");
    ASSERT_EQ(asked[0].fields.size(), 2);
    EXPECT_EQ(asked[0].fields[0].label, "Password:");
    EXPECT_TRUE(asked[0].fields[0].isSecret);
    EXPECT_EQ(asked[0].fields[1].label, "Code:");
    EXPECT_FALSE(asked[0].fields[1].isSecret);

    // Dismissed: the challenge fails (the engine then sends empty answers) and no further offer.
    asked.clear();
    answers = {std::nullopt};
    EXPECT_FALSE(challenge({"", "", {{"Code:", true}}}).has_value());
    EXPECT_TRUE(sequence->isCancelled());
    EXPECT_EQ(next(*sequence, interactive | password), "nothing");
}

TEST_F(AuthSequenceTest, StoredPasswordAnswersOnePasswordChallengeOnce)
{
    // Key-file mode queues no password, so the stored one is left for the challenge.
    auto sequence = AuthSequence::make(config(AuthMethod::keyFile, std::nullopt, true), &vault, home);
    EXPECT_EQ(offers(*sequence, interactive, 2), (Offers{"none", "keyboard-interactive"}));
    EXPECT_EQ(challenge({"", "", {{"PASSWORD for ops:", false}}}),
              (std::vector<std::string>{"stored-secret"}));
    EXPECT_TRUE(asked.isEmpty());
    answers = {QStringList{"typed"}};
    EXPECT_EQ(challenge({"", "", {{"PASSWORD for ops:", false}}}), (std::vector<std::string>{"typed"}));
    EXPECT_EQ(asked.size(), 1);

    // An echoing prompt, or one that is not about a password, never gets the stored password.
    for (const auto& prompt : {RendoSSHKeyboardInteractiveChallenge::Prompt{"Password:", true},
                               RendoSSHKeyboardInteractiveChallenge::Prompt{"Code:", false}}) {
        auto fresh = AuthSequence::make(config(AuthMethod::keyFile, std::nullopt, true), &vault, home);
        offers(*fresh, interactive, 2);
        asked.clear();
        answers = {QStringList{"typed"}};
        EXPECT_EQ(challenge({"", "", {prompt}}), (std::vector<std::string>{"typed"}));
        EXPECT_EQ(asked.size(), 1);
    }
}

TEST_F(AuthSequenceTest, HandlerOfAGoneSequenceFails)
{
    auto sequence = AuthSequence::make(config(AuthMethod::password), &vault, home);
    offers(*sequence, interactive, 2);
    sequence.reset();
    EXPECT_FALSE(challenge({"", "", {{"Code:", true}}}).has_value());
    EXPECT_TRUE(asked.isEmpty());
}

TEST_F(AuthSequenceTest, PassphraseQuestions)
{
    struct Case {
        const char* name;
        const char* fixture;
        QList<std::optional<QStringList>> answers;
        int questions;
        bool loads; // else encryptedKey
    };
    const Case cases[] = {
        {"right at once", "id_ed25519_aes256_a16", {QStringList{"correct horse"}}, 1, true},
        {"wrong, then right",
         "id_ed25519_aes128_a16",
         {QStringList{"wrong"}, QStringList{"correct horse"}},
         2,
         true},
        {"rsa key", "id_rsa_aes128_a1", {QStringList{"correct horse"}}, 1, true},
        {"three wrong",
         "id_ed25519_aes128_a1",
         {QStringList{"a"}, QStringList{"b"}, QStringList{"c"}, QStringList{"correct horse"}},
         3,
         false},
        {"empty answer stops",
         "id_ed25519_aes128_a1",
         {QStringList{""}, QStringList{"correct horse"}},
         1,
         false},
        {"dismissed", "id_ed25519_aes128_a1", {std::nullopt}, 1, false},
        // A passphrase is asked only of a key that has one.
        {"plain key", "id_ed25519_plain", {QStringList{"unused"}}, 0, true},
        {"plain key of a type that is not read", "id_ecdsa256_plain", {QStringList{"unused"}}, 0, false},
        {"PEM file", "id_rsa_pem", {QStringList{"unused"}}, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        asked.clear();
        answers = c.answers;
        tt::writeFile(home.toStdString() + "/.ssh/mykey", fixtureKey(c.fixture), 0600);
        const bool encrypted = std::string(c.fixture).find("_aes") != std::string::npos;
        std::optional<rendossh::RendoSSHPrivateKey> key;
        bool threw = false;
        try {
            key = AuthSequence::loadKey("~/.ssh/mykey", "alpha", "ops", home);
        } catch (const EmbeddedTransportError& error) {
            threw = true;
            EXPECT_EQ(error.kind(), EmbeddedTransportError::Kind::encryptedKey);
            EXPECT_EQ(error.path(), "~/.ssh/mykey");
        }
        EXPECT_EQ(key.has_value(), c.loads);
        EXPECT_EQ(threw, encrypted && !c.loads);
        ASSERT_EQ(asked.size(), c.questions);
        for (const auto& prompt : asked) {
            EXPECT_EQ(prompt.source, InteractivePrompt::Source::local);
            EXPECT_EQ(prompt.name, "키 패스워드");
            EXPECT_EQ(prompt.instruction, "~/.ssh/mykey");
            EXPECT_EQ(prompt.host, "alpha");
            ASSERT_EQ(prompt.fields.size(), 1);
            EXPECT_TRUE(prompt.fields[0].isSecret);
        }
    }
}

TEST_F(AuthSequenceTest, KeyFileErrorsByMode)
{
    tt::writeFile(home.toStdString() + "/.ssh/id_ed25519", fixtureKey("id_ed25519_aes128_a1"), 0600);
    // Automatic mode: the refused default key is only skipped; its path shows under "~".
    answers = {std::nullopt};
    auto sequence = AuthSequence::make(config(AuthMethod::automatic), &vault, home);
    EXPECT_TRUE(sequence->queued().empty());
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0].instruction, "~/.ssh/id_ed25519");

    // Key-file mode: the same refusal ends the attempt.
    answers = {std::nullopt};
    EXPECT_THROW(AuthSequence::make(config(AuthMethod::keyFile, home + "/.ssh/id_ed25519"), &vault, home),
                 EmbeddedTransportError);
    // A missing key file is no error.
    EXPECT_TRUE(AuthSequence::make(config(AuthMethod::keyFile, QString("/nonexistent/key")), &vault, home)
                    ->queued()
                    .empty());
}

TEST_F(AuthSequenceTest, OnlyRegularFilesOfSaneSizeAreReadAsKeys)
{
    // Any path can be named as the key file (an imported bundle too): a FIFO must not block the
    // reader, a device must not feed it without end, a huge file must not fill the memory.
    const std::string ssh = home.toStdString() + "/.ssh/";
    ASSERT_EQ(::mkfifo((ssh + "fifo").c_str(), 0600), 0);
    ASSERT_EQ(::symlink("/dev/zero", (ssh + "device").c_str()), 0);
    tt::writeFile(ssh + "huge", std::string(AuthSequence::maximumKeyFileSize + 1, 'k'), 0600);
    tt::writeFile(ssh + "largest", std::string(AuthSequence::maximumKeyFileSize, 'k'), 0600);
    tt::writeFile(ssh + "id_ed25519", fixtureKey("id_ed25519_plain"), 0600);

    struct Case {
        const char* name;
        // The reason after "path: ", or none when the file is read.
        std::optional<QString> refusal;
        bool isKey = false;
    };
    const QString notRegular = "일반 파일이 아니어서 키 파일로 읽지 않습니다.";
    const QString tooLarge = "64 KiB보다 커서 키 파일로 읽지 않습니다.";
    const std::vector<Case> cases{
        {"fifo", notRegular},
        {"device", notRegular},
        {"huge", tooLarge},
        {"largest", std::nullopt},
        {"id_ed25519", std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = home + "/.ssh/" + c.name;
        auto outcome = std::make_shared<std::promise<std::string>>();
        auto result = outcome->get_future();
        std::thread([outcome, path, home = home] {
            try {
                auto key = AuthSequence::loadKey(path, "alpha", "ops", home);
                outcome->set_value(key ? "key" : "no key");
            } catch (const std::runtime_error& e) {
                outcome->set_value(std::string("error: ") + e.what());
            }
        }).detach(); // left behind only if reading never returns, which is the fault looked for
        ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "reading hangs";
        const std::string got = result.get();
        if (c.refusal)
            EXPECT_EQ(QString::fromStdString(got), "error: " + path + ": " + *c.refusal);
        else
            EXPECT_EQ(got, c.isKey ? "key" : "no key");
    }

    // Key-file mode gives the refusal to the caller; automatic mode only skips such a file.
    EXPECT_THROW(AuthSequence::make(config(AuthMethod::keyFile, home + "/.ssh/fifo"), &vault, home),
                 std::runtime_error);
    auto sequence = AuthSequence::make(config(AuthMethod::automatic, home + "/.ssh/device"), &vault, home);
    ASSERT_EQ(sequence->queued().size(), 1u); // the default id_ed25519
}

} // namespace
