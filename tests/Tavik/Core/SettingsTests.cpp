/*
 * Checks the way from single layers of settings to the values in use. normalized() cleans one
 * layer, overlaid() lays a nearer layer over a farther one, and ResolvedSettings turns the
 * combined layer into final values by filling in defaults and applying the rules for risk and
 * authentication. An unset field and a field set to its default are different things until that
 * last step, so the layer tests look at whether a field has a value as well as at what it is.
 */
#include "Tavik/Core/ResolvedSettings.h"

#include <gtest/gtest.h>

using namespace tavik;

namespace {

// Folds the layers from the outermost to the nearest, starting from an empty one: for {top,
// middle, site}, top goes over nothing, middle over that and site over both. The order of the
// arguments decides which layer wins.
InheritableSettings combine(std::initializer_list<InheritableSettings> topDown)
{
    InheritableSettings acc;
    for (const auto& layer : topDown)
        acc = layer.overlaid(acc);
    return acc;
}

} // namespace

TEST(Normalization, NumbersOutOfRangeAreDroppedNotClamped)
{
    struct Case {
        // A pointer to member, so that one table and one loop serve all four numeric fields.
        std::optional<qint64> InheritableSettings::*field;
        qint64 value;
        bool kept;
    };
    // The rows sit on the edges of the ranges: ports 1 and 65535 stay while 0 and 65536 go, and
    // data bits 5 and 8 stay while 4 and 9 go.
    const Case cases[] = {
        {&InheritableSettings::port, 0, false},     {&InheritableSettings::port, 65536, false},
        {&InheritableSettings::port, -22, false},   {&InheritableSettings::port, 65535, true},
        {&InheritableSettings::port, 1, true},      {&InheritableSettings::baudRate, 0, false},
        {&InheritableSettings::baudRate, 1, true},  {&InheritableSettings::baudRate, 4000000, true},
        {&InheritableSettings::dataBits, 4, false}, {&InheritableSettings::dataBits, 9, false},
        {&InheritableSettings::dataBits, 5, true},  {&InheritableSettings::dataBits, 8, true},
        {&InheritableSettings::stopBits, 0, false}, {&InheritableSettings::stopBits, 3, false},
        {&InheritableSettings::stopBits, 2, true},
    };
    for (const Case& c : cases) {
        InheritableSettings s;
        s.*c.field = c.value;
        const auto n = s.normalized();
        EXPECT_EQ((n.*c.field).has_value(), c.kept) << c.value;
        // Dereferencing the optional is valid only where the value was kept.
        if (c.kept) {
            EXPECT_EQ(*(n.*c.field), c.value);
        }
    }
    InheritableSettings badPort;
    badPort.port = 0;
    // A dropped number acts as if it had never been set, so the default port applies. Clamping 0
    // would have given port 1 instead.
    EXPECT_EQ(ResolvedSettings(badPort.normalized()).port, 22);
}

TEST(Normalization, TextsAndListsAreTrimmedOfBlanksOnly)
{
    // The expected value is an optional because a text of blanks alone becomes unset, not an empty
    // string.
    struct Case {
        QString in;
        std::optional<QString> out;
    };
    const Case cases[] = {
        {QStringLiteral("  root\t"), QStringLiteral("root")},
        {QStringLiteral("   "), std::nullopt},
        {QString(), std::nullopt},
        {QStringLiteral("root\n"), QStringLiteral("root\n")},         // a line break is no blank
        {QStringLiteral("\u3000root\u00A0"), QStringLiteral("root")}, // ideographic and no-break spaces
        {QStringLiteral("a b"), QStringLiteral("a b")},
    };
    for (const Case& c : cases) {
        InheritableSettings s;
        s.username = c.in;
        s.identityFile = c.in;
        s.jumpHost = c.in;
        s.defaultRemotePath = c.in;
        s.uploadHook = c.in;
        const auto n = s.normalized();
        for (const auto& field : {n.username, n.identityFile, n.jumpHost, n.defaultRemotePath, n.uploadHook})
            EXPECT_EQ(field, c.out) << c.in.toStdString();
    }

    InheritableSettings lists;
    // Five entries go in and three come out: the first is trimmed, the null and the blank one
    // disappear, and the repeated "/srv" is kept.
    lists.pins = QStringList{QStringLiteral("  /var/www "), QString(), QStringLiteral("  "),
                             QStringLiteral("/srv"), QStringLiteral("/srv")};
    // With every entry blank nothing is left, and the whole list becomes unset instead of staying
    // as an empty list.
    lists.sudoPaths = QStringList{QString(), QStringLiteral(" \t")};
    const auto n = lists.normalized();
    EXPECT_EQ(n.pins, (QStringList{"/var/www", "/srv", "/srv"})); // duplicates remain
    EXPECT_FALSE(n.sudoPaths.has_value());
    // A clean list comes back as the same list, not as a copy made of it.
    EXPECT_TRUE(n.normalized().pins->isSharedWith(*n.pins));
}

