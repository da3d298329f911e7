#include "Common/TestSupport.h"
#include "Embedded/EmbeddedTestSupport.h"
#include "Korvane/Keys/OpenSSHKDF.h"
#include "RendoSSH/UserAuthentication/AuthenticationAbandoned.h"
#include "Support/AwaitFuture.h"
#include "Tavik/Core/Secrets/MemoryPasswordVault.h"
#include "Tavik/Embedded/AuthSequence.h"
#include "Tavik/Embedded/EmbeddedTransportError.h"
#include "Tavik/Transport/EmbeddedTransportRegistry.h"

#include <gtest/gtest.h>

#include <QDir>

#include <chrono>
#include <functional>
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
    // The reason the server heard when next() last gave up the login.
    std::optional<rendossh::AuthenticationAbandoned::Why> lastGiveUp;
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
        c.siteID = site;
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

    // Why the sequence gave up, as a short description.
    static std::string givenUp(const EmbeddedTransportError& error)
    {
        using Kind = EmbeddedTransportError::Kind;
        using Refused = EmbeddedTransportError::Refused;
        switch (error.kind()) {
        case Kind::noCredentials:
            return "no credentials";
        case Kind::questionDismissed:
            return "dismissed " + error.path().toStdString();
        case Kind::wrongPassphrase:
            return "wrong passphrase " + error.path().toStdString();
        case Kind::notAKey:
            return "not a key " + error.path().toStdString();
        case Kind::authenticationRefused:
            switch (error.refused()) {
            case Refused::keys:
                return "refused keys";
            case Refused::password:
                return "refused password";
            case Refused::passwordThreeTimes:
                return "refused three passwords";
            case Refused::interactive:
                return "refused answers";
            }
            break;
        default:
            break;
        }
        return "other: " + error.errorDescription().toStdString();
    }

    // Why the sequence gave up the login, from what it failed the engine's promise with.
    static std::string givenUp(const rendossh::AuthenticationAbandoned& abandoned)
    {
        try {
            std::rethrow_exception(abandoned.reason());
        } catch (const EmbeddedTransportError& error) {
            return givenUp(error);
        } catch (...) {
            return "given up without a sentence";
        }
    }

    // What the sequence offers next, as a short description; a failure says why it gave up.
    std::string next(AuthSequence& sequence, Methods available)
    {
        runtime::Promise<std::optional<RendoSSHUserAuthenticationOffer>> promise(loop);
        sequence.nextAuthenticationType(available, promise);
        const auto future = promise.future();
        EXPECT_TRUE(tt::processEventsUntil([&] { return future.isDone(); }));
        std::optional<RendoSSHUserAuthenticationOffer> offer;
        lastGiveUp.reset();
        try {
            offer = future.wait();
        } catch (const rendossh::AuthenticationAbandoned& abandoned) {
            lastGiveUp = abandoned.why();
            return givenUp(abandoned);
        } catch (const EmbeddedTransportError& error) {
            return "failed without giving up: " + givenUp(error);
        }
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
                else if constexpr (std::is_same_v<O, RendoSSHUserAuthenticationOffer::PublicKeyQuery>) {
                    lastQuery = o.onAccepted;
                    queriedKey = o.publicKey;
                    return "query " + o.publicKey.keyPrefix();
                } else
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
        lastChallengeError = nullptr;
        try {
            std::vector<std::string> answers;
            for (const auto& answer : future.wait())
                answers.push_back(answer.str());
            return answers;
        } catch (...) {
            lastChallengeError = std::current_exception();
            return std::nullopt;
        }
    }

    // The server would take the key of the last query: what the sequence gives for it, as next() says.
    std::string accept()
    {
        runtime::Promise<std::optional<rendossh::RendoSSHPrivateKey>> promise(loop);
        lastQuery(promise);
        const auto future = promise.future();
        EXPECT_TRUE(tt::processEventsUntil([&] { return future.isDone(); }));
        try {
            const auto key = future.wait();
            if (!key)
                return "nothing";
            EXPECT_EQ(key->publicKey(), *queriedKey);
            return "key " + key->publicKey().keyPrefix();
        } catch (const rendossh::AuthenticationAbandoned& abandoned) {
            return givenUp(abandoned);
        }
    }

    rendossh::KeyboardInteractiveMethod::Handler lastHandler;
    rendossh::PublicKeyQueryMethod::Handler lastQuery;
    std::optional<rendossh::RendoSSHPublicKey> queriedKey;
    std::exception_ptr lastChallengeError;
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
        // One file however it is named: a second offer would use up one of the server's attempts.
        {"automatic: a default key given as identity file is offered once",
         AuthMethod::automatic,
         ed25519Path,
         false,
         publicKey,
         {"none", "key ssh-ed25519", "key ssh-rsa", "refused keys"}},
        {"automatic: the same, written from the home folder",
         AuthMethod::automatic,
         QString("~/.ssh/id_ed25519"),
         false,
         publicKey,
         {"none", "key ssh-ed25519", "key ssh-rsa", "refused keys"}},
        {"automatic: the same, through a detour and a link",
         AuthMethod::automatic,
         home + "/.ssh/../.ssh/link-to-rsa",
         false,
         publicKey,
         {"none", "key ssh-rsa", "key ssh-ed25519", "refused keys"}},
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
         {"none", "key ssh-rsa", "password typed-1", "password typed-2", "password typed-3",
          "refused three passwords"}},
        {"key file without a file",
         AuthMethod::keyFile,
         std::nullopt,
         false,
         publicKey,
         {"none", "no credentials"}},
        {"a stored password refused, nothing else to offer",
         AuthMethod::password,
         std::nullopt,
         true,
         publicKey,
         {"none", "no credentials"}},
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
          "password typed-2", "password typed-3", "refused three passwords"}},
        {"three keyboard-interactive rounds and nothing else",
         AuthMethod::password,
         std::nullopt,
         false,
         interactive,
         {"none", "keyboard-interactive", "keyboard-interactive", "keyboard-interactive", "refused answers"}},
    };
    installDefaultKey("id_ed25519_plain", "id_ed25519");
    installDefaultKey("id_rsa_plain", "id_rsa");
    ASSERT_EQ(::symlink("id_rsa", (home + "/.ssh/link-to-rsa").toUtf8().constData()), 0);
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
            EXPECT_EQ(prompt.siteID, site);
            EXPECT_EQ(prompt.host, "alpha");
            EXPECT_EQ(prompt.user, "ops");
            ASSERT_EQ(prompt.fields.size(), 1);
            EXPECT_EQ(prompt.fields.front().label, "패스워드");
            EXPECT_TRUE(prompt.fields.front().isSecret);
        }
    }
}

