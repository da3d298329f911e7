/*
 * Checks one session: how its connection is put together from the site, the resolved settings and
 * the SSH configuration file, which parts it starts with, and how terminal, recorder, file trees
 * and transfer queue are tied together. The SessionConnectionSettings tests call the building and
 * lookup functions directly with plain values. The fixture tests create sessions on fake
 * transports and read the recorded configs to see what each session asked for. Where a live shell
 * is needed, the folder listings are scripted first, then the session connects and the event loop
 * turns until it is connected. From there a test feeds shell output or calls the callbacks of the
 * parts itself.
 */
#include "SessionTestSupport.h"

#include <QLocale>

#include "Tavik/Features/Console/ConsoleRecorder.h"
#include "Tavik/Features/Files/DiffIndex.h"
#include "Tavik/Sessions/SessionConnectionSettings.h"
#include "Tavik/Transport/Transfers/TransferQueue.h"

#include "Tavik/Transport/RealHome.h"
#include "Tavik/Transport/Serial/SerialBaud.h"

#include <QDir>
#include <QSettings>

namespace tavik {
namespace {

using test::SessionFixture;

// Its values all differ from those in ownSettings, so each expectation shows which source won.
// Strict host key checking is left unset; the test about skipping the check sets it itself.
SSHConfigImporter::Entry fullEntry()
{
    SSHConfigImporter::Entry entry;
    entry.alias = QStringLiteral("web");
    entry.hostName = QStringLiteral("10.0.0.5");
    entry.user = QStringLiteral("deploy");
    entry.port = 2222;
    entry.identityFiles = {QStringLiteral("/home/me/.ssh/deploy_key")};
    entry.proxyJump = QStringLiteral("bastion.example");
    return entry;
}

// The site's side of the comparison with fullEntry. The password source is a fresh id, so finding
// it in the result proves that it was carried over.
ResolvedSettings ownSettings()
{
    ResolvedSettings settings;
    settings.username = QStringLiteral("root");
    settings.port = 2200;
    settings.auth = AuthMethod::password;
    settings.identityFile = QStringLiteral("/keys/own");
    settings.passwordSourceID = QUuid::createUuid();
    settings.jumpHost = QStringLiteral("own-jump");
    return settings;
}

TEST(SessionConnectionSettings, TheConfigurationEntryWinsForHostPortUserKeyAndJumpHost)
{
    // The site's own host differs from the entry's as well, so the host expectation also tells the
    // two apart.
    const Site site = test::serverSite(QStringLiteral("web"), QStringLiteral("site.example"));
    const ResolvedSettings settings = ownSettings();

    const auto withEntry =
        SessionConnectionSettings::build(site, settings, fullEntry(), QStringLiteral("login"));
    EXPECT_EQ(withEntry.host, QStringLiteral("10.0.0.5"));
    EXPECT_EQ(withEntry.port, 2222);
    EXPECT_EQ(withEntry.user, QStringLiteral("deploy"));
    EXPECT_EQ(withEntry.identityFile, QStringLiteral("/home/me/.ssh/deploy_key"));
    EXPECT_EQ(withEntry.jumpHost, QStringLiteral("bastion.example"));
    // Authentication and the stored password stay the site's.
    EXPECT_EQ(withEntry.auth, AuthMethod::password);
    EXPECT_EQ(withEntry.passwordSourceID, settings.passwordSourceID);

    // An entry that only names the host leaves the rest to the site's settings.
    SSHConfigImporter::Entry bare;
    // The sources are merged field by field: an entry that lacks a port or a user does not hide
    // the site's values for them.
    bare.alias = QStringLiteral("web");
    bare.hostName = QStringLiteral("web");
    const auto partial = SessionConnectionSettings::build(site, settings, bare, QStringLiteral("login"));
    EXPECT_EQ(partial.host, QStringLiteral("web"));
    EXPECT_EQ(partial.port, 2200);
    EXPECT_EQ(partial.user, QStringLiteral("root"));
    EXPECT_EQ(partial.identityFile, QStringLiteral("/keys/own"));
    EXPECT_EQ(partial.jumpHost, QStringLiteral("own-jump"));

    // Without an entry the host comes from the site itself.
    const auto none = SessionConnectionSettings::build(site, settings, std::nullopt, QStringLiteral("login"));
    EXPECT_EQ(none.host, QStringLiteral("site.example"));
    EXPECT_EQ(none.port, 2200);
    EXPECT_EQ(none.user, QStringLiteral("root"));

    // With no user anywhere the account's login name is used.
    const auto anonymous =
        SessionConnectionSettings::build(site, ResolvedSettings{}, std::nullopt, QStringLiteral("login"));
    EXPECT_EQ(anonymous.user, QStringLiteral("login"));
    EXPECT_EQ(anonymous.encoding, RemoteTextEncoding::utf8);

    // The site's file-name encoding reaches the connection, whatever the entry says.
    ResolvedSettings korean = settings;
    // Set on top of the full entry, to show that taking the host, user and port from the file does
    // not reset the encoding.
    korean.encoding = RemoteTextEncoding::cp949;
    EXPECT_EQ(SessionConnectionSettings::build(site, korean, fullEntry(), QStringLiteral("login")).encoding,
              RemoteTextEncoding::cp949);
    // Empty settings and no entry give the standard SSH port.
    EXPECT_EQ(anonymous.port, 22);
    // Nothing chosen stays absent and does not turn into an empty path or host name.
    EXPECT_FALSE(anonymous.identityFile.has_value());
    EXPECT_FALSE(anonymous.jumpHost.has_value());
}

TEST(SessionConnectionSettings, AnEntryPortThatDoesNotFitNeverBecomesAnotherPort)
{
    SSHConfigImporter::Entry entry = fullEntry();
    // Cut down to 32 bits this is 4294967318 - 4294967296 = 22, so a plain narrowing would quietly
    // connect to the usual port. The test fixes only that this must not happen, not which port is
    // used instead.
    entry.port = 4294967318LL; // 2^32 + 22
    const auto config = SessionConnectionSettings::build(test::serverSite(), ResolvedSettings{}, entry,
                                                         QStringLiteral("login"));
    EXPECT_NE(config.port, 22);
}

TEST(SessionConnectionSettings, HostKeyCheckIsNeverSkippedInProduction)
{
    struct Case {
        RiskLevel risk;
        bool settingSkips;
        // Three states matter: no value, strict, and not strict. Only "not strict" asks for the
        // check to be skipped.
        std::optional<bool> entryStrict; // absent: no entry value
        bool expectedSkip;
    };
    // Outside production either source is enough to skip the check, and a strict entry does not
    // undo the setting: development with setting true and entry true still skips. In production
    // the check stays even when setting and entry both ask to skip it.
    const Case cases[] = {
        {RiskLevel::development, false, std::nullopt, false},
        {RiskLevel::development, true, std::nullopt, true},
        {RiskLevel::development, true, true, true},
        {RiskLevel::development, false, false, true},
        {RiskLevel::development, false, true, false},
        {RiskLevel::staging, false, false, true},
        {RiskLevel::staging, true, true, true},
        {RiskLevel::production, false, false, false},
        {RiskLevel::production, true, false, false},
        {RiskLevel::production, true, std::nullopt, false},
        {RiskLevel::production, false, std::nullopt, false},
    };
    for (const Case& c : cases) {
        ResolvedSettings settings;
        settings.risk = c.risk;
        // Set directly: the record must not rely on resolution having cleared it.
        settings.skipsHostKeyCheck = c.settingSkips;
        SSHConfigImporter::Entry entry = fullEntry();
        entry.strictHostKeyChecking = c.entryStrict;
        const auto config =
            SessionConnectionSettings::build(test::serverSite(), settings, entry, QStringLiteral("login"));
        // In the message, -1 stands for an entry without a value.
        EXPECT_EQ(config.skipsHostKeyCheck, c.expectedSkip)
            << "risk " << int(c.risk) << " setting " << c.settingSkips << " entry "
            << (c.entryStrict ? int(*c.entryStrict) : -1);
    }
}

TEST(SessionConnectionSettings, AliasAndEntryLookUp)
{
    test::TempDir dir;
    const QString path = QString::fromStdString(dir.file("config"));
    // The two blocks differ in host and in strictness, so a result shows which block it came from.
    test::writeFile(dir.file("config"), "Host web\n  HostName 10.0.0.5\n  User deploy\n"
                                        "Host db\n  HostName 10.0.0.6\n  StrictHostKeyChecking no\n");
    // Home folder and user name are given here, so the result does not depend on the account that
    // runs the tests.
    SSHClientConfig::Context context;
    context.home = QString::fromStdString(dir.path());
    context.localUser = QStringLiteral("me");
    const SSHClientConfig config = SSHClientConfig::load(path, context);

    Site plain = test::serverSite(QStringLiteral("web"));
    EXPECT_FALSE(SessionConnectionSettings::alias(plain).has_value());
    EXPECT_FALSE(SessionConnectionSettings::lookUp(plain, config).entry.has_value())
        << "a site without an alias is never completed from the file, even when its name matches";

    Site imported = plain;
    // An imported site without an alias of its own uses its name as the alias.
    imported.importedFromSSHConfig = true;
    EXPECT_EQ(SessionConnectionSettings::alias(imported), QStringLiteral("web"));
    const auto entry = SessionConnectionSettings::lookUp(imported, config).entry;
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->hostName, QStringLiteral("10.0.0.5"));