TEST(Normalization, FalseStoresPasswordDisappearsOthersStay)
{
    InheritableSettings s;
    s.storesPassword = false;
    s.remoteTrash = false;
    s.skipsHostKeyCheck = false;
    s.risk = RiskLevel::staging;
    const auto n = s.normalized();
    // For this field false means the same as not set, so it is removed and does not reach the
    // JSON.
    EXPECT_FALSE(n.storesPassword.has_value());
    EXPECT_FALSE(n.toJson().contains("storesPassword"));
    // Here false is a choice of its own. The row "explicit trash off in production" in RiskRules
    // relies on it: an unset value there would turn the trash on.
    EXPECT_EQ(n.remoteTrash, false);
    EXPECT_EQ(n.skipsHostKeyCheck, false);
    EXPECT_EQ(n.risk, RiskLevel::staging);
    s.storesPassword = true;
    EXPECT_EQ(s.normalized().storesPassword, true);
}

TEST(Overlay, NearestWinsAndListsAccumulateTopFirst)
{
    InheritableSettings top, middle, site;
    top.username = QStringLiteral("top");
    top.pins = QStringList{"/a"};
    middle.username = QStringLiteral("middle");
    middle.pins = QStringList{"/m"};
    site.pins = QStringList{"/b", "/a"};
    site.port = 2200;

    const auto combined = combine({top, middle, site});
    // The site sets no username, so the nearest layer that does, the middle one, supplies it.
    EXPECT_EQ(combined.username, QStringLiteral("middle"));
    EXPECT_EQ(combined.port, 2200);
    // Lists are joined instead of replaced, farthest layer first. "/a" appears twice because top
    // and site both name it, and overlaying does not remove duplicates.
    EXPECT_EQ(combined.pins, (QStringList{"/a", "/m", "/b", "/a"}));
    EXPECT_EQ(ResolvedSettings(combine({top, InheritableSettings()})).pins, QStringList{"/a"});

    // Associative: folding from the node upward gives the same layer.
    const auto bottomUp = site.overlaid(middle.overlaid(top));
    EXPECT_EQ(bottomUp, combined);
    // A nearer layer without pins keeps the farther pins absent or set as they were.
    EXPECT_FALSE(InheritableSettings().overlaid(InheritableSettings()).pins.has_value());
}

TEST(Resolution, EmptyLayerGivesEveryDefault)
{
    const ResolvedSettings r{InheritableSettings()};
    // The defaults of a ResolvedSettings built from nothing and those filled in for an empty layer
    // have to agree, so a changed default must hold for both constructors.
    EXPECT_EQ(r, ResolvedSettings());
    EXPECT_EQ(r.risk, RiskLevel::development);
    EXPECT_EQ(r.color, SiteColor::gray);
    EXPECT_EQ(r.rawColor, SiteColor::gray);
    EXPECT_EQ(r.icon, SiteIcon::monitor);
    EXPECT_FALSE(r.username.has_value());
    EXPECT_EQ(r.port, 22);
    EXPECT_EQ(r.auth, AuthMethod::automatic);
    EXPECT_FALSE(r.identityFile.has_value());
    EXPECT_FALSE(r.passwordSourceID.has_value());
    EXPECT_FALSE(r.jumpHost.has_value());
    EXPECT_EQ(r.defaultRemotePath, QStringLiteral("~"));
    EXPECT_FALSE(r.uploadHook.has_value());
    EXPECT_EQ(r.encoding, RemoteTextEncoding::utf8);
    EXPECT_FALSE(r.remoteTrash);
    EXPECT_FALSE(r.backupBeforeOverwrite);
    EXPECT_FALSE(r.skipsHostKeyCheck);
    EXPECT_TRUE(r.pins.isEmpty());
    EXPECT_TRUE(r.sudoPaths.isEmpty());
    EXPECT_EQ(r.baudRate, 115200);
    EXPECT_EQ(r.dataBits, 8);
    EXPECT_EQ(r.stopBits, 1);
    EXPECT_EQ(r.parity, SerialParity::none);
    EXPECT_EQ(r.flowControl, SerialFlowControl::none);
}