TEST_F(AuthSequenceTest, DismissedPasswordQuestionEndsTheLoginAtOnce)
{
    for (const auto& dismissal : {std::optional<QStringList>(), std::optional<QStringList>(QStringList{}),
                                  std::optional<QStringList>(QStringList{""})}) {
        answers = {dismissal, QStringList{"never-asked"}};
        asked.clear();
        auto sequence = AuthSequence::make(config(AuthMethod::password), &vault, home);
        EXPECT_EQ(offers(*sequence, password | interactive, 1), Offers{"none"});
        // The closed question itself gives up, with its own reason.
        EXPECT_EQ(next(*sequence, password), "dismissed ops@alpha");
        EXPECT_TRUE(sequence->isCancelled());
        EXPECT_EQ(offers(*sequence, password | interactive, 2),
                  (Offers{"dismissed ops@alpha", "dismissed ops@alpha"}));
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
    EXPECT_EQ(asked[0].siteID, site);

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

    // Dismissed: the challenge gives up the login with the reason (no answers are sent for it),
    // and nothing further is offered.
    asked.clear();
    answers = {std::nullopt};
    EXPECT_FALSE(challenge({"", "", {{"Code:", true}}}).has_value());
    ASSERT_TRUE(lastChallengeError);
    try {
        std::rethrow_exception(lastChallengeError);
    } catch (const rendossh::AuthenticationAbandoned& abandoned) {
        try {
            std::rethrow_exception(abandoned.reason());
        } catch (const EmbeddedTransportError& reason) {
            EXPECT_EQ(givenUp(reason), "dismissed ops@alpha");
        }
    } catch (...) {
        ADD_FAILURE() << "a closed question must give up the login";
    }
    EXPECT_TRUE(sequence->isCancelled());
    EXPECT_EQ(next(*sequence, interactive | password), "dismissed ops@alpha");
}

// A round without prompts (PAM's "your password expires", a second factor's "approve on your
// phone") asks nothing: it is answered at once and its words are told to the user, as OpenSSH's
// client prints them, and the sign-in goes on. The words pass on as the server sent them; the
// terminal that shows them makes them safe.
TEST_F(AuthSequenceTest, ARoundWithoutPromptsIsToldToTheUserAndAnswered)
{
    auto owner = std::make_shared<tavik::QuestionOwner>();
    QStringList told;
    owner->setNoticeSink([&told](const QString& text) { told.append(text); });
    auto sequence = AuthSequence::make(config(AuthMethod::password), &vault, home, owner);
    EXPECT_EQ(offers(*sequence, interactive, 2), (Offers{"none", "keyboard-interactive"}));
    const struct {
        const char* name;
        RendoSSHKeyboardInteractiveChallenge challenge;
        QStringList told;
    } cases[] = {
        {"name and instruction",
         {"Password expiry", "Your password will expire in 3 days.", {}},
         {"Password expiry\nYour password will expire in 3 days."}},
        {"instruction alone",
         {"", "Approve the sign-in on your phone.\n", {}},
         {"Approve the sign-in on your phone.\n"}},
        {"server text with control characters", {"\x1b]0;owned\x07", "", {}}, {"\x1b]0;owned\x07"}},
        {"nothing to tell", {"", "", {}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        told.clear();
        EXPECT_EQ(challenge(c.challenge), std::vector<std::string>{});
        EXPECT_EQ(told, c.told);
    }
    EXPECT_TRUE(asked.isEmpty());
    // Sign-in goes on: a round with a prompt that follows is asked as ever.
    answers = {QStringList{"123456"}};
    EXPECT_EQ(challenge({"", "", {{"Code: ", true}}}), (std::vector<std::string>{"123456"}));
    EXPECT_EQ(asked.size(), 1);
    // An attempt given up tells nothing more.
    owner->withdraw();
    told.clear();
    EXPECT_EQ(challenge({"late", "words", {}}), std::vector<std::string>{});
    EXPECT_TRUE(told.isEmpty());
}

TEST_F(AuthSequenceTest, AQuestionAfterARefusalSaysWhatWasRefused)
{
    // The server asks again after a refusal; the next question the user sees says why, once.
    installDefaultKey("id_ed25519_plain", "id_ed25519");
    const QString keyRefused = "서버가 키를 받아들이지 않았습니다";
    const QString storedWrong = "저장된 패스워드가 맞지 않습니다";
    const QString typedWrong = "패스워드가 맞지 않습니다 — 다시 입력하십시오";
    struct Case {
        const char* name;
        AuthMethod auth;
        bool storedPassword;
        Methods available;
        Offers offers;
        QStringList instructions; // of the password questions, in order
    };
    const Case cases[] = {
        {"first question", AuthMethod::password, false, password, {"none", "password typed-1"}, {""}},
        {"a typed password refused",
         AuthMethod::password,
         false,
         password,
         {"none", "password typed-1", "password typed-2", "password typed-3"},
         {"", typedWrong, typedWrong}},
        {"the stored password refused",
         AuthMethod::password,
         true,
         password,
         {"none", "password stored-secret", "password typed-1"},
         {storedWrong}},
        {"a key refused", AuthMethod::automatic, false, publicKey | password,
         Offers{"none", "key ssh-ed25519", "password typed-1"}, QStringList{keyRefused}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        asked.clear();
        answers = {QStringList{"typed-1"}, QStringList{"typed-2"}, QStringList{"typed-3"}};
        vault.remove(site);
        auto sequence = AuthSequence::make(config(c.auth, std::nullopt, c.storedPassword), &vault, home);
        EXPECT_EQ(offers(*sequence, c.available, int(c.offers.size())), c.offers);
        QStringList instructions;
        for (const auto& prompt : asked)
            instructions.append(prompt.instruction);
        EXPECT_EQ(instructions, c.instructions);
    }

    // A key taken as the first of two steps: the server no longer lists public keys and wants a
    // password as well. Nothing was refused.
    asked.clear();
    answers = {QStringList{"typed-1"}};
    auto partial = AuthSequence::make(config(AuthMethod::automatic), &vault, home);
    EXPECT_EQ(offers(*partial, publicKey | password, 2), (Offers{"none", "key ssh-ed25519"}));
    EXPECT_EQ(next(*partial, password), "password typed-1");
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0].instruction, "");
}

TEST_F(AuthSequenceTest, AChallengeAfterARefusalSaysWhatWasRefused)
{
    const QString answersWrong = "입력한 답이 맞지 않습니다 — 다시 입력하십시오";
    // Keyboard-interactive only: each round is a new challenge from the server.
    auto sequence = AuthSequence::make(config(AuthMethod::password), &vault, home);
    EXPECT_EQ(offers(*sequence, interactive, 2), (Offers{"none", "keyboard-interactive"}));
    answers = {QStringList{"1"}, QStringList{"2"}, QStringList{"3"}};
    challenge({"", "Enter the code.", {{"Code:", false}}});
    EXPECT_EQ(next(*sequence, interactive), "keyboard-interactive");
    challenge({"", "Enter the code.", {{"Code:", false}}});
    // A second challenge of the same round has nothing refused behind it.
    challenge({"", "", {{"Again:", false}}});
    ASSERT_EQ(asked.size(), 3);
    EXPECT_EQ(asked[0].instruction, "Enter the code.");
    EXPECT_EQ(asked[1].instruction, "Enter the code.\n" + answersWrong);
    EXPECT_EQ(asked[2].instruction, "");

    // The stored password answered the first challenge and was refused.
    auto stored = AuthSequence::make(config(AuthMethod::keyFile, std::nullopt, true), &vault, home);
    EXPECT_EQ(offers(*stored, interactive, 2), (Offers{"none", "keyboard-interactive"}));
    EXPECT_EQ(challenge({"", "", {{"Password:", false}}}), (std::vector<std::string>{"stored-secret"}));
    EXPECT_EQ(next(*stored, interactive), "keyboard-interactive");
    asked.clear();
    answers = {QStringList{"typed"}};
    challenge({"", "", {{"Password:", false}}});
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0].instruction, "저장된 패스워드가 맞지 않습니다");
}