    Site aliased = plain;
    // An alias that is set goes before the name: the site is still called web but gets the db
    // entry, recognised by its "no".
    aliased.sshConfigAlias = QStringLiteral("db");
    const auto db = SessionConnectionSettings::lookUp(aliased, config).entry;
    ASSERT_TRUE(db.has_value());
    EXPECT_EQ(db->strictHostKeyChecking, false);

    Site unknown = plain;
    unknown.sshConfigAlias = QStringLiteral("Web"); // letter case matters
    EXPECT_FALSE(SessionConnectionSettings::lookUp(unknown, config).entry.has_value());
    // A configuration file that does not exist loads as one without entries, so even a known alias
    // finds nothing.
    const auto missing = SSHClientConfig::load(QString::fromStdString(dir.file("missing")), context);
    EXPECT_FALSE(SessionConnectionSettings::lookUp(aliased, missing).entry.has_value());
    EXPECT_EQ(SessionConnectionSettings::lookUp(aliased, missing).refusal, QString());
}

TEST_F(SessionFixture, CreationBuildsTheTransportFromTheSiteAndTheConfigurationFile)
{
    // The alias in the site leads to this block. It sets a user, a port and the host key choice,
    // so each can be followed into the recorded config.
    test::writeFile(home.file("config"), "Host web\n  HostName 10.0.0.5\n  User deploy\n  Port 2022\n"
                                         "  StrictHostKeyChecking no\n");
    Site site = test::serverSite(QStringLiteral("web"));
    site.sshConfigAlias = QStringLiteral("web");
    ResolvedSettings settings;
    // Differs from the file's deploy, so the connection and the status line can be seen to take
    // their user from different places.
    settings.username = QStringLiteral("root");

    SessionEnvironment env = environment();
    env.sshConfigPath = QString::fromStdString(home.file("config"));
    const auto session = Session::create(site, settings, env);

    // The factory has been asked by the time create returns; no connect is needed for that.
    ASSERT_EQ(configs.size(), 1);
    EXPECT_EQ(configs[0].host, QStringLiteral("10.0.0.5"));
    EXPECT_EQ(configs[0].port, 2022);
    EXPECT_EQ(configs[0].user, QStringLiteral("deploy"));
    EXPECT_TRUE(configs[0].skipsHostKeyCheck);
    EXPECT_EQ(session->embeddedTransport(), std::static_pointer_cast<ServerTransport>(transports[0]));
    // The status line names the settings' user, not the file's.
    EXPECT_TRUE(session->statusLine().startsWith(QStringLiteral("root@web.example : ")));

    // Same site and same file, only the risk changes, and the file's "no" must lose its effect.
    settings.risk = RiskLevel::production;
    Session::create(site, settings, env);
    ASSERT_EQ(configs.size(), 2);
    EXPECT_FALSE(configs[1].skipsHostKeyCheck);
}

// A tab after "Host" once hid the lab block, so web connected to lab's address without checking
// its host key.
TEST_F(SessionFixture, AnotherBlocksSettingsNeverReachTheSitesConnection)
{
    // Read as anything but the start of a new block, the tabbed line would leave lab's user, port
    // and strictness to web.
    test::writeFile(home.file("config"), "Host web\n    HostName 10.0.0.5\n"
                                         "Host\tlab\n    HostName 192.168.7.20\n    User ops\n"
                                         "    Port 2202\n    StrictHostKeyChecking no\n");
    Site site = test::serverSite(QStringLiteral("web"));
    site.sshConfigAlias = QStringLiteral("web");
    ResolvedSettings settings;
    settings.username = QStringLiteral("root");
    SessionEnvironment env = environment();
    env.sshConfigPath = QString::fromStdString(home.file("config"));
    Session::create(site, settings, env);
    // The same site under the other alias shows that the tabbed block is itself found, and that
    // its settings arrive where they belong.
    site.sshConfigAlias = QStringLiteral("lab");
    Session::create(site, settings, env);

    ASSERT_EQ(configs.size(), 2);
    EXPECT_EQ(configs[0].host, QStringLiteral("10.0.0.5"));
    // The web block names neither port nor user, so these are the default and the settings' value.
    EXPECT_EQ(configs[0].port, 22);
    EXPECT_EQ(configs[0].user, QStringLiteral("root"));
    EXPECT_FALSE(configs[0].skipsHostKeyCheck);
    EXPECT_EQ(configs[1].host, QStringLiteral("192.168.7.20"));
    EXPECT_EQ(configs[1].port, 2202);
    EXPECT_EQ(configs[1].user, QStringLiteral("ops"));
    EXPECT_TRUE(configs[1].skipsHostKeyCheck);
}

TEST_F(SessionFixture, InitialLayoutAndParts)
{
    // None of these is a default being checked by chance: each must turn up in the session's
    // transfer queue below.
    ResolvedSettings settings;
    settings.backupBeforeOverwrite = true;
    settings.remoteTrash = true;
    settings.uploadHook.emplace(QStringLiteral("systemctl reload nginx"));
    settings.sudoPaths = {QStringLiteral("/etc/nginx")};
    const auto session = makeSession(test::serverSite(), settings);

    EXPECT_EQ(session->state(), ConnectionState::idle());
    EXPECT_EQ(session->focus(), PaneID::terminal);
    EXPECT_EQ(session->lastFilesPane(), PaneID::remoteFiles);
    EXPECT_EQ(session->rightTab(), RightPaneTab::remote);
    EXPECT_EQ(session->zoom(), ZoomState::none());
    EXPECT_EQ(session->splitRatio(), 0.5);
    EXPECT_TRUE(session->followsTerminal());
    EXPECT_FALSE(session->serialPath().has_value());
    EXPECT_FALSE(session->isMirroring());
    ASSERT_NE(session->console(), nullptr);
    // The terminal has a size before any window shows it.
    EXPECT_EQ(session->terminal()->engine().rows(), 24);
    EXPECT_EQ(session->terminal()->engine().columns(), 80);
    EXPECT_FALSE(session->diff()->isEnabled());
    EXPECT_FALSE(session->diff()->followsOtherPane());

    const auto& queue = *session->transfers();
    // The queue works on the session's own transport, seen through its file transfer interface,
    // and not on a second connection.
    EXPECT_EQ(queue.embedded, std::dynamic_pointer_cast<FileTransferTransport>(transports[0]));
    EXPECT_TRUE(queue.backupBeforeOverwrite);
    EXPECT_TRUE(queue.useRemoteTrash);
    EXPECT_EQ(queue.uploadHook, QStringLiteral("systemctl reload nginx"));
    EXPECT_EQ(queue.sudoPaths, QStringList{QStringLiteral("/etc/nginx")});
    // Both trees are the same kind of object. The remote one goes through the session's transport,
    // the local one has none and reads the disk.
    EXPECT_EQ(session->remoteTree()->transport(), session->embeddedTransport());
    EXPECT_EQ(session->localTree()->transport(), nullptr);

    Site serial = test::serverSite();
    serial.kind = SiteKind::serial;
    // A serial site starts with the commands in the right pane instead of the remote files.
    EXPECT_EQ(makeSession(serial)->rightTab(), RightPaneTab::commands);
    EXPECT_EQ(transports.size(), 2) << "a serial console gets a transport too";
}

TEST(SessionWithoutFactory, HasNoTransportAndCannotConnect)
{
    test::TempDir home;
    // The factory is shared by the whole process, so it is cleared here and not assumed to be
    // empty. The plain TEST also avoids the fixture, whose SetUp would install one.
    EmbeddedTransportRegistry::factory = nullptr;
    const auto session =
        Session::create(test::serverSite(), {}, test::testEnvironment(QString::fromStdString(home.path())));
    EXPECT_EQ(session->embeddedTransport(), nullptr);
    EXPECT_EQ(session->transfers()->embedded, nullptr);
    // Fails before it returns, so no event loop is needed. The message says that connecting is not
    // possible.
    session->connect();
    EXPECT_EQ(session->state(), ConnectionState::failed(QStringLiteral("연결할 수 없습니다.")));
    // The failure is shown by the state alone: the screen must look like one that was fed nothing.
    test::expectEngineFedExactly(session->terminal()->engine(), QByteArray());
    // Needs the transport as well. Its own message replaces the one left by the failed connect.
    session->installPublicKey(QStringLiteral("/nonexistent.pub"));
    EXPECT_EQ(session->state(), ConnectionState::failed(QStringLiteral("공개키를 등록할 수 없습니다.")));
}

TEST_F(SessionFixture, RemoteRootsComeFromPinsElseTheLastPathElseTheDefault)
{
    struct Case {
        QStringList pins;
        std::optional<QString> lastPath;
        QString defaultPath;
        QStringList expected;
    };
    // The first case sets all three sources: the pins win, and the last path is not added to them.
    // Each later case takes one source away, down to the default.
    const Case cases[] = {
        {{QStringLiteral("/var/www"), QStringLiteral("/etc")},
         QStringLiteral("/srv"),
         QStringLiteral("~"),
         {QStringLiteral("/var/www"), QStringLiteral("/etc")}},
        {{}, QStringLiteral("/srv/app"), QStringLiteral("~"), {QStringLiteral("/srv/app")}},
        {{}, std::nullopt, QStringLiteral("/opt"), {QStringLiteral("/opt")}},
        {{}, std::nullopt, QStringLiteral("~"), {QStringLiteral("~")}},
    };
    for (const Case& c : cases) {
        Site site = test::serverSite();
        site.lastPath = c.lastPath;
        ResolvedSettings settings;
        settings.pins = c.pins;
        settings.defaultRemotePath = c.defaultPath;
        const auto session = makeSession(site, settings);
        QStringList roots;
        for (const auto& root : session->remoteTree()->roots())
            roots.append(root->path());
        EXPECT_EQ(roots, c.expected);
    }
    // The first case's transport, kept by the fixture after its session has gone. Nothing in this
    // test connects.
    EXPECT_TRUE(transports[0]->listedPaths().isEmpty())
        << "the remote tree is listed only once a shell opens";
}

TEST_F(SessionFixture, LocalRootIsTheRememberedFolderElseTheGivenHome)
{
    // The fixture's environment gives the temporary folder as the local root.
    const auto session = makeSession(test::serverSite());
    ASSERT_EQ(session->localTree()->roots().size(), 1);
    EXPECT_EQ(session->localTree()->roots()[0]->path(), QString::fromStdString(home.path()));

    // The system environment reads the user default and falls back to the real home folder, also
    // while the chosen folder is missing (an unmounted disk), without forgetting it.
    QSettings().remove(QStringLiteral("tavik.localRootPath"));
    EXPECT_EQ(SessionEnvironment::system().localRootPath(), RealHome::path());
    const QString chosen = QString::fromStdString(home.path()) + QStringLiteral("/chosen");
    // Stored before the folder exists, to stand for a chosen folder that is not there at the
    // moment.
    QSettings().setValue(QStringLiteral("tavik.localRootPath"), chosen);
    EXPECT_EQ(SessionEnvironment::system().localRootPath(), RealHome::path()) << "not there yet";
    // Falling back must not overwrite or remove the stored choice.
    EXPECT_EQ(QSettings().value(QStringLiteral("tavik.localRootPath")).toString(), chosen);
    // Once the folder exists, the stored choice counts again without being written a second time.
    ASSERT_TRUE(QDir().mkpath(chosen));
    EXPECT_EQ(SessionEnvironment::system().localRootPath(), chosen);
    // The setting outlives the test, so it is removed for whatever reads it next.
    QSettings().remove(QStringLiteral("tavik.localRootPath"));
}

TEST_F(SessionFixture, FocusRuleRemembersTheLastFilesPane)
{
    const auto session = makeSession(test::serverSite());
    struct Step {
        PaneID focus;
        PaneID lastFilesPane;
    };
    // Focusing a files pane remembers it, focusing the terminal leaves the memory alone. That is
    // why the last step still expects the remote pane.
    const Step steps[] = {
        {PaneID::localFiles, PaneID::localFiles},   {PaneID::terminal, PaneID::localFiles},
        {PaneID::remoteFiles, PaneID::remoteFiles}, {PaneID::remoteFiles, PaneID::remoteFiles},
        {PaneID::terminal, PaneID::remoteFiles},
    };
    for (const Step& step : steps) {
        session->setFocus(step.focus);
        EXPECT_EQ(session->focus(), step.focus);
        EXPECT_EQ(session->lastFilesPane(), step.lastFilesPane);
    }

    // A write of the focus it already holds notifies nobody, but still runs the rule.
    session->setLastFilesPane(PaneID::localFiles);
    int notified = 0;
    QObject::connect(session.get(), &Session::focusChanged, [&] { ++notified; });
    // The steps above ended on the terminal, so this write changes nothing.
    session->setFocus(PaneID::terminal);
    EXPECT_EQ(notified, 0);
    session->setFocus(PaneID::remoteFiles);
    session->setFocus(PaneID::localFiles);
    session->setFocus(PaneID::localFiles);
    // Remote and then local are two changes; the repeated local is none.
    EXPECT_EQ(notified, 2);
    // Puts the memory out of step with the focus, which is already on the local files. The
    // repeated write must bring it back although it notifies nobody.
    session->setLastFilesPane(PaneID::remoteFiles);
    session->setFocus(PaneID::localFiles);
    EXPECT_EQ(session->lastFilesPane(), PaneID::localFiles);
}

TEST_F(SessionFixture, StatusLine)
{
    ResolvedSettings withUser;
    withUser.username.emplace(QStringLiteral("admin"));
    // With a user in the settings the line reads user@host, then the path. Without pins or a last
    // path, that path is the default ~.
    EXPECT_EQ(makeSession(test::serverSite(QStringLiteral("a"), QStringLiteral("h.example")), withUser)
                  ->statusLine(),
              QStringLiteral("admin@h.example : ~"));
    Site pinned = test::serverSite(QStringLiteral("b"), QStringLiteral("h.example"));
    ResolvedSettings pins;
    pins.pins = {QStringLiteral("/var/log")};
    // Without a user only the host is shown; the login name from the environment is not filled in.
    EXPECT_EQ(makeSession(pinned, pins)->statusLine(), QStringLiteral("h.example : /var/log"));

    ResolvedSettings serialSettings;
    serialSettings.baudRate = 9600;
    const QString rate = SerialBaud::display(9600);
    Site serial = test::serverSite(QStringLiteral("board"));
    serial.kind = SiteKind::serial;
    // The text before the speed says that there is no device.
    EXPECT_EQ(makeSession(serial, serialSettings)->statusLine(),
              QStringLiteral("장치 없음 · ") + rate + QStringLiteral(" bps"));

    serial.serialDevice = SerialDeviceIdentity{};
    // With only a last path known, its last part is shown: /dev/ttyUSB3 gives ttyUSB3.
    serial.serialDevice->lastPath = QStringLiteral("/dev/ttyUSB3");
    EXPECT_EQ(makeSession(serial, serialSettings)->statusLine(),
              QStringLiteral("ttyUSB3 · ") + rate + QStringLiteral(" bps"));

    // A known device name goes before the last path.
    serial.serialDevice->name = QStringLiteral("FT232R USB UART");
    const auto named = makeSession(serial, serialSettings);
    EXPECT_EQ(named->statusLine(), QStringLiteral("FT232R USB UART · ") + rate + QStringLiteral(" bps"));
    // The path the session itself holds goes before both: /dev/ttyACM0 gives ttyACM0 although the
    // device has a name.
    named->setSerialPath(QStringLiteral("/dev/ttyACM0"));
    EXPECT_EQ(named->statusLine(), QStringLiteral("ttyACM0 · ") + rate + QStringLiteral(" bps"));

    // The settings put no upper bound on the speed: what is stored is what is shown, never a
    // number wrapped round through a narrower type.
    serialSettings.baudRate = 5'000'000'000;
    // Cut down to 32 bits, 5000000000 would show as 5000000000 - 4294967296 = 705032704.
    EXPECT_EQ(makeSession(serial, serialSettings)->statusLine(),
              QStringLiteral("FT232R USB UART · ") + QLocale().toString(qint64(5'000'000'000)) +
                  QStringLiteral(" bps"));
}

TEST_F(SessionFixture, TerminalInputAndOutputReachTheConsoleRecorder)
{
    const auto session = makeSession(test::serverSite());
    QByteArray input;
    QByteArray output;
    // The recorder is fed through the terminal's callbacks; observe it by its own lines.
    transports[0]->setDirectory(QStringLiteral("~"), {});
    session->connect();
    ASSERT_TRUE(test::processEventsUntil([&] { return session->state().isConnected(); }));
    const auto shell = transports[0]->lastShell();
    // The order matters: prompt, then what the user types, then the echo with its output and the
    // next prompt, as a real shell sends them.
    shell->outputNow("user@web:~$ ");
    session->terminal()->send(QStringLiteral("uptime\r"));
    shell->outputNow("uptime\r\n 10:00 up 3 days\r\nuser@web:~$ ");
    // The echo of the command must not count as a second one.
    ASSERT_EQ(session->console()->entries().size(), 1);
    EXPECT_EQ(session->console()->entries()[0].command, QStringLiteral("uptime"));
    // The time is the fixed clock of the test environment, so the recorder takes it from there and
    // not from the system.
    EXPECT_EQ(session->console()->entries()[0].sentAt, QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC));

    // The recorder reads the terminal's cursor row while the terminal model lives.
    ASSERT_TRUE(session->console()->currentInputLine);
    // The prompt was sent with a space at its end; the line read back has none.
    EXPECT_EQ(session->console()->currentInputLine(), QStringLiteral("user@web:~$"));
}

TEST_F(SessionFixture, TerminalDirectoryReportsMoveTheRemoteTreeWhileFollowing)
{
    const auto session = makeSession(test::serverSite());
    auto& transport = *transports[0];
    // Each folder gets an empty listing, so a move to it could succeed. The check that the tree
    // stays put is then about following, not about a missing folder.
    transport.setDirectory(QStringLiteral("~"), {});
    transport.setDirectory(QStringLiteral("/srv"), {});
    transport.setDirectory(QStringLiteral("/opt"), {});
    session->connect();
    ASSERT_TRUE(test::processEventsUntil([&] { return session->state().isConnected(); }));
    const auto shell = transport.lastShell();

    session->setFollowsTerminal(false);
    // OSC 7, the escape sequence by which a shell reports its current folder as a file URL, ended
    // by BEL. Here the folder is /opt.
    shell->outputNow("\x1b]7;file://web/opt\x07");
    // There is no event to wait for when nothing should happen, so the loop runs for a fixed 20 ms
    // before the check.
    test::settle();
    EXPECT_EQ(session->remoteTree()->currentPath(), QStringLiteral("~"));

    session->setFollowsTerminal(true);
    // Another folder than the ignored report named, so the move can only come from this one.
    shell->outputNow("\x1b]7;file://web/srv\x07");
    ASSERT_TRUE(test::processEventsUntil([&] { return session->remoteTree()->currentPath() == "/srv"; }));
}

TEST_F(SessionFixture, ExpandingAFolderRevealsItInTheOtherTreeOnlyWhileFollowing)
{
    // app and other exist in the local root and in the remote /srv, so each local folder has a
    // counterpart to reveal.
    QDir(QString::fromStdString(home.path())).mkpath(QStringLiteral("app"));
    QDir(QString::fromStdString(home.path())).mkpath(QStringLiteral("other"));
    ResolvedSettings settings;
    settings.pins = {QStringLiteral("/srv")};
    SessionEnvironment env = environment();
    // Longer than the fixture's 40 ms, to leave room for the wait on the remote tree and the 10 ms
    // settle before the hold ends.
    env.mirrorHoldInterval = std::chrono::milliseconds(250);
    const auto session = Session::create(test::serverSite(), settings, env);
    auto& transport = *transports[0];
    RemoteEntry app;
    app.name = QStringLiteral("app");
    app.kind = RemoteEntry::Kind::directory();
    RemoteEntry other;
    other.name = QStringLiteral("other");
    other.kind = RemoteEntry::Kind::directory();
    transport.setDirectory(QStringLiteral("/srv"), {app, other});
    transport.setDirectory(QStringLiteral("/srv/app"), {});
    transport.setDirectory(QStringLiteral("/srv/other"), {});

    session->diff()->setEnabled(true);
    session->connect();
    // Being connected is not enough: both roots must have loaded before the comparison below is
    // built from them.
    ASSERT_TRUE(test::processEventsUntil([&] {
        return session->state().isConnected() && session->remoteTree()->roots()[0]->didLoad() &&
               session->localTree()->roots()[0]->didLoad();
    }));
    session->diff()->rebuild(*session->localTree(), *session->remoteTree());
    const QString localApp = QString::fromStdString(home.file("app"));

    // Not following: nothing is mirrored.
    session->localTree()->onDidExpand(localApp);
    EXPECT_FALSE(session->isMirroring());

    session->diff()->setFollowsOtherPane(true);
    // The base folder itself is not mirrored.
    session->localTree()->onDidExpand(QString::fromStdString(home.path()));
    EXPECT_FALSE(session->isMirroring());

    // The path below the local root is carried over to the remote root: app in the home folder
    // becomes /srv/app. The hold begins at once, before the remote tree has moved.
    session->localTree()->onDidExpand(localApp);
    EXPECT_TRUE(session->isMirroring());
    ASSERT_TRUE(test::processEventsUntil([&] { return session->remoteTree()->currentPath() == "/srv/app"; }));

    // A second expansion inside the hold is not mirrored; after it, mirroring works again.
    const QString localOther = QString::fromStdString(home.file("other"));
    session->localTree()->onDidExpand(localOther);
    test::settle(std::chrono::milliseconds(10));
    EXPECT_EQ(session->remoteTree()->currentPath(), QStringLiteral("/srv/app"));
    // The hold ends by itself after its interval; no call releases it.
    ASSERT_TRUE(test::processEventsUntil([&] { return !session->isMirroring(); }));
    session->localTree()->onDidExpand(localOther);
    EXPECT_TRUE(session->isMirroring());
    ASSERT_TRUE(
        test::processEventsUntil([&] { return session->remoteTree()->currentPath() == "/srv/other"; }));
    // The hold keeps the session until it ends.
    ASSERT_TRUE(test::processEventsUntil([&] { return !session->isMirroring(); }));
}

TEST_F(SessionFixture, QueueCallbacksReachTheTreesAndTheSessionWithoutKeepingItAlive)
{
    auto session = makeSession(test::serverSite());
    std::shared_ptr<Session> drained;
    session->onQueueDrained = [&](const std::shared_ptr<Session>& s) { drained = s; };
    // Called by hand in place of a real run of transfers, to check only the way from the queue to
    // the session's owner.
    session->transfers()->onQueueDrained();
    EXPECT_EQ(drained, session);
    // This variable holds the session strongly as well. Without the reset the session could not
    // expire below.
    drained.reset();

    // The callbacks handed to the parts hold the session weakly.
    const auto queue = session->transfers();
    // The queue and the terminal are kept on purpose, so that their callbacks can still be called
    // once the session is gone.
    const auto terminal = session->terminal();
    std::weak_ptr<Session> weak = session;
    session.reset();
    // Proves that neither the queue, the terminal nor their callbacks keep the session alive.
    EXPECT_TRUE(weak.expired());
    // Both callbacks must notice that the session is gone and do nothing.
    queue->onQueueDrained();
    terminal->onDirectoryChanged(QStringLiteral("/tmp"));
    EXPECT_EQ(drained, nullptr);
}

} // namespace
} // namespace tavik