TEST(Resolution, RiskRules)
{
    // The first five values after the label are inputs, where {} means unset. The remaining six
    // are what the resolved settings must show.
    struct Case {
        const char* label;
        std::optional<RiskLevel> folderRisk;
        std::optional<RiskLevel> siteRisk;
        std::optional<SiteColor> color;
        std::optional<bool> skip;
        std::optional<bool> trash;
        RiskLevel risk;
        SiteColor shown;
        SiteColor raw;
        bool skips;
        bool trashes;
        bool backs;
    };
    using R = RiskLevel;
    using C = SiteColor;
    // Production is always shown in red while the raw colour keeps what was chosen, or gray.
    // Skipping the host key check is refused there but honoured for staging and development. Trash
    // and backup default to on for production and staging and to off for development.
    const Case cases[] = {
        {"production blue",
         R::production,
         {},
         C::blue,
         {},
         {},
         R::production,
         C::red,
         C::blue,
         false,
         true,
         true},
        {"production no colour",
         R::production,
         {},
         {},
         {},
         {},
         R::production,
         C::red,
         C::gray,
         false,
         true,
         true},
        {"production refuses skip",
         R::production,
         {},
         {},
         true,
         {},
         R::production,
         C::red,
         C::gray,
         false,
         true,
         true},
        {"staging honours skip",
         R::staging,
         {},
         {},
         true,
         {},
         R::staging,
         C::gray,
         C::gray,
         true,
         true,
         true},
        {"development defaults",
         R::development,
         {},
         C::green,
         {},
         {},
         R::development,
         C::green,
         C::green,
         false,
         false,
         false},
        {"no risk counts as development",
         {},
         {},
         {},
         true,
         {},
         R::development,
         C::gray,
         C::gray,
         true,
         false,
         false},
        {"explicit trash off in production",
         R::production,
         {},
         {},
         {},
         false,
         R::production,
         C::red,
         C::gray,
         false,
         false,
         true},
        {"nearer development under production",
         R::production,
         R::development,
         C::blue,
         true,
         {},
         R::development,
         C::blue,
         C::blue,
         true,
         false,
         false},
    };
    for (const Case& c : cases) {
        // The inputs are spread over two layers on purpose: colour and skip come from the folder,
        // trash from the site, risk from either. The rules therefore have to work on the combined
        // layer. In the last row the site's development replaces the folder's production, so the
        // folder's skip is honoured and its blue is shown.
        InheritableSettings folder, site;
        folder.risk = c.folderRisk;
        folder.color = c.color;
        folder.skipsHostKeyCheck = c.skip;
        site.risk = c.siteRisk;
        site.remoteTrash = c.trash;
        const ResolvedSettings r(combine({folder, site}));
        EXPECT_EQ(r.risk, c.risk) << c.label;
        EXPECT_EQ(r.color, c.shown) << c.label;
        EXPECT_EQ(r.rawColor, c.raw) << c.label;
        EXPECT_EQ(r.skipsHostKeyCheck, c.skips) << c.label;
        // A value that was set beats the default of the risk level: false in production stays
        // false, and the backup default next to it stays on.
        EXPECT_EQ(r.remoteTrash, c.trashes) << c.label;
        EXPECT_EQ(r.backupBeforeOverwrite, c.backs) << c.label;
    }
}

TEST(Resolution, AuthFollowsKeyFileUnlessChosen)
{
    InheritableSettings withKey;
    withKey.identityFile = QStringLiteral("~/.ssh/id_ed25519");
    // No method was chosen, so naming a key file is enough to select it.
    EXPECT_EQ(ResolvedSettings(withKey).auth, AuthMethod::keyFile);

    InheritableSettings folderAuto;
    folderAuto.auth = AuthMethod::automatic;
    // The folder's automatic is a choice and not an unset field, so the nearer key file does not
    // change it.
    EXPECT_EQ(ResolvedSettings(combine({folderAuto, withKey})).auth, AuthMethod::automatic);

    InheritableSettings password = withKey;
    password.auth = AuthMethod::password;
    // The key file is still set here, but the chosen method goes before it.
    EXPECT_EQ(ResolvedSettings(password).auth, AuthMethod::password);
    EXPECT_EQ(ResolvedSettings(InheritableSettings()).auth, AuthMethod::automatic);
}

TEST(Resolution, EqualityCoversPasswordSourceAndRawColor)
{
    ResolvedSettings a, b;
    b.passwordSourceID = QUuid::createUuid();
    EXPECT_NE(a, b);
    b = a;
    // Only the raw colour differs. Equality has to see it because the shown colour can hide it: in
    // production a raw blue and a raw gray both show as red.
    b.rawColor = SiteColor::blue;
    EXPECT_NE(a, b);
}