TEST_F(AuthSequenceTest, GivingUpTellsTheServerWhyAndTheUserWhatTheServerTakes)
{
    using Why = rendossh::AuthenticationAbandoned::Why;
    // Nothing to offer: the sentence names the methods the server accepts.
    auto nothing = AuthSequence::make(config(AuthMethod::password), &vault, home);
    EXPECT_EQ(offers(*nothing, publicKey | Methods::hostBased(), 2), (Offers{"none", "no credentials"}));
    EXPECT_EQ(lastGiveUp, Why::noMoreAuthMethodsAvailable);
    runtime::Promise<std::optional<RendoSSHUserAuthenticationOffer>> promise(loop);
    nothing->nextAuthenticationType(publicKey | Methods::hostBased(), promise);
    try {
        promise.future().wait();
        ADD_FAILURE() << "an offer came";
    } catch (const rendossh::AuthenticationAbandoned& abandoned) {
        try {
            std::rethrow_exception(abandoned.reason());
        } catch (const EmbeddedTransportError& error) {
            EXPECT_EQ(error.errorDescription(),
                      "쓸 수 있는 키나 패스워드가 없습니다 — 서버가 받는 로그인 방법: publickey, hostbased");
        }
    }

    // Everything refused: no more methods.
    answers = {QStringList{"a"}, QStringList{"b"}, QStringList{"c"}};
    auto refused = AuthSequence::make(config(AuthMethod::password), &vault, home);
    EXPECT_EQ(offers(*refused, password, 5).back(), "refused three passwords");
    EXPECT_EQ(lastGiveUp, Why::noMoreAuthMethodsAvailable);

    // A closed question: cancelled by the user.
    answers = {std::nullopt};
    auto closed = AuthSequence::make(config(AuthMethod::password), &vault, home);
    EXPECT_EQ(offers(*closed, password, 2).back(), "dismissed ops@alpha");
    EXPECT_EQ(lastGiveUp, Why::cancelledByUser);

    answers = {std::nullopt};
    auto interactiveClosed = AuthSequence::make(config(AuthMethod::password), &vault, home);
    offers(*interactiveClosed, interactive, 2);
    EXPECT_FALSE(challenge({"", "", {{"Code:", true}}}).has_value());
    try {
        std::rethrow_exception(lastChallengeError);
    } catch (const rendossh::AuthenticationAbandoned& abandoned) {
        EXPECT_EQ(abandoned.why(), Why::cancelledByUser);
    } catch (...) {
        ADD_FAILURE() << "a closed question must give up the login";
    }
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
    using Kind = EmbeddedTransportError::Kind;
    struct Case {
        const char* name;
        const char* fixture;
        QList<std::optional<QStringList>> answers;
        int questions;
        std::optional<Kind> error; // else the key loads
        QString detail = {};       // the key type named by unsupportedKeyType
    };
    const Case cases[] = {
        {"right at once", "id_ed25519_aes256_a16", {QStringList{"correct horse"}}, 1, std::nullopt},
        {"wrong, then right",
         "id_ed25519_aes128_a16",
         {QStringList{"wrong"}, QStringList{"correct horse"}},
         2,
         std::nullopt},
        {"rsa key", "id_rsa_aes128_a1", {QStringList{"correct horse"}}, 1, std::nullopt},
        {"three wrong",
         "id_ed25519_aes128_a1",
         {QStringList{"a"}, QStringList{"b"}, QStringList{"c"}, QStringList{"correct horse"}},
         3,
         Kind::wrongPassphrase},
        {"empty answer stops",
         "id_ed25519_aes128_a1",
         {QStringList{""}, QStringList{"correct horse"}},
         1,
         Kind::questionDismissed},
        {"dismissed", "id_ed25519_aes128_a1", {std::nullopt}, 1, Kind::questionDismissed},
        {"wrong, then dismissed",
         "id_rsa_aes256_a16",
         {QStringList{"wrong"}, std::nullopt},
         2,
         Kind::questionDismissed},
        // A passphrase is asked only of a key that has one, and of a type that is read.
        {"plain key", "id_ed25519_plain", {QStringList{"unused"}}, 0, std::nullopt},
        {"plain key of a type that is not read",
         "id_ecdsa256_plain",
         {QStringList{"unused"}},
         0,
         Kind::unsupportedKeyType,
         "ECDSA P-256"},
        {"protected key of a type that is not read",
         "id_ecdsa521_aes256_a16",
         {QStringList{"unused"}},
         0,
         Kind::unsupportedKeyType,
         "ECDSA P-521"},
        {"DSA key", "id_dsa_plain", {QStringList{"unused"}}, 0, Kind::unsupportedKeyType, "ssh-dss"},
        {"PEM file", "id_rsa_pem", {QStringList{"unused"}}, 0, Kind::unsupportedKeyFormat},
        {"public key instead of the private one", "id_ed25519_plain.pub", {}, 0, Kind::notAKey},
    };
    const QString wrongNote = "~/.ssh/mykey\n패스워드가 맞지 않습니다 — 다시 입력하십시오";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        asked.clear();
        answers = c.answers;
        tt::writeFile(home.toStdString() + "/.ssh/mykey", fixtureKey(c.fixture), 0600);
        std::optional<Kind> thrown;
        try {
            AuthSequence::loadKey("~/.ssh/mykey", "alpha", "ops", home);
        } catch (const EmbeddedTransportError& error) {
            thrown = error.kind();
            EXPECT_EQ(error.path(), "~/.ssh/mykey");
            if (!c.detail.isEmpty()) {
                EXPECT_EQ(error.reason(), c.detail);
            }
        }
        EXPECT_EQ(thrown, c.error);
        ASSERT_EQ(asked.size(), c.questions);
        for (int i = 0; i < asked.size(); ++i) {
            const auto& prompt = asked[i];
            EXPECT_EQ(prompt.source, InteractivePrompt::Source::local);
            EXPECT_EQ(prompt.name, "키 패스워드");
            // A question after a wrong answer says so.
            EXPECT_EQ(prompt.instruction, i == 0 ? QString("~/.ssh/mykey") : wrongNote);
            EXPECT_EQ(prompt.host, "alpha");
            ASSERT_EQ(prompt.fields.size(), 1);
            EXPECT_TRUE(prompt.fields[0].isSecret);
        }
    }
}

