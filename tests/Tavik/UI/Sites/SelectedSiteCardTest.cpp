// The selected-site card: its lines, the authentication line and its two buttons.
#include "SiteViewsFixture.h"

#include "Tavik/Transport/Serial/SerialBaud.h"
#include "Tavik/UI/Sites/SelectedSiteCard.h"

#include <QLabel>
#include <QPushButton>

using namespace tavik;
using namespace tavik::test;

namespace {

using SelectedSiteCardTest = SiteViewsFixture;

// A missing host gets a placeholder, but a user or an unusual port is still shown around it. Port
// 22 is left out: with 2222 the line ends in ":2222", with 22 it ends after the host.
TEST(SelectedSiteCardRules, AddressLine)
{
    struct Case {
        QString host;
        std::optional<QString> user;
        qint64 port;
        QString expected;
    };
    const Case cases[] = {
        {QString(), std::nullopt, 22, QStringLiteral("주소 없음")},
        {QString(), QStringLiteral("root"), 22, QStringLiteral("root@주소 없음")},
        {QString(), std::nullopt, 2222, QStringLiteral("주소 없음:2222")},
        {QStringLiteral("web.example"), QStringLiteral("deploy"), 2200,
         QStringLiteral("deploy@web.example:2200")},
        {QStringLiteral("web.example"), std::nullopt, 22, QStringLiteral("web.example")},
    };
    for (const Case& c : cases) {
        // The host is the one part taken from the site. User and port come from the resolved
        // settings, where inherited values have already been applied.
        Site site;
        site.host = c.host;
        ResolvedSettings settings;
        settings.username = c.user;
        settings.port = c.port;
        EXPECT_EQ(SelectedSiteCard::target(site, settings), c.expected);
    }
}

// The source matters for password authentication alone: the first row passes one with automatic
// authentication and it changes nothing. The lock symbol needs both the password method and a
// source; a password that will be asked for keeps the key.
TEST(SelectedSiteCardRules, AuthenticationLine)
{
    const SiteStore::PasswordSource self{QUuid::createUuid(), QStringLiteral("web"), true};
    const SiteStore::PasswordSource folder{QUuid::createUuid(), QStringLiteral("Prod"), false};
    struct Case {
        AuthMethod auth;
        std::optional<SiteStore::PasswordSource> source;
        QString text;
        QString symbol;
    };
    const Case cases[] = {
        {AuthMethod::automatic, self, QStringLiteral("자동 인증"), QStringLiteral("key.horizontal")},
        {AuthMethod::keyFile, std::nullopt, QStringLiteral("키 파일"), QStringLiteral("key.horizontal")},
        {AuthMethod::password, std::nullopt, QStringLiteral("패스워드 · 연결할 때 묻습니다"),
         QStringLiteral("key.horizontal")},
        {AuthMethod::password, self, QStringLiteral("패스워드 · 이 서버"), QStringLiteral("lock.fill")},
        {AuthMethod::password, folder, QStringLiteral("패스워드 · Prod"), QStringLiteral("lock.fill")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SelectedSiteCard::authDescription(c.auth, c.source), c.text);
        EXPECT_EQ(SelectedSiteCard::authSymbol(c.auth, c.source), c.symbol);
    }
}

// The config line uses the alias where there is one and otherwise the name of an imported site.
// The alias is enough by itself, without the imported flag. Tags keep their given order, so zeta
// stays before alpha.
TEST(SelectedSiteCardRules, DetailLines)
{
    Site imported;
    imported.name = QStringLiteral("db");
    imported.importedFromSSHConfig = true;
    imported.tags = {QStringLiteral("zeta"), QStringLiteral("alpha")};
    // Left at its defaults, this adds no line for the remote path. The second half sets "~/" and
    // expects it to be shown as written.
    ResolvedSettings home;
    EXPECT_EQ(SelectedSiteCard::detailLines(imported, home),
              (QStringList{QStringLiteral("~/.ssh/config · db"), QStringLiteral("#zeta #alpha")}));

    Site aliased;
    aliased.name = QStringLiteral("db");
    aliased.sshConfigAlias = QStringLiteral("db-alias");
    ResolvedSettings slash;
    slash.defaultRemotePath = QStringLiteral("~/");
    EXPECT_EQ(SelectedSiteCard::detailLines(aliased, slash),
              (QStringList{QStringLiteral("~/.ssh/config · db-alias"), QStringLiteral("~/")}));
}

// A serial console is reached through its device, with no address and nobody signing in: its card
// names the device and the line's rate, and has no authentication line.
TEST_F(SelectedSiteCardTest, ASerialConsoleShowsItsDeviceAndNoSignIn)
{
    Site console = addConsole(QStringLiteral("board"));
    // Taken from the resolved settings, so the expectation follows whatever risk level a new
    // console gets.
    const QString level = title(state->store().resolved(console).risk);
    const QStringList none{QStringLiteral("board"), level,
                           QStringLiteral("장치 없음 · ") + SerialBaud::display(115200) +
                               QStringLiteral(" bps")};
    {
        SelectedSiteCard card(*state, console);
        EXPECT_EQ(card.texts(), none);
        // Joined to one string, so the words would be found even as part of a longer line.
        EXPECT_FALSE(card.texts().join(u'|').contains(QStringLiteral("주소 없음")));
        EXPECT_FALSE(card.texts().join(u'|').contains(QStringLiteral("자동 인증")));
        // The symbol's label exists on a console's card as well and is merely hidden. Asking
        // relative to the card works although the card itself is never shown.
        EXPECT_FALSE(card.findChild<QLabel*>(QStringLiteral("authSymbol"))->isVisibleTo(&card));
    }

    SerialDeviceIdentity adapter;
    // The card shows the last part of the path, ttyUSB3, without the directory.
    adapter.lastPath = QStringLiteral("/dev/ttyUSB3");
    console.serialDevice = adapter;
    console.settings.baudRate = 9600;
    console.tags = {QStringLiteral("lab")};
    state->store().update(console);
    // Built from the store's copy after the update, not from the local one, so the card shows what
    // was saved.
    SelectedSiteCard card(*state, *state->store().site(console.id));
    const QString rate = SerialBaud::display(9600) + QStringLiteral(" bps");
    EXPECT_EQ(card.texts(), (QStringList{QStringLiteral("board"), level, QStringLiteral("ttyUSB3 · ") + rate,
                                         QStringLiteral("#lab")}));
    // A known name takes the place of the path. This changes just the local copy; target() is
    // handed the site directly and needs no update of the store.
    adapter.name = QStringLiteral("FT232R");
    console.serialDevice = adapter;
    EXPECT_EQ(SelectedSiteCard::target(console, state->store().resolved(console)),
              QStringLiteral("FT232R · ") + rate);

    // A server's card keeps its address and its way of signing in.
    SelectedSiteCard server(*state, addServer(QStringLiteral("web")));
    // The first two lines are the name and the risk level, which a server's card has in common
    // with a console's.
    EXPECT_EQ(server.texts().mid(2), (QStringList{QStringLiteral("주소 없음"), QStringLiteral("자동 인증")}));
    EXPECT_TRUE(server.findChild<QLabel*>(QStringLiteral("authSymbol"))->isVisibleTo(&server));
}

TEST_F(SelectedSiteCardTest, ButtonsConnectAndOpenTheInspector)
{
    // Risk, method and password are set on the folder, and the site adds a colour only. The lines
    // "운영" and "패스워드 · Prod" on its card are therefore inherited.
    InheritableSettings prod;
    prod.risk = RiskLevel::production;
    prod.auth = AuthMethod::password;
    prod.storesPassword = true;
    const SiteFolder folder = addFolder(QStringLiteral("Prod"), std::nullopt, prod);
    InheritableSettings own;
    own.color = SiteColor::blue;
    const Site site = addServer(QStringLiteral("web"), QStringLiteral("web.example"), folder.id, own);

    SelectedSiteCard card(*state, site);
    EXPECT_EQ(card.texts(), (QStringList{QStringLiteral("web"), QStringLiteral("운영"),
                                         QStringLiteral("web.example"), QStringLiteral("패스워드 · Prod")}));
    EXPECT_EQ(card.connectButton()->text(), QStringLiteral("접속"));

    // The button just sets the target in the state. No presenter exists in this test, so no sheet
    // opens.
    card.settingsButton()->click();
    EXPECT_EQ(state->inspectorTarget(), SiteInspectorTarget::site(site.id));

    card.connectButton()->click();
    ASSERT_EQ(state->sessions().sessions().size(), 1);
    // Lets the card hear of the new session; after that its button leads to this session and no
    // longer connects.
    flush();
    EXPECT_EQ(card.connectButton()->text(), QStringLiteral("이 세션으로"));
    // The second press goes to the open session.
    card.connectButton()->click();
    EXPECT_EQ(state->sessions().sessions().size(), 1);
}

} // namespace
