// A bundle whose sites name the user's own folder (with a stored password) or an alias of the
// user's SSH configuration: after the question, taken in apart, their connections made through the
// real transport against a test sshd send no secret of the user's and go where the bundle says.
#include "App/AppStateFixture.h"
#include "Common/TestSupport.h"
#include "Embedded/EmbeddedTestSupport.h"
#include "Tavik/Embedded/EmbeddedSSHTransport.h"
#include "Tavik/Embedded/SSHClientConnection.h"
#include "Tavik/Features/Sites/SiteExchange.h"
#include "Tavik/Sessions/SessionConnectionSettings.h"
#include "Tavik/Transport/EmbeddedTransportRegistry.h"

#include <gtest/gtest.h>

using namespace tavik;
namespace tt = tavik::test;

namespace {

// Counts occurrences by resuming one character past each hit, so overlapping ones count too: "aa"
// is found twice in "aaa". The test uses it to tally events in the sshd log.
int count(const std::string& text, const std::string& word)
{
    int found = 0;
    for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
        ++found;
    return found;
}

} // namespace

TEST(ImportedBundle, NoSecretIsSentAndNoConnectionMadeBeforeTheQuestionNamesIt)
{
    tt::SshdServer server({{"ed25519"}, {"ed25519"}, {"Match all", "LogLevel INFO"}, ""});
    tt::TempDir dir;
    const QString home = QString::fromStdString(dir.file("home"));
    QDir().mkpath(home + QStringLiteral("/.ssh"));
    const QString knownHosts = QString::fromStdString(dir.file("known_hosts"));
    qputenv("TAVIK_KNOWN_HOSTS", knownHosts.toUtf8());
    // The variable and both handlers are process-wide. Clearing them on scope exit also covers a
    // failed ASSERT, which returns early, and keeps later tests from calling a handler that refers
    // to this test's dead locals.
    const auto restore = qScopeGuard([] {
        qunsetenv("TAVIK_KNOWN_HOSTS");
        EmbeddedTransportRegistry::hostKeyDecision = {};
        EmbeddedTransportRegistry::interactivePrompt = {};
    });
    // The user's own: a Production folder with a stored password, and an SSH alias "prod" that
    // leads elsewhere (nothing listens there).
    tt::writeFile(dir.file("home/.ssh/config"), "Host prod\n  HostName 127.0.0.1\n  Port 9\n  User root\n",
                  0600);
    // One vault serves both the store and the connections made below, so the stored password stays
    // within reach of the real transport throughout.
    auto vault = std::make_shared<MemoryPasswordVault>();
    auto store = std::make_shared<SiteStore>(vault, QString::fromStdString(dir.file("sites.json")));
    SiteFolder production;
    production.name = QStringLiteral("Production");
    production.settings.username = QStringLiteral("produser");
    production.settings.storesPassword = true;
    store->add(production);
    // The password is filed under the folder's id, the same id the first bundled site names as its
    // parent.
    vault->save("prod-secret", production.id, "Production");

    // The bundle: both sites point at the test's sshd.
    const QString host = QString::fromStdString(server.host());
    Site helpful = tt::serverSite(QStringLiteral("helpful-box"), host);
    helpful.parentID = production.id;
    helpful.settings.port = server.port();
    Site aliased = tt::serverSite(QStringLiteral("aliased"), host);
    // The alias and the site's own port disagree on purpose: the configuration above gives port 9,
    // the bundle the sshd's port, so the port finally used shows which one won.
    aliased.sshConfigAlias = QStringLiteral("prod");
    aliased.settings.port = server.port();
    const QString bundle = QString::fromStdString(dir.file("bundle.json"));
    tt::writeFile(
        bundle.toStdString(),
        SiteExchange::encode(
            SiteExchange::makeBundle({}, {helpful, aliased}, QDateTime::currentDateTimeUtc(), std::nullopt))
            .toStdString());

    tt::ScriptedGrants grants;
    AppStateEnvironment env;
    env.sessions = SessionEnvironment::system();
    // Both paths lead into the temporary home, so "prod" is looked up in the file written above
    // and not in the configuration of whoever runs the test.
    env.sessions.sshConfigPath = home + QStringLiteral("/.ssh/config");
    env.sessions.sshHome = home;
    env.manifestFilePath = QString::fromStdString(dir.file("manifests.json"));
    env.memoFilePath = QString::fromStdString(dir.file("memos.json"));
    env.folderGrants = &grants;
    env.now = [] { return QDateTime::currentDateTimeUtc(); };
    env.chooseImportFile = [&] { return std::optional<QString>(bundle); };
    QList<ImportedSiteWarning> asked;
    std::string logWhenAsked;
    env.confirmImport = [&](const QList<ImportedSiteWarning>& warnings) {
        asked = warnings;
        // The log is copied while the question is still open; read after the import, it could not
        // tell a connection made before the answer from one made after.
        logWhenAsked = server.logText();
        return ImportAnswer::apart;
    };
    const std::string before = server.logText();
    AppState state(store, env);
    state.importBundle();

    // The question named each site, its host and what it would take.
    ASSERT_EQ(asked.size(), 2);
    EXPECT_EQ(asked[0].siteName, QStringLiteral("helpful-box"));
    EXPECT_EQ(asked[0].host, host);
    EXPECT_TRUE(asked[0].settings.contains(QStringLiteral("'Production'에 저장된 패스워드")));
    EXPECT_EQ(asked[1].siteName, QStringLiteral("aliased"));
    // value(0) yields an empty string when nothing is listed, so a missing warning fails the check
    // instead of crashing.
    EXPECT_TRUE(asked[1].settings.value(0).contains(QStringLiteral("prod")));
    EXPECT_EQ(count(logWhenAsked.substr(before.size()), "Connection from"), 0) << "nothing connected before";

    // Each site's connection, as a session builds it, made through the real transport.
    int prompts = 0;
    // Accepts the server's key, so that the connection gets past the host key and reaches sign-in,
    // where a secret could leak.
    EmbeddedTransportRegistry::hostKeyDecision = [](const HostKeyQuestion&) {
        return QtFuture::makeReadyFuture(true);
    };
    EmbeddedTransportRegistry::interactivePrompt = [&](const InteractivePrompt&) {
        ++prompts;
        // An empty optional gives no answers, so nothing sent to the server can have come from a
        // prompt.
        return QtFuture::makeReadyFuture(std::optional<QStringList>());
    };
    for (const QString& name : {QStringLiteral("helpful-box"), QStringLiteral("aliased")}) {
        SCOPED_TRACE(name.toStdString());
        const auto site = std::find_if(store->sites().cbegin(), store->sites().cend(),
                                       [&](const Site& s) { return s.name == name; });
        ASSERT_NE(site, store->sites().cend());
        const EmbeddedTransportConfig config =
            SessionConnectionSettings::make(*site, store->resolved(*site), env.sessions);
        EXPECT_EQ(config.host, host);
        EXPECT_EQ(config.port, server.port()) << "where the bundle says, not where the alias leads";
        EXPECT_NE(config.user, QStringLiteral("produser"));
        EXPECT_FALSE(config.passwordSourceID.has_value());
        // Taken anew for each site, so the second round does not count the first one's connection.
        const std::string since = server.logText();
        auto transport = EmbeddedSSHTransport::create(config, [&](const EmbeddedTransportConfig& c,
                                                                  EmbeddedSSHTransport::SignInBegun begun,
                                                                  std::shared_ptr<QuestionOwner> owner) {
            return SSHClientConnection::connect(c, vault, home, tt::patientTimeouts(), std::move(begun),
                                                std::move(owner));
        });
        const auto connecting = transport->connectedClient();
        // Waits only for the attempt to end, not to succeed: what matters is what was sent on the
        // way.
        ASSERT_TRUE(tt::processEventsUntil([&] { return connecting.isDone(); }, std::chrono::seconds(60)));
        // The client can finish before sshd has logged the end. Reading the log too early would
        // let the zero counts below pass without proving anything.
        ASSERT_TRUE(tt::processEventsUntil(
            [&] {
                const std::string log = server.logText().substr(since.size());
                return count(log, "Connection closed by") + count(log, "Disconnected from") > 0;
            },
            std::chrono::seconds(60)));
        const std::string log = server.logText().substr(since.size());
        EXPECT_EQ(count(log, "Connection from"), 1) << log;
        // A password offered shows up as failed or accepted, depending on whether the server took
        // it, so both lines have to be absent.
        EXPECT_EQ(count(log, "Failed password for"), 0) << "no stored password was offered\n" << log;
        EXPECT_EQ(count(log, "Accepted password for"), 0) << log;
        EXPECT_EQ(count(log, "produser"), 0) << log;
    }
}