// A protected key as ssh-keygen writes it, taken apart where a test needs to change it: the
// bcrypt rounds field and the enciphered private section, the container's last string.
struct ProtectedKeyFile {
    std::string container;
    std::size_t roundsAt = 0;
    std::size_t sectionAt = 0;

    static std::uint32_t u32(const std::string& bytes, std::size_t at)
    {
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < 4; ++i)
            value = (value << 8) | static_cast<unsigned char>(bytes.at(at + i));
        return value;
    }
    explicit ProtectedKeyFile(const std::string& text)
    {
        QByteArray base64;
        for (const QByteArray& line : QByteArray::fromStdString(text).split('\n'))
            if (!line.startsWith("-----"))
                base64 += line;
        container = QByteArray::fromBase64(base64).toStdString();
        std::size_t at = 15; // "openssh-key-v1\0"
        const auto skipString = [&] { at += 4 + u32(container, at); };
        skipString(); // cipher
        skipString(); // KDF
        const std::size_t options = at + 4;
        skipString();
        roundsAt = options + 4 + u32(container, options);
        at += 4;      // number of keys
        skipString(); // public key
        sectionAt = at + 4;
    }
    void setRounds(std::uint32_t rounds)
    {
        for (std::size_t i = 0; i < 4; ++i)
            container[roundsAt + i] = char(rounds >> (24 - 8 * i));
    }
    std::string text() const
    {
        return "-----BEGIN OPENSSH PRIVATE KEY-----\n" +
               QByteArray::fromStdString(container).toBase64().toStdString() +
               "\n-----END OPENSSH PRIVATE KEY-----\n";
    }
};

// Keys of any number of bcrypt rounds that ssh-keygen writes open with their passphrase; a key whose
// lock cannot be opened, or that the right passphrase opens to nothing, is named for what it is and
// never told as a wrong passphrase.
TEST_F(AuthSequenceTest, ProtectedKeysOfEveryRoundCountAndLocksThatCannotBeOpened)
{
    using Kind = EmbeddedTransportError::Kind;
    const std::string path = home.toStdString() + "/.ssh/mykey";
    const auto made = [&](std::vector<std::string> args) {
        return [&path, args] { tt::generateKey("ed25519", path, "correct horse", args); };
    };
    const auto rounds = korvane::OpenSSH::KDF::maximumRounds;
    struct Case {
        const char* name;
        std::function<void()> make;
        QList<std::optional<QStringList>> answers;
        int questions;
        std::optional<Kind> error; // else the key loads
        QString sentence = {};
    };
    const Case cases[] = {
        {"-a 32", made({"-a", "32"}), {QStringList{"correct horse"}}, 1, std::nullopt},
        {"-a 64, wrong then right",
         made({"-a", "64"}),
         {QStringList{"wrong"}, QStringList{"correct horse"}},
         2,
         std::nullopt},
        {"-a 100", made({"-a", "100"}), {QStringList{"correct horse"}}, 1, std::nullopt},
        {"rsa -a 32",
         [&] {
             tt::generateKey("rsa", path, "correct horse", {"-a", "32", "-b", "2048"});
         },
         {QStringList{"correct horse"}},
         1,
         std::nullopt},
        {"a cipher the client does not have",
         made({"-Z", "chacha20-poly1305@openssh.com"}),
         {QStringList{"correct horse"}},
         0,
         Kind::unsupportedKeyProtection,
         "이 키의 잠금 방식은 읽지 못합니다: ~/.ssh/mykey (chacha20-poly1305@openssh.com) — ssh-keygen -p -f "
         "로 다시 잠그십시오"},
        {"more rounds than any real key",
         [&] {
             tt::generateKey("ed25519", path, "correct horse", {"-a", "1"});
             ProtectedKeyFile file(tt::readFile(path));
             file.setRounds(rounds + 1);
             tt::writeFile(path, file.text(), 0600);
         },
         {QStringList{"correct horse"}},
         0,
         Kind::tooManyKeyRounds,
         QString("키의 bcrypt 라운드가 너무 많아 열지 않습니다: ~/.ssh/mykey (%1회, 최대 %2회) — ssh-keygen "
                 "-p -a 100 -f 로 줄이십시오")
             .arg(rounds + 1)
             .arg(rounds)},
        {"zero rounds",
         [&] {
             tt::generateKey("ed25519", path, "correct horse", {"-a", "1"});
             ProtectedKeyFile file(tt::readFile(path));
             file.setRounds(0);
             tt::writeFile(path, file.text(), 0600);
         },
         {QStringList{"correct horse"}},
         0,
         Kind::notAKey},
        // The copy of the public key inside the private string, deciphered with the right passphrase,
        // no longer matches: no passphrase could open this file.
        {"damaged inside the lock",
         [&] {
             tt::generateKey("ed25519", path, "correct horse", {"-a", "1"});
             ProtectedKeyFile file(tt::readFile(path));
             file.container[file.sectionAt + 100] ^= 1;
             tt::writeFile(path, file.text(), 0600);
         },
         {QStringList{"correct horse"}, QStringList{"correct horse"}},
         1,
         Kind::notAKey},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        asked.clear();
        answers = c.answers;
        c.make();
        ::chmod(path.c_str(), 0600);
        std::optional<Kind> thrown;
        try {
            const auto key = AuthSequence::loadKey("~/.ssh/mykey", "alpha", "ops", home);
            const std::string pub = tt::readFile(path + ".pub");
            EXPECT_EQ(key.publicKey().openSSHPublicKey(), pub.substr(0, pub.rfind(' ')));
        } catch (const EmbeddedTransportError& error) {
            thrown = error.kind();
            if (!c.sentence.isEmpty()) {
                EXPECT_EQ(error.errorDescription(), c.sentence);
            }
        }
        EXPECT_EQ(thrown, c.error);
        EXPECT_EQ(asked.size(), c.questions);
    }
}

TEST_F(AuthSequenceTest, KeyFileErrorsByMode)
{
    using Kind = EmbeddedTransportError::Kind;
    const std::string ssh = home.toStdString() + "/.ssh/";
    tt::writeFile(ssh + "ecdsa", fixtureKey("id_ecdsa256_plain"), 0600);
    tt::writeFile(ssh + "pem", fixtureKey("id_rsa_pem"), 0600);
    tt::writeFile(ssh + "notes.txt", "not a key at all\n", 0600);
    struct Case {
        const char* name;
        QString keyFile;
        QList<std::optional<QStringList>> answers;
        std::optional<Kind> keyFileMode; // what key-file mode throws
        std::optional<Kind> automatic;   // what automatic mode throws (else it skips the file)
    };
    const Case cases[] = {
        {"missing", home + "/.ssh/absent", {}, Kind::keyFileMissing, std::nullopt},
        {"not a key", home + "/.ssh/notes.txt", {}, Kind::notAKey, std::nullopt},
        {"a type that is not read", home + "/.ssh/ecdsa", {}, Kind::unsupportedKeyType, std::nullopt},
        {"another format", home + "/.ssh/pem", {}, Kind::unsupportedKeyFormat, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (AuthMethod mode : {AuthMethod::keyFile, AuthMethod::automatic}) {
            const auto expected = mode == AuthMethod::keyFile ? c.keyFileMode : c.automatic;
            answers = c.answers;
            std::optional<Kind> thrown;
            std::shared_ptr<AuthSequence> sequence;
            try {
                sequence = AuthSequence::make(config(mode, c.keyFile), &vault, home);
            } catch (const EmbeddedTransportError& error) {
                thrown = error.kind();
                EXPECT_EQ(error.path(), c.keyFile);
            }
            EXPECT_EQ(thrown, expected) << (mode == AuthMethod::keyFile ? "key file" : "automatic");
            if (sequence) {
                EXPECT_TRUE(sequence->queued().empty());
            }
        }
    }
    // A file that cannot be read says why.
    tt::writeFile(ssh + "locked", fixtureKey("id_ed25519_plain"), 0000);
    const QString locked = home + "/.ssh/locked";
    EXPECT_TRUE(tt::runUnprivileged([&] {
        try {
            AuthSequence::loadKey(locked, "alpha", "ops", home);
        } catch (const EmbeddedTransportError& error) {
            return error.kind() == Kind::keyFileUnreadable && error.reason() == "읽을 권한이 없습니다." &&
                   error.errorDescription() ==
                       "키 파일을 읽지 못했습니다: " + locked + " — 읽을 권한이 없습니다.";
        }
        return false;
    }));
}

// As OpenSSH's client: a protected key whose public half is known (its ".pub", or the part the
// OpenSSH file holds in the clear) is offered by that half, and its passphrase is asked only when
// the server would take it. A refused key is never unlocked; a key not unlocked is passed over in
// automatic sign-in and ends a "키 파일" sign-in with the reason.
TEST_F(AuthSequenceTest, AProtectedKeyIsOfferedByItsPublicHalfAndUnlockedOnlyWhenTaken)
{
    const std::string ssh = home.toStdString() + "/.ssh/";
    enum class Pub { beside, none, ofAnotherKey };
    struct Case {
        const char* name;
        Pub pub;
        AuthMethod auth;
        bool taken;
        QList<std::optional<QStringList>> answers;
        std::string accepted; // what the sequence gives once the server would take the key
        int questions;
        Offers after; // offers after the key
    };
    const QString keyPath = "~/.ssh/id_ed25519";
    const Case cases[] = {
        {"refused: never asked",
         Pub::beside,
         AuthMethod::automatic,
         false,
         {},
         "",
         0,
         {"password stored-secret"}},
        {"refused, no .pub: the public part in the clear",
         Pub::none,
         AuthMethod::automatic,
         false,
         {},
         "",
         0,
         {"password stored-secret"}},
        {"taken: asked once",
         Pub::beside,
         AuthMethod::automatic,
         true,
         {QStringList{"correct horse"}},
         "key ssh-ed25519",
         1,
         {}},
        {"taken, no .pub",
         Pub::none,
         AuthMethod::keyFile,
         true,
         {QStringList{"correct horse"}},
         "key ssh-ed25519",
         1,
         {}},
        {"taken: wrong, then right",
         Pub::beside,
         AuthMethod::automatic,
         true,
         {QStringList{"wrong"}, QStringList{"correct horse"}},
         "key ssh-ed25519",
         2,
         {}},
        {"taken, question closed: automatic goes on",
         Pub::beside,
         AuthMethod::automatic,
         true,
         {std::nullopt},
         "nothing",
         1,
         {}},
        {"taken, question closed: key file ends",
         Pub::beside,
         AuthMethod::keyFile,
         true,
         {std::nullopt},
         "dismissed ~/.ssh/id_ed25519",
         1,
         {}},
        {"taken, three wrong: automatic goes on",
         Pub::none,
         AuthMethod::automatic,
         true,
         {QStringList{"a"}, QStringList{"b"}, QStringList{"c"}},
         "nothing",
         3,
         {}},
        {"taken, three wrong: key file ends",
         Pub::none,
         AuthMethod::keyFile,
         true,
         {QStringList{"a"}, QStringList{"b"}, QStringList{"c"}},
         "wrong passphrase ~/.ssh/id_ed25519",
         3,
         {}},
        // The ".pub" named another key: the file the server took is not the one unlocked.
        {"a .pub of another key",
         Pub::ofAnotherKey,
         AuthMethod::keyFile,
         true,
         {QStringList{"correct horse"}},
         "not a key ~/.ssh/id_ed25519",
         1,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        asked.clear();
        answers = c.answers;
        ::unlink((ssh + "id_ed25519.pub").c_str());
        installDefaultKey("id_ed25519_aes128_a1", "id_ed25519");
        if (c.pub == Pub::beside)
            installDefaultKey("id_ed25519_aes128_a1.pub", "id_ed25519.pub");
        else if (c.pub == Pub::ofAnotherKey)
            installDefaultKey("id_ed25519_plain.pub", "id_ed25519.pub");
        auto sequence = AuthSequence::make(config(c.auth, keyPath, true), &vault, home);
        // Nothing is asked before the server has been heard.
        EXPECT_TRUE(asked.isEmpty());
        const std::string queried = next(*sequence, publicKey | password);
        EXPECT_EQ(queried, "none");
        EXPECT_EQ(next(*sequence, publicKey | password), "query ssh-ed25519");
        const std::string expectedKey = c.pub == Pub::ofAnotherKey ? fixtureKey("id_ed25519_plain.pub")
                                                                   : fixtureKey("id_ed25519_aes128_a1.pub");
        EXPECT_EQ(queriedKey->openSSHPublicKey(), expectedKey.substr(0, expectedKey.rfind(' ')));
        if (c.taken) {
            EXPECT_EQ(accept(), c.accepted);
        } else {
            EXPECT_EQ(offers(*sequence, publicKey | password, int(c.after.size())), c.after);
        }
        ASSERT_EQ(asked.size(), c.questions);
        for (int i = 0; i < asked.size(); ++i) {
            EXPECT_EQ(asked[i].source, InteractivePrompt::Source::local);
            EXPECT_EQ(asked[i].name, "키 패스워드");
            EXPECT_EQ(asked[i].siteID, site);
            EXPECT_EQ(asked[i].instruction.section('\n', 0, 0), keyPath);
        }
    }

    // An attempt abandoned before the server was heard asks nothing and goes no further, whichever
    // way the protected key's public half is known.
    for (const bool pubBeside : {true, false}) {
        for (const AuthMethod auth : {AuthMethod::automatic, AuthMethod::keyFile}) {
            SCOPED_TRACE(std::string(pubBeside ? "abandoned, .pub beside" : "abandoned, no .pub") +
                         (auth == AuthMethod::keyFile ? ", key file" : ", automatic"));
            ::unlink((ssh + "id_ed25519.pub").c_str());
            if (pubBeside)
                installDefaultKey("id_ed25519_aes128_a1.pub", "id_ed25519.pub");
            auto owner = std::make_shared<tavik::QuestionOwner>();
            owner->withdraw();
            asked.clear();
            answers = {QStringList{"correct horse"}};
            auto sequence = AuthSequence::make(config(auth, keyPath, true), &vault, home, owner);
            EXPECT_EQ(next(*sequence, publicKey | password), "given up without a sentence");
            EXPECT_TRUE(asked.isEmpty());
        }
    }
}

TEST_F(AuthSequenceTest, PassphraseQuestionWritesTheHomeFolderAsTildeOnlyWhole)
{
    tt::TempDir place;
    const QString own = QString::fromStdString(place.file("ops"));
    const QString neighbour = QString::fromStdString(place.file("ops2"));
    for (const QString& folder : {own, neighbour}) {
        QDir().mkpath(folder + "/.ssh");
        tt::writeFile((folder + "/.ssh/work").toStdString(), fixtureKey("id_ed25519_aes128_a1"), 0600);
    }
    const struct {
        QString path;
        QString homeFolder;
        QString shown;
    } cases[] = {
        {own + "/.ssh/work", own, "~/.ssh/work"},
        {own + "/.ssh/work", own + "/", "~/.ssh/work"},
        {"~/.ssh/work", own, "~/.ssh/work"},
        {neighbour + "/.ssh/work", own, neighbour + "/.ssh/work"},
        {own + "/.ssh/work", "/", own + "/.ssh/work"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString() + " in " + c.homeFolder.toStdString());
        asked.clear();
        answers = {std::nullopt};
        EXPECT_THROW(AuthSequence::loadKey(c.path, "alpha", "ops", c.homeFolder), EmbeddedTransportError);
        ASSERT_EQ(asked.size(), 1);
        EXPECT_EQ(asked[0].instruction, c.shown);
    }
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
                AuthSequence::loadKey(path, "alpha", "ops", home);
                outcome->set_value("key");
            } catch (const EmbeddedTransportError& e) {
                outcome->set_value(e.kind() == EmbeddedTransportError::Kind::keyFileUnreadable
                                       ? "error: " + e.reason().toStdString()
                                       : "no key");
            }
        }).detach(); // left behind only if reading never returns, which is the fault looked for
        ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "reading hangs";
        const std::string got = result.get();
        if (c.refusal) {
            EXPECT_EQ(QString::fromStdString(got), "error: " + *c.refusal);
        } else {
            EXPECT_EQ(got, c.isKey ? "key" : "no key");
        }
    }

    // Key-file mode gives the refusal to the caller; automatic mode only skips such a file.
    EXPECT_THROW(AuthSequence::make(config(AuthMethod::keyFile, home + "/.ssh/fifo"), &vault, home),
                 EmbeddedTransportError);
    auto sequence = AuthSequence::make(config(AuthMethod::automatic, home + "/.ssh/device"), &vault, home);
    ASSERT_EQ(sequence->queued().size(), 1u); // the default id_ed25519
}

} // namespace
