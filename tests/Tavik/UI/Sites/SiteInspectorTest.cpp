// The site inspector: loading, the sections by kind, inherited rows, saving and deleting.
#include "SiteViewsFixture.h"
#include "UI/WheelTurn.h"

#include "Tavik/App/Typography.h"
#include "Tavik/UI/Sheets/SheetPresenter.h"
#include "Tavik/UI/Sites/BaudRateField.h"
#include "Tavik/UI/Sites/InheritedNumber.h"
#include "Tavik/UI/Sites/InheritedText.h"
#include "Tavik/UI/Sites/PasswordField.h"
#include "Tavik/UI/Sites/SerialDevicePicker.h"
#include "Tavik/UI/Sites/SettingsMetrics.h"
#include "Tavik/UI/Sites/SiteInspector.h"
#include "Tavik/UI/Sites/SitesSidebar.h"
#include "Tavik/UI/Widgets/RiskMark.h"
#include "Tavik/UI/Window/NeighbourViews.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

using namespace tavik;
using namespace tavik::test;

namespace {

// Each test opens one inspector at a time over the fixture's state, drives it through widgets
// found by object name or button title, and then checks the inspector's draft, the stored nodes or
// the password vault. Opening another inspector destroys the previous one, so widget pointers
// taken earlier must not be used after the next open().
class SiteInspectorTest : public SiteViewsFixture {
protected:
    // Opens an inspector in place of the current one. It sets no target in the state, so a test
    // that checks whether the sheet closed first calls setInspectorTarget() with the same target,
    // or lets a call such as newSite() do it. The fixed size keeps the layout the same from test
    // to test.
    SiteInspector& open(const SiteInspectorTarget& target)
    {
        inspector = std::make_unique<SiteInspector>(*state, target);
        inspector->resize(640, 900);
        showActive(inspector.get());
        flush();
        return *inspector;
    }
    void TearDown() override
    {
        // The inspector was built on *state, so it has to go before the base teardown runs.
        inspector.reset();
        SiteViewsFixture::TearDown();
    }
    // Looks under the current inspector only. Tests that expect a widget to be absent call
    // findChild directly and compare with null.
    template <typename T> T* find(const QString& name) { return child<T>(inspector.get(), name); }
    // Flushes first so that a click's pending layout and visibility changes have landed.
    // isVisibleTo counts hidden ancestors up to the inspector, so a row inside a collapsed group
    // is not shown. The result is also false when no widget has the name.
    bool shown(const QString& name)
    {
        flush();
        auto* widget = inspector->findChild<QWidget*>(name);
        return widget && widget->isVisibleTo(inspector.get());
    }
    // Finds a choice by its visible text within one named row, which keeps equal titles in
    // different rows apart. The title must match exactly; otherwise a failure is recorded and null
    // is returned.
    QAbstractButton* segment(const QString& row, const QString& title)
    {
        for (auto* button : find<QWidget>(row)->findChildren<QToolButton*>())
            if (button->text() == title)
                return button;
        ADD_FAILURE() << "no segment " << title.toStdString();
        return nullptr;
    }
    // Returns the first button with this title that is visible within the inspector; hidden blocks
    // are skipped. The flush matters when an earlier click brought the button up, as "패스워드 저장…"
    // does for "알고도 저장".
    QPushButton* button(const QString& title)
    {
        flush();
        for (auto* b : inspector->findChildren<QPushButton*>())
            if (b->text() == title && b->isVisibleTo(inspector.get()))
                return b;
        ADD_FAILURE() << "no button " << title.toStdString();
        return nullptr;
    }
    // Sends key presses instead of calling setText, because QLineEdit emits textEdited only for
    // changes made by the user. The Backspace removes the selected old text before the new text
    // goes in.
    void type(QLineEdit* field, const QString& text)
    {
        field->setFocus();
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClicks(field, text);
    }

    std::unique_ptr<SiteInspector> inspector;
};

// One table covers a server, a console, a folder and an id that no node has. Each row is opened
// afresh and compared with the section order, title, breadcrumb, tag text and the state of the
// password warning.
TEST_F(SiteInspectorTest, LoadsTheDraftsAndShowsTheSectionsOfEachKind)
{
    InheritableSettings stored;
    // Only "web" gets this flag, and only its case expects the password warning to count as
    // acknowledged already.
    stored.storesPassword = true;
    const SiteFolder prod = addFolder(QStringLiteral("Prod"));
    const SiteFolder eu = addFolder(QStringLiteral("EU"), prod.id);
    Site web = addServer(QStringLiteral("web"), QStringLiteral("web.example"), eu.id, stored);
    web.tags = {QStringLiteral("web"), QStringLiteral("prod"), QStringLiteral("nginx")};
    store->update(web);
    const Site uart = addConsole(QStringLiteral("uart"));
    // Without a parent folder the breadcrumb is just the site's own name, "plain", with no
    // separator.
    Site untyped = addServer(QStringLiteral("plain"), QString());

    struct Case {
        SiteInspectorTarget target;
        QStringList sections;
        QString title;
        QString breadcrumb;
        QString tagText;
        bool acknowledged;
    };
    // Compared as a list, so the order of the sections counts as well as which ones are there.
    const QStringList server{QStringLiteral("identity"), QStringLiteral("appearance"),
                             QStringLiteral("connection"), QStringLiteral("safety"), QStringLiteral("paths")};
    const Case cases[] = {
        {SiteInspectorTarget::site(web.id), server, QStringLiteral("사이트 설정"),
         QStringLiteral("Prod › EU › web"), QStringLiteral("web prod nginx"), true},
        {SiteInspectorTarget::site(untyped.id), server, QStringLiteral("사이트 설정"),
         QStringLiteral("plain"), QString(), false},
        {SiteInspectorTarget::site(uart.id),
         {QStringLiteral("identity"), QStringLiteral("appearance"), QStringLiteral("serial")},
         QStringLiteral("직렬 콘솔 설정"),
         QStringLiteral("uart"),
         QString(),
         false},
        {SiteInspectorTarget::folder(eu.id),
         {QStringLiteral("identity"), QStringLiteral("appearance"), QStringLiteral("connection"),
          QStringLiteral("serial"), QStringLiteral("safety"), QStringLiteral("paths")},
         QStringLiteral("폴더 설정"),
         QStringLiteral("Prod › EU"),
         QString(),
         false},
        // A node that is gone: the server layout, an empty breadcrumb.
        {SiteInspectorTarget::site(QUuid::createUuid()), server, QStringLiteral("사이트 설정"), QString(),
         QString(), false},
    };
    // Each case builds a new inspector, so nothing typed or opened in one reaches the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target.id().toStdString());
        open(c.target);
        EXPECT_EQ(inspector->sectionNames(), c.sections);
        EXPECT_EQ(find<QLabel>(QStringLiteral("title"))->text(), c.title);
        EXPECT_EQ(inspector->breadcrumb(), c.breadcrumb);
        EXPECT_EQ(inspector->tagText(), c.tagText);
        EXPECT_EQ(inspector->passwordWarningAcknowledged(), c.acknowledged);
        // Folders have a name row only; sites have tags; consoles a device row in place of the address.
        EXPECT_EQ(inspector->findChild<QLineEdit*>(QStringLiteral("tagField")) != nullptr,
                  c.target.kind == SiteInspectorTarget::Kind::site);
        // Exactly one case has this id. The folder case also shows a "serial" section, yet it must
        // have no device picker.
        EXPECT_EQ(inspector->findChild<SerialDevicePicker*>(QStringLiteral("devicePicker")) != nullptr,
                  c.target.nodeID == uart.id);
        EXPECT_EQ(inspector->findChild<QPushButton*>(QStringLiteral("deleteButton")) != nullptr,
                  c.target.kind == SiteInspectorTarget::Kind::site);
    }

    // Typing a new name leaves the breadcrumb on the stored one.
    open(SiteInspectorTarget::site(web.id));
    type(find<QLineEdit>(QStringLiteral("nameField")), QStringLiteral("renamed"));
    // name() follows the field at once, while the breadcrumb below keeps reading the stored node,
    // which changes only on saving.
    EXPECT_EQ(inspector->name(), QStringLiteral("renamed"));
    EXPECT_EQ(inspector->breadcrumb(), QStringLiteral("Prod › EU › web"));
}

TEST_F(SiteInspectorTest, SshConfigNoteNamesTheAliasOrTheStoredName)
{
    Site aliased = addServer(QStringLiteral("a"), QStringLiteral("h"));
    // The alias itself holds tags. The note puts its own bold tags around the escaped alias, so
    // the expected text has real <b> tags outside and &lt;b&gt; inside.
    aliased.sshConfigAlias = QStringLiteral("<b>bastion</b>");
    store->update(aliased);
    Site imported = addServer(QStringLiteral("db-1"), QStringLiteral("h"));
    // This site has the import flag but no alias, so the note falls back to the stored name,
    // "db-1".
    imported.importedFromSSHConfig = true;
    store->update(imported);
    const Site plain = addServer(QStringLiteral("plain"), QStringLiteral("h"));

    open(SiteInspectorTarget::site(aliased.id));
    const QString note = find<QLabel>(QStringLiteral("sshConfigNote"))->text();
    // The alias is shown as text, never as markup of its own.
    EXPECT_TRUE(note.contains(QStringLiteral("<b>&lt;b&gt;bastion&lt;/b&gt;</b>"))) << note.toStdString();
    EXPECT_TRUE(note.contains(QStringLiteral("<code>~/.ssh/config</code>의")));
    open(SiteInspectorTarget::site(imported.id));
    // Typing must not alter the note: it still names "db-1" after the field reads "typed".
    type(find<QLineEdit>(QStringLiteral("nameField")), QStringLiteral("typed"));
    EXPECT_TRUE(
        find<QLabel>(QStringLiteral("sshConfigNote"))->text().contains(QStringLiteral("<b>db-1</b>")));
    open(SiteInspectorTarget::site(plain.id));
    EXPECT_FALSE(inspector->findChild<QLabel*>(QStringLiteral("sshConfigNote")));
}

// Follows one value through inheriting, overriding and reverting. An empty optional in the draft
// means the value is inherited; a set one belongs to the site, even when it equals the folder's.
TEST_F(SiteInspectorTest, InheritedRowsOverrideAndRevert)
{
    InheritableSettings teal;
    teal.color = SiteColor::teal;
    teal.port = 2222;
    const SiteFolder lab = addFolder(QStringLiteral("Lab"), std::nullopt, teal);
    const Site web = addServer(QStringLiteral("web"), QStringLiteral("w"), lab.id);
    open(SiteInspectorTarget::site(web.id));

    // The row serves every step below, since its caption and revert button change in place.
    auto* colour = find<InheritedField>(QStringLiteral("colorRow"));
    // The caption names the folder the value comes from, here "Lab".
    EXPECT_EQ(colour->captionLabel()->text(), QStringLiteral("Lab에서 상속받은 값입니다."));
    QAbstractButton* tealSwatch = nullptr;
    for (auto* swatch : colour->findChildren<QAbstractButton*>())
        if (swatch->accessibleName() == QStringLiteral("teal"))
            tealSwatch = swatch;
    // The click below needs a real swatch, so the test stops here if none is called "teal".
    ASSERT_TRUE(tealSwatch);
    EXPECT_TRUE(tealSwatch->isChecked());
    // Tapping the colour in force makes it the site's own.
    tealSwatch->click();
    // The value in force was teal before the click and is teal after it. What changes is its
    // source: the draft now holds it, and the caption says it was set here and which value "Lab"
    // would give.
    EXPECT_EQ(inspector->draft().color, SiteColor::teal);
    EXPECT_EQ(colour->captionLabel()->text(),
              QStringLiteral("상속받지 않고 재설정했습니다. Lab에서 상속해 주는 값은 청록 입니다."));
    colour->revertButton()->click();
    // Reverting empties the optional instead of copying the folder's teal into the draft, so a
    // later change in the folder would reach the site again.
    EXPECT_FALSE(inspector->draft().color.has_value());

    auto* port = find<InheritedNumber>(QStringLiteral("portRow"));
    // The inherited port appears as placeholder text, so the field itself stays empty while the
    // site has no port of its own. Typing 2200 then gives the draft its own value.
    EXPECT_EQ(port->field()->placeholderText(), QStringLiteral("2222"));
    type(port->field(), QStringLiteral("2200"));
    EXPECT_EQ(inspector->draft().port, 2200);
    auto* user = find<InheritedText>(QStringLiteral("usernameRow"));
    // Neither the site nor "Lab" sets a user name, so the row falls back to the default and the
    // caption says so instead of naming a folder.
    EXPECT_EQ(user->field()->placeholderText(), QStringLiteral("login"));
    EXPECT_EQ(user->captionLabel()->text(), QStringLiteral("기본값을 사용합니다 · login"));

    // Nothing reached the catalogue yet.
    EXPECT_EQ(store->site(web.id)->settings, InheritableSettings{});
}

// Switches the authentication method and checks which block is visible below it, first for a site
// and then for the folder it inherits from.
TEST_F(SiteInspectorTest, AuthMethodChoosesTheBlockBelowIt)
{
    InheritableSettings keyed;
    // The folder gives a key path but sets no method. This separates the two settings: the path is
    // inherited while the method stays automatic.
    keyed.identityFile = QStringLiteral("~/.ssh/id_lab");
    const SiteFolder lab = addFolder(QStringLiteral("Lab"), std::nullopt, keyed);
    const Site web = addServer(QStringLiteral("web"), QStringLiteral("w"), lab.id);

    open(SiteInspectorTarget::site(web.id));
    // A key file alone does not make the method "키 파일" here.
    EXPECT_EQ(inspector->effectiveAuth(), AuthMethod::automatic);
    EXPECT_EQ(find<QLabel>(QStringLiteral("authCaption"))->text(),
              QStringLiteral("Tavik이 기본 키를 모두 시도하고, 안 되면 창을 띄워 패스워드를 묻습니다."));
    EXPECT_TRUE(shown(QStringLiteral("keyInstallButton")));
    EXPECT_FALSE(shown(QStringLiteral("identityFileRow")));

    // The click writes the method into the draft and swaps the block below. The path is still
    // inherited, so it appears as the placeholder of the file row and not as its text.
    segment(QStringLiteral("authRow"), QStringLiteral("키 파일"))->click();
    EXPECT_EQ(inspector->draft().auth, AuthMethod::keyFile);
    EXPECT_TRUE(shown(QStringLiteral("identityFileRow")));
    EXPECT_TRUE(shown(QStringLiteral("keyFileNote")));
    EXPECT_EQ(find<InheritedText>(QStringLiteral("identityFileRow"))->field()->placeholderText(),
              QStringLiteral("~/.ssh/id_lab"));

    segment(QStringLiteral("authRow"), QStringLiteral("패스워드"))->click();
    EXPECT_TRUE(shown(QStringLiteral("passwordField")));
    EXPECT_FALSE(shown(QStringLiteral("identityFileRow")));

    // A folder's key-file block has no key installation.
    open(SiteInspectorTarget::folder(lab.id));
    segment(QStringLiteral("authRow"), QStringLiteral("키 파일"))->click();
    EXPECT_TRUE(shown(QStringLiteral("identityFileRow")));
    EXPECT_FALSE(inspector->findChild<QPushButton*>(QStringLiteral("keyInstallButton")));
}

// Takes one site through staging, production and development. The risk level sets the default for
// backups and decides whether the host key check can be chosen at all.
TEST_F(SiteInspectorTest, RiskLevelMovesTheSafetyDefaultsAndTheHostKeyArea)
{
    InheritableSettings staging;
    staging.risk = RiskLevel::staging;
    // The skip is inherited from the folder and stays in force through all three levels.
    // Production only takes the checkbox and the warning away, and they react to the same value
    // again once the level drops.
    staging.skipsHostKeyCheck = true;
    const SiteFolder lab = addFolder(QStringLiteral("Lab"), std::nullopt, staging);
    const Site web = addServer(QStringLiteral("web"), QStringLiteral("w"), lab.id);
    open(SiteInspectorTarget::site(web.id));

    // This pointer is used again after both risk changes, so the row must survive them and update
    // its caption in place.
    auto* backup = find<InheritedField>(QStringLiteral("backupRow"));
    EXPECT_EQ(backup->captionLabel()->text(), QStringLiteral("기본값을 사용합니다 · 켬"));
    EXPECT_TRUE(shown(QStringLiteral("hostKeyRow")));
    EXPECT_TRUE(shown(QStringLiteral("hostKeyWarning")));
    EXPECT_FALSE(shown(QStringLiteral("hostKeyLockNote")));
    EXPECT_FALSE(shown(QStringLiteral("productionNote")));

    // At this level the lock note replaces the checkbox row, and the warning goes too although the
    // folder still asks for the check to be skipped.
    segment(QStringLiteral("riskRow"), QStringLiteral("운영"))->click();
    EXPECT_TRUE(shown(QStringLiteral("productionNote")));
    EXPECT_TRUE(shown(QStringLiteral("hostKeyLockNote")));
    EXPECT_FALSE(shown(QStringLiteral("hostKeyRow")));
    EXPECT_FALSE(shown(QStringLiteral("hostKeyWarning")));

    segment(QStringLiteral("riskRow"), QStringLiteral("개발"))->click();
    // No backup value was set at any point; only the default moved, from on at staging to off at
    // development.
    EXPECT_EQ(backup->captionLabel()->text(), QStringLiteral("기본값을 사용합니다 · 끔"));
    auto* hostKey = find<InheritedField>(QStringLiteral("hostKeyRow"))->findChild<QCheckBox*>();
    ASSERT_TRUE(hostKey);
    // Still checked because of the folder's value; nothing was written to the site's draft while
    // the row was hidden.
    EXPECT_TRUE(hostKey->isChecked());
    hostKey->click();
    // Unchecking stores an explicit false. An empty value would mean inheriting, and the folder's
    // true would be back in force.
    EXPECT_EQ(inspector->draft().skipsHostKeyCheck, false);
    EXPECT_TRUE(shown(QStringLiteral("hostKeyOffNote")));
    EXPECT_FALSE(shown(QStringLiteral("hostKeyWarning")));
}

TEST_F(SiteInspectorTest, ListEditorsKeepEntriesOnly)
{
    InheritableSettings pinned;
    pinned.pins = QStringList{QStringLiteral("/srv")};
    const SiteFolder lab = addFolder(QStringLiteral("Lab"), std::nullopt, pinned);
    const Site web = addServer(QStringLiteral("web"), QStringLiteral("w"), lab.id);
    open(SiteInspectorTarget::site(web.id));
    auto* pins = find<QWidget>(QStringLiteral("pinsRow"));
    // The inherited entries are shown in a label of their own beside the editor, so that the
    // editor holds only what belongs to this site.
    EXPECT_EQ(pins->findChild<QLabel*>(QStringLiteral("inheritedList"))->text(),
              QStringLiteral("상속받은 값: /srv"));
    EXPECT_TRUE(visibleLabels(pins).contains(QStringLiteral("예) /var/www, /etc/nginx")));

    struct Case {
        QString text;
        std::optional<QStringList> list;
    };
    // Text is split at line breaks, each line is trimmed and blank lines are dropped: "/srv", "",
    // "  /opt" and a trailing tab give /srv and /opt. Duplicates stay. Text with nothing but white
    // space gives no list at all, which means inheriting, not an empty list.
    const Case cases[] = {
        {QStringLiteral("/srv\n\n  /opt\t"), QStringList{QStringLiteral("/srv"), QStringLiteral("/opt")}},
        {QStringLiteral("/a\n/a"), QStringList{QStringLiteral("/a"), QStringLiteral("/a")}},
        {QStringLiteral(" \n\t"), std::nullopt},
        {QString(), std::nullopt},
    };
    // Each text goes through the parser directly and then through the editor, so both ways must
    // agree on the result.
    for (const Case& c : cases) {
        EXPECT_EQ(SiteInspector::listFromText(c.text), c.list);
        pins->findChild<QPlainTextEdit*>()->setPlainText(c.text);
        EXPECT_EQ(inspector->draft().pins, c.list);
    }
    EXPECT_EQ(SiteInspector::listText(QStringList{QStringLiteral("/a"), QStringLiteral("/b")}),
              QStringLiteral("/a\n/b"));
}

// Covers the speed picker and the folded advanced settings, then saves both in one go.
TEST_F(SiteInspectorTest, SerialSectionEditsTheLineSettings)
{
    InheritableSettings slow;
    slow.baudRate = 9600;
    const SiteFolder lab = addFolder(QStringLiteral("Lab"), std::nullopt, slow);
    const Site uart = addConsole(QStringLiteral("uart"), lab.id);
    open(SiteInspectorTarget::site(uart.id));

    auto* speed = find<InheritedField>(QStringLiteral("baudRateRow"));
    EXPECT_EQ(speed->captionLabel()->text(), QStringLiteral("Lab에서 상속받은 값입니다."));
    auto* field = find<BaudRateField>(QStringLiteral("baudRateField"));
    EXPECT_EQ(field->picker()->currentText(), BaudRateField::display(9600));
    // activated is the signal a combo box emits for a choice made by the user; setting the index
    // from code does not emit it. The entry is found by its data, asked for as qint64, and not by
    // its displayed text.
    emit field->picker()->activated(field->picker()->findData(qint64(115200)));
    EXPECT_EQ(inspector->draft().baudRate, 115200);
    EXPECT_FALSE(speed->revertButton()->isHidden());

    EXPECT_FALSE(shown(QStringLiteral("advancedGroup")));
    find<QToolButton>(QStringLiteral("advancedDisclosure"))->click();
    EXPECT_TRUE(shown(QStringLiteral("advancedGroup")));
    // The combo box exists while its group is folded or open; the disclosure only changes whether
    // it is visible.
    auto* dataBits = find<InheritedField>(QStringLiteral("dataBitsRow"))->findChild<QComboBox*>();
    QStringList items;
    for (int i = 0; i < dataBits->count(); ++i)
        items.append(dataBits->itemText(i));
    EXPECT_EQ(items, (QStringList{QStringLiteral("5"), QStringLiteral("6"), QStringLiteral("7"),
                                  QStringLiteral("8")}));
    // Index 2 in the list 5, 6, 7, 8 is 7, the value expected in the saved site below.
    emit dataBits->activated(2);
    // The group is folded again before saving on purpose: a value chosen in a hidden row must
    // still be written.
    find<QToolButton>(QStringLiteral("advancedDisclosure"))->click();
    EXPECT_FALSE(shown(QStringLiteral("advancedGroup")));

    button(QStringLiteral("저장"))->click();
    const Site saved = *store->site(uart.id);
    EXPECT_EQ(saved.settings.baudRate, 115200);
    EXPECT_EQ(saved.settings.dataBits, 7);
    EXPECT_FALSE(state->inspectorTarget().has_value());
}

// The first press is refused because of the name, the second one goes through. Between them the
// same inspector stays open, so the corrected name joins the other edits in one save.
TEST_F(SiteInspectorTest, SavingWritesTheNodeAndRefusesNameClashes)
{
    const SiteFolder lab = addFolder(QStringLiteral("Lab"));
    // The parent holds a folder "twin" and a server "taken", so one name clashes with a node of
    // the same kind and the other does not.
    addFolder(QStringLiteral("twin"), lab.id);
    addServer(QStringLiteral("taken"), QStringLiteral("t"), lab.id);
    Site web = addServer(QStringLiteral("web"), QStringLiteral("old"), lab.id);
    // A server normally shows no device row. The device is stored here to check that saving leaves
    // alone a field the inspector does not offer for this kind.
    web.serialDevice =
        SerialDeviceIdentity{std::nullopt, std::nullopt, std::nullopt, QStringLiteral("/dev/x"), {}};
    store->update(web);
    state->setInspectorTarget(SiteInspectorTarget::site(web.id));
    open(SiteInspectorTarget::site(web.id));

    // The name is trimmed and compared without regard to case: " Taken " becomes "Taken" and
    // clashes with "taken". The message shows the trimmed name as it was typed.
    type(find<QLineEdit>(QStringLiteral("nameField")), QStringLiteral(" Taken "));
    button(QStringLiteral("저장"))->click();
    EXPECT_EQ(inspector->nameConflict(), QStringLiteral("같은 폴더에 Taken 서버가 이미 있다"));
    EXPECT_TRUE(shown(QStringLiteral("nameConflict")));
    EXPECT_EQ(find<QLabel>(QStringLiteral("nameConflictText"))->text(),
              QStringLiteral("같은 폴더에 Taken 서버가 이미 있다"));
    // A refused save writes nothing and leaves the target set, which keeps the sheet open.
    EXPECT_EQ(store->site(web.id)->name, QStringLiteral("web"));
    EXPECT_TRUE(state->inspectorTarget().has_value());

    // A folder's name does not block a site's.
    type(find<QLineEdit>(QStringLiteral("nameField")), QStringLiteral("  twin\t"));
    type(find<QLineEdit>(QStringLiteral("hostField")), QStringLiteral("  web.example "));
    // Splitting at spaces gives "#web", an empty piece, "db" and "#prod#". The empty piece is
    // dropped and the outer hashes go, leaving web, db and prod.
    type(find<QLineEdit>(QStringLiteral("tagField")), QStringLiteral("#web  db #prod#"));
    segment(QStringLiteral("riskRow"), QStringLiteral("스테이징"))->click();
    // Ports end at 65535, so 70000 cannot be stored. It does not block the save either: the sheet
    // closes and the port is left empty.
    type(find<InheritedNumber>(QStringLiteral("portRow"))->field(), QStringLiteral("70000"));
    button(QStringLiteral("저장"))->click();
    EXPECT_FALSE(state->inspectorTarget().has_value());
    const Site saved = *store->site(web.id);
    EXPECT_EQ(saved.name, QStringLiteral("twin"));
    EXPECT_EQ(saved.host, QStringLiteral("web.example"));
    EXPECT_EQ(saved.tags, (QStringList{QStringLiteral("web"), QStringLiteral("db"), QStringLiteral("prod")}));
    EXPECT_EQ(saved.settings.risk, RiskLevel::staging);
    // An out-of-range port is dropped, so the site inherits again; a server keeps its stored device.
    EXPECT_FALSE(saved.settings.port.has_value());
    EXPECT_EQ(saved.serialDevice, web.serialDevice);
    EXPECT_EQ(saved.parentID, lab.id);
}

// splitTags is static and needs no inspector, so this runs without the fixture.
TEST(SiteInspectorTags, SplitAtSpacesOnly)
{
    struct Case {
        QString text;
        QStringList tags;
    };
    // Hashes are removed at the ends of a tag only, so "a#b" stays whole and a lone "#" leaves
    // nothing. A tab does not separate tags, and "Web" and "web" count as two.
    const Case cases[] = {
        {QStringLiteral("#web  db #prod#"),
         {QStringLiteral("web"), QStringLiteral("db"), QStringLiteral("prod")}},
        {QStringLiteral("a#b"), {QStringLiteral("a#b")}},
        {QStringLiteral("#"), {}},
        {QString(), {}},
        {QStringLiteral("x\ty Web web"),
         {QStringLiteral("x\ty"), QStringLiteral("Web"), QStringLiteral("web")}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SiteInspector::splitTags(c.text), c.tags) << c.text.toStdString();
}

TEST_F(SiteInspectorTest, FolderSaveAndClash)
{
    // "Prod" stands beside "Lab" at the top level, so typing "prod" clashes despite the different
    // case.
    addFolder(QStringLiteral("Prod"));
    const SiteFolder lab = addFolder(QStringLiteral("Lab"));
    open(SiteInspectorTarget::folder(lab.id));
    type(find<QLineEdit>(QStringLiteral("nameField")), QStringLiteral("prod"));
    button(QStringLiteral("저장"))->click();
    EXPECT_EQ(inspector->nameConflict(), QStringLiteral("같은 자리에 prod 폴더가 이미 있다"));
    // A second press removes the old line first; a second refusal shows it again.
    button(QStringLiteral("저장"))->click();
    EXPECT_EQ(inspector->nameConflict(), QStringLiteral("같은 자리에 prod 폴더가 이미 있다"));

    type(find<QLineEdit>(QStringLiteral("nameField")), QStringLiteral("Lab 2"));
    segment(QStringLiteral("riskRow"), QStringLiteral("운영"))->click();
    button(QStringLiteral("저장"))->click();
    // The fixture owns the inspector, so it can still be asked after a successful save. The
    // earlier refusal must have been cleared by then.
    EXPECT_FALSE(inspector->nameConflict().has_value());
    EXPECT_EQ(store->folder(lab.id)->name, QStringLiteral("Lab 2"));
    EXPECT_EQ(store->folder(lab.id)->settings.risk, RiskLevel::production);
}

TEST_F(SiteInspectorTest, SerialDeviceIsSavedForConsolesOnly)
{
    // The list the picker has to choose from in this test; the fixture counts how often it is
    // asked for in scans.
    devices = {
        {QStringLiteral("/dev/ttyUSB0"), 0x0403, 0x6001, QStringLiteral("A1"), QStringLiteral("FT232R")}};
    const Site uart = addConsole(QStringLiteral("uart"));
    open(SiteInspectorTarget::site(uart.id));
    // Opening a console must look for devices at least once. The exact number is left open.
    EXPECT_GE(scans, 1);
    auto* picker = find<SerialDevicePicker>(QStringLiteral("devicePicker"));
    // The device is chosen by its path, but more than the path is saved: the serial number "A1"
    // comes along from the scanned entry.
    picker->choose(QStringLiteral("/dev/ttyUSB0"));
    button(QStringLiteral("저장"))->click();
    // The checks below dereference the optional, so the test stops here if nothing was saved.
    ASSERT_TRUE(store->site(uart.id)->serialDevice.has_value());
    EXPECT_EQ(store->site(uart.id)->serialDevice->lastPath, QStringLiteral("/dev/ttyUSB0"));
    EXPECT_EQ(store->site(uart.id)->serialDevice->serialNumber, QStringLiteral("A1"));
}

TEST_F(SiteInspectorTest, DeletingAndCancelling)
{
    const Site web = addServer(QStringLiteral("web"), QStringLiteral("w"));
    // The password goes straight into the vault under the site's id, so that deleting the site has
    // something to take with it.
    vault->save(QStringLiteral("pw"), web.id, QStringLiteral("l"));
    state->setInspectorTarget(SiteInspectorTarget::site(web.id));
    open(SiteInspectorTarget::site(web.id));
    button(QStringLiteral("이 사이트 지우기"))->click();
    EXPECT_FALSE(store->site(web.id).has_value());
    // The site leaves the store at once, but its password is removed by the keyring's own work.
    // Without this wait the next check could run too early.
    store->keyring().waitForDone();
    EXPECT_FALSE(vault->item(web.id).has_value());
    EXPECT_FALSE(state->inspectorTarget().has_value());

    // Cancelling a new, still blank server removes it; a named one with a host stays.
    state->newSite(std::nullopt);
    // Read before cancelling, because closing the sheet clears the target. newSite has already put
    // the node in the store, so cancelling has a real node to remove.
    const QUuid blank = state->inspectorTarget()->nodeID;
    open(*state->inspectorTarget());
    button(QStringLiteral("취소"))->click();
    EXPECT_FALSE(store->site(blank).has_value());
    EXPECT_FALSE(state->inspectorTarget().has_value());

    state->newSite(std::nullopt);
    const QUuid filled = state->inspectorTarget()->nodeID;
    open(*state->inspectorTarget());
    // Only the host is typed. The name stays the one newSite gave, which is the "새 서버" expected at
    // the end of the test.
    type(find<QLineEdit>(QStringLiteral("hostField")), QStringLiteral("new.example"));
    button(QStringLiteral("저장"))->click();
    EXPECT_EQ(store->site(filled)->host, QStringLiteral("new.example"));

    // Escape cancels too; the edits are dropped.
    state->setInspectorTarget(SiteInspectorTarget::site(filled));
    // The site has been saved by now, so this time cancelling drops the edits but keeps the node.
    open(SiteInspectorTarget::site(filled));
    type(find<QLineEdit>(QStringLiteral("nameField")), QStringLiteral("dropped"));
    // The key goes to the focused text field, as it would for a user, and has to reach the sheet
    // from there.
    QTest::keyClick(find<QLineEdit>(QStringLiteral("nameField")), Qt::Key_Escape);
    EXPECT_FALSE(state->inspectorTarget().has_value());
    EXPECT_EQ(store->site(filled)->name, QStringLiteral("새 서버"));
}

// A node removed while its inspector is open (another window, an import, the sidebar) is not
// written back by "저장", whether it went before the press or while the keyring had the password:
// the sheet stays and says so, and the password stored meanwhile goes with the node.
TEST_F(SiteInspectorTest, SavingANodeRemovedMeanwhileSaysItIsGone)
{
    struct Case {
        const char* name;
        bool folder;
        bool whileTheKeyringWorks;
        const char* message;
    };
    const Case cases[] = {
        {"site removed before the press", false, false, "이 사이트는 이미 지워졌다"},
        {"folder removed before the press", true, false, "이 폴더는 이미 지워졌다"},
        {"site removed while the keyring stores", false, true, "이 사이트는 이미 지워졌다"},
        {"folder removed while the keyring stores", true, true, "이 폴더는 이미 지워졌다"},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QStringLiteral("node-%1").arg(++round);
        InheritableSettings settings;
        // With the password method stored on the node, the password block is visible as soon as
        // the inspector opens, so its buttons can be pressed without touching the method row.
        settings.auth = AuthMethod::password;
        const QUuid id = c.folder ? addFolder(name, std::nullopt, settings).id
                                  : addServer(name, QStringLiteral("h"), std::nullopt, settings).id;
        const auto target = c.folder ? SiteInspectorTarget::folder(id) : SiteInspectorTarget::site(id);
        // An empty result from removeFolder counts as success here. The node is removed through
        // the store, so the open inspector is not told by its own buttons.
        const auto remove = [&] {
            if (c.folder)
                EXPECT_FALSE(store->removeFolder(id).has_value());
            else
                store->removeSite(id);
        };
        state->setInspectorTarget(target);
        open(target);
        type(find<QLineEdit>(QStringLiteral("nameField")), QStringLiteral("edited"));
        if (c.whileTheKeyringWorks) {
            // Storing a password takes two presses: the first brings up the warning and the second
            // accepts it. Only then is there a field to type the secret into.
            button(QStringLiteral("패스워드 저장…"))->click();
            button(QStringLiteral("알고도 저장"))->click();
            flush();
            QTest::keyClicks(find<PasswordField>(QStringLiteral("passwordField"))->secretField(),
                             QStringLiteral("pw"));
        } else {
            remove();
        }
        button(QStringLiteral("저장"))->click();
        if (c.whileTheKeyringWorks)
            remove(); // the keyring's answer has not reached the window yet
        // The order matters: first the keyring finishes its work, then events run so that its
        // answer can reach the inspector. The removal above falls between the press and that
        // answer.
        store->keyring().waitForDone();
        processEventsUntil([&] { return inspector->nameConflict().has_value(); });

        EXPECT_EQ(inspector->nameConflict(), QString::fromUtf8(c.message));
        EXPECT_TRUE(shown(QStringLiteral("nameConflict")));
        // The target is unchanged, so the sheet is still open and the user can read why nothing
        // was saved.
        EXPECT_EQ(state->inspectorTarget(), target);
        EXPECT_FALSE(store->site(id).has_value());
        EXPECT_FALSE(store->folder(id).has_value());
        EXPECT_FALSE(vault->item(id).has_value());
        // The inspector goes before the target is cleared, so the next case starts with neither
        // left over.
        inspector.reset();
        state->setInspectorTarget(std::nullopt);
    }
    // Saving must not have created any node again, in any of the four rounds.
    EXPECT_TRUE(store->sites().isEmpty());
    EXPECT_TRUE(store->folders().isEmpty());
}

TEST_F(SiteInspectorTest, ASavedNewNodeSurvivesALaterCancel)
{
    // A new node saved once is a node like any other: reopening its inspector and pressing Escape
    // (or "취소") must neither remove it nor its stored password.
    struct Case {
        const char* name;
        // Each entry creates its node through the state, as the interface does. That makes it a
        // draft which cancelling would remove, until the first save.
        std::function<void(AppState&)> create;
        std::function<void()> edit; // in the first inspector, before saving
        bool escape;                // the second inspector closes on Escape
    };
    const QList<Case> cases{
        {"folder with a stored password", [](AppState& a) { a.newFolder(std::nullopt); },
         [this] {
             type(find<QLineEdit>(QStringLiteral("nameField")), QStringLiteral("Production"));
             segment(QStringLiteral("authRow"), QStringLiteral("패스워드"))->click();
             button(QStringLiteral("패스워드 저장…"))->click();
             button(QStringLiteral("알고도 저장"))->click();
             flush();
             QTest::keyClicks(find<PasswordField>(QStringLiteral("passwordField"))->secretField(),
                              QStringLiteral("pw"));
         },
         true},
        {"console saved before its board is plugged in",
         [](AppState& a) { a.newSerialSite(std::nullopt); },
         {},
         true},
        {"server saved without a host", [](AppState& a) { a.newSite(std::nullopt); }, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.create(*state);
        // Copied before saving, since the save clears the target and the same node has to be
        // opened again.
        const SiteInspectorTarget target = *state->inspectorTarget();
        open(target);
        // The console and server cases have no edit, and calling an empty std::function would
        // throw.
        if (c.edit)
            c.edit();
        button(QStringLiteral("저장"))->click();
        store->keyring().waitForDone(); // the password goes to the keyring off the main thread
        // With a password to store, the sheet closes only after the keyring's answer has been
        // handled on this thread, so events have to run until the target is gone.
        processEventsUntil([&] { return !state->inspectorTarget().has_value(); });
        EXPECT_FALSE(state->inspectorTarget().has_value());
        EXPECT_FALSE(state->draftCreation().has_value()) << "saving ends the draft";
        // Taken after the first save and compared again at the end, so one check serves the folder
        // with a password and the two nodes without one.
        const bool storesPassword = vault->item(target.nodeID).has_value();

        state->setInspectorTarget(target);
        open(target);
        if (c.escape) {
            find<QLineEdit>(QStringLiteral("nameField"))->setFocus();
            QTest::keyClick(find<QLineEdit>(QStringLiteral("nameField")), Qt::Key_Escape);
        } else
            button(QStringLiteral("취소"))->click();
        EXPECT_FALSE(state->inspectorTarget().has_value());
        const bool exists = target.kind == SiteInspectorTarget::Kind::folder
                                ? store->folder(target.nodeID).has_value()
                                : store->site(target.nodeID).has_value();
        EXPECT_TRUE(exists);
        // If cancelling had wrongly asked for the password to be removed, that work would still be
        // under way. Waiting for it makes the comparison below meaningful.
        store->keyring().waitForDone();
        EXPECT_EQ(vault->item(target.nodeID).has_value(), storesPassword);
    }
    // Without this, the comparison in the loop would also hold if no password had ever been
    // stored. The table creates a single folder, so first() is that one.
    EXPECT_TRUE(vault->item(store->folders().first().id).has_value()) << "the folder's password was stored";
}

// Escape in an open drop-down closes the drop-down only; the sheet and its edits stay.
TEST_F(SiteInspectorTest, EscapeInAnOpenDropDownClosesOnlyTheDropDown)
{
    const Site uart = addConsole(QStringLiteral("uart"), std::nullopt);
    state->setInspectorTarget(SiteInspectorTarget::site(uart.id));
    open(SiteInspectorTarget::site(uart.id));
    // An edit made before the drop-down opens shows whether the first Escape also cancelled the
    // sheet.
    type(find<QLineEdit>(QStringLiteral("nameField")), QStringLiteral("kept"));
    QComboBox* picker = find<BaudRateField>(QStringLiteral("baudRateField"))->picker();
    picker->showPopup();
    // Opening may take a few turns of the event loop. The test stops here if no popup appears,
    // since the key press below would prove nothing.
    ASSERT_TRUE(processEventsUntil([] { return QApplication::activePopupWidget() != nullptr; }));
    // The open list has the keyboard, as the window system hands it to a drop-down.
    QTest::keyClick(picker->view(), Qt::Key_Escape);
    EXPECT_TRUE(processEventsUntil([] { return QApplication::activePopupWidget() == nullptr; }));
    EXPECT_TRUE(state->inspectorTarget().has_value()) << "the sheet closed with the drop-down";
    EXPECT_EQ(inspector->name(), QStringLiteral("kept"));

    // With no drop-down open, Escape still cancels the sheet.
    QTest::keyClick(find<QLineEdit>(QStringLiteral("nameField")), Qt::Key_Escape);
    EXPECT_FALSE(state->inspectorTarget().has_value());
    // The second Escape dropped the edit, so the stored name is still the first one.
    EXPECT_EQ(store->site(uart.id)->name, QStringLiteral("uart"));
}

// At its own size no inspector scrolls sideways: every note wraps, whatever the kind and level.
TEST_F(SiteInspectorTest, NoInspectorScrollsSidewaysAtItsOwnSize)
{
    // Production level brings extra notes into the safety section, so this server and the plain
    // one below differ in the text that has to wrap.
    Site production = addServer(QStringLiteral("db-01"), QStringLiteral("db.example"));
    production.settings.risk = RiskLevel::production;
    store->update(production);
    const Site development = addServer(QStringLiteral("web"), QStringLiteral("w"));
    const Site uart = addConsole(QStringLiteral("uart"));
    const SiteFolder folder = addFolder(QStringLiteral("Lab"));
    const std::pair<const char*, SiteInspectorTarget> cases[] = {
        {"production server", SiteInspectorTarget::site(production.id)},
        {"development server", SiteInspectorTarget::site(development.id)},
        {"serial console", SiteInspectorTarget::site(uart.id)},
        {"folder", SiteInspectorTarget::folder(folder.id)},
    };
    for (const auto& [name, target] : cases) {
        // Built by hand instead of through open(), which would force a width of 640. The test is
        // about the size the inspector asks for itself.
        inspector = std::make_unique<SiteInspector>(*state, target);
        inspector->resize(inspector->sizeHint());
        showActive(inspector.get());
        flush();
        auto* scroll = inspector->findChild<QScrollArea*>();
        ASSERT_TRUE(scroll) << name;
        // A maximum of 0 means the content is no wider than the visible area.
        EXPECT_EQ(scroll->horizontalScrollBar()->maximum(), 0) << name << " scrolls sideways";
    }
}

// Every caption of an inherited row starts under the row's control, as shown on screen, for the
// choice, toggle, text and number rows of every kind of node.
TEST_F(SiteInspectorTest, CaptionsStartUnderTheControls)
{
    const Site server = addServer(QStringLiteral("web"), QStringLiteral("w"));
    const Site uart = addConsole(QStringLiteral("uart"));
    const SiteFolder folder = addFolder(QStringLiteral("Lab"));
    for (const auto& target : {SiteInspectorTarget::site(server.id), SiteInspectorTarget::site(uart.id),
                               SiteInspectorTarget::folder(folder.id)}) {
        open(target);
        int rows = 0;
        for (InheritedField* row : inspector->findChildren<InheritedField*>()) {
            // Rows in hidden blocks are skipped, as their positions need not have been laid out.
            if (!row->isVisibleTo(inspector.get()))
                continue;
            ++rows;
            SCOPED_TRACE(row->captionLabel()->text().toStdString());
            QLabel* caption = row->captionLabel();
            // Measures where the text area starts, inside the label's margins, and maps it to the
            // row. The label's own left edge could differ from it.
            const int textStart = caption->mapTo(row, caption->contentsRect().topLeft()).x();
            EXPECT_EQ(textStart, SettingsMetrics::controlInset());
            // Rows without an editor widget are held to the shared inset only; the others must
            // also line up with the real control.
            if (QWidget* control = row->editorWidget()) {
                EXPECT_EQ(textStart, control->mapTo(row, QPoint(0, 0)).x());
            }
        }
        // Keeps the test from passing when no rows were found or all of them were hidden.
        EXPECT_GT(rows, 2);
    }
}

// The sheet's least width follows a change of the font scale made while it is open, in the
// inspector and in the window that holds it.
TEST_F(SiteInspectorTest, TheLeastWidthFollowsTheFontScale)
{
    // The scale belongs to a shared object and would leak into later tests. The destructor
    // restores it even if a check ends the test early, and because this is declared first, it runs
    // after the sheet is gone.
    struct ScaleBack {
        ~ScaleBack() { Typography::shared().setScale(1.0); }
    } scaleBack;
    const Site server = addServer(QStringLiteral("web"), QStringLiteral("w"));
    QDialog sheet;
    auto* column = new QVBoxLayout(&sheet);
    column->setContentsMargins(0, 0, 0, 0);
    // The layout hands the view to the dialog, which deletes it. The fixture's own inspector
    // pointer stays empty in this test.
    auto* view = new SiteInspector(*state, SiteInspectorTarget::site(server.id));
    column->addWidget(view);
    showActive(&sheet);
    flush();
    // The scale goes up, down, up again and back to 1.0, so the minimum has to shrink as well as
    // grow.
    for (const double scale : {1.35, 0.85, 1.7, 1.0}) {
        SCOPED_TRACE(scale);
        Typography::shared().setScale(scale);
        flush();
        // The scaled part is cut to a whole number: at 1.35, 350 becomes 472.5 and then 472. The
        // label width is read again in each round because the scale may change it too.
        const int least = int(350 * scale) + SettingsMetrics::labelWidth();
        EXPECT_EQ(view->minimumWidth(), least);
        EXPECT_EQ(sheet.minimumWidth(), least);
        EXPECT_EQ(sheet.minimumHeight(), 420);
    }
}

// Scrolling the form with the pointer over a picker scrolls the form: no picker takes the turn,
// whether or not it has the keyboard, and no row is marked as set here. Keys on a focused picker
// still choose.
TEST_F(SiteInspectorTest, AWheelTurnOverAPickerScrollsTheFormAndChangesNothing)
{
    // Two devices give the device picker more than one entry, so a wheel turn it took by mistake
    // could change the choice.
    devices = {
        {QStringLiteral("/dev/ttyUSB0"), 0x0403, 0x6001, QStringLiteral("A1"), QStringLiteral("FT232R")},
        {QStringLiteral("/dev/ttyUSB1"), 0x10c4, 0xea60, QStringLiteral("B2"), QStringLiteral("CP2102")}};
    const SiteFolder lab = addFolder(QStringLiteral("Lab"));
    const Site web = addServer(QStringLiteral("web"), QStringLiteral("w"), lab.id);
    const Site uart = addConsole(QStringLiteral("uart"), lab.id);
    const std::pair<const char*, SiteInspectorTarget> cases[] = {
        {"server", SiteInspectorTarget::site(web.id)},
        {"serial console", SiteInspectorTarget::site(uart.id)},
        {"folder", SiteInspectorTarget::folder(lab.id)},
    };
    for (const auto& [name, target] : cases) {
        SCOPED_TRACE(name);
        open(target);
        // Only inspectors with a serial section have this button. Opening the group makes its
        // pickers visible, so they are tested too.
        if (auto* disclosure = inspector->findChild<QToolButton*>(QStringLiteral("advancedDisclosure")))
            disclosure->click();
        // Short enough that the form scrolls.
        inspector->resize(640, 360);
        flush();
        auto* scroll = inspector->findChild<QScrollArea*>();
        ASSERT_TRUE(scroll);
        QScrollBar* bar = scroll->verticalScrollBar();
        // Without room to scroll, no turn could move the form and every check below would fail for
        // the wrong reason.
        ASSERT_GT(bar->maximum(), 0);

        // A row's caption changes when its value is set here, so comparing all captions shows
        // whether any row was marked, even with the same value as before.
        const auto captions = [this] {
            QStringList out;
            for (const auto* row : inspector->findChildren<InheritedField*>())
                out.append(row->captionLabel()->text());
            return out;
        };
        const auto choices = [this] {
            QList<int> out;
            for (const auto* box : inspector->findChildren<QComboBox*>())
                out.append(box->currentIndex());
            return out;
        };
        // The draft, device, captions and indexes are recorded before the first turn and compared
        // after the last one, so a change by any picker shows.
        const InheritableSettings draftBefore = inspector->draft();
        const auto deviceBefore = inspector->serialDevice();
        const QStringList captionsBefore = captions();
        const QList<int> choicesBefore = choices();

        int turned = 0;
        for (QComboBox* box : inspector->findChildren<QComboBox*>()) {
            if (!box->isVisibleTo(inspector.get()))
                continue;
            SCOPED_TRACE(box->parentWidget()->objectName().toStdString() + " " +
                         box->currentText().toStdString());
            // The unfocused turn comes first, while the keyboard may still be on the picker
            // before. The check after each turn makes sure the wheel neither gives nor takes
            // focus.
            for (const bool focused : {false, true}) {
                if (focused) {
                    box->setFocus(Qt::TabFocusReason);
                    ASSERT_TRUE(box->hasFocus());
                }
                // Brings the picker into view so that its centre can lie under the pointer. This
                // may scroll the form itself, so the bar's value is read only afterwards.
                scroll->ensureWidgetVisible(box, 0, 0);
                flush();
                // Up at the end of the form, down elsewhere, so that the form has room to move.
                const int angle = bar->value() == bar->maximum() ? 120 : -120;
                const int before = bar->value();
                const QPoint at = box->mapTo(inspector.get(), box->rect().center());
                // Confirms that the point really lies on the picker and not on something covering
                // it; otherwise the turn would test the wrong widget.
                ASSERT_EQ(inspector->childAt(at), box);
                turnWheel(inspector.get(), at, angle);
                flush();
                EXPECT_NE(bar->value(), before) << "the form did not scroll";
                EXPECT_EQ(box->hasFocus(), focused) << "the wheel moved the keyboard";
                ++turned;
            }
        }
        // At least two pickers, each turned once without and once with the keyboard. This guards
        // against a loop that skipped them all.
        EXPECT_GE(turned, 2 * 2);
        EXPECT_EQ(inspector->draft(), draftBefore);
        EXPECT_EQ(inspector->serialDevice(), deviceBefore);
        EXPECT_EQ(captions(), captionsBefore);
        EXPECT_EQ(choices(), choicesBefore);
    }

    // Keys on the picker that has the keyboard still choose, and mark the row as set here.
    open(SiteInspectorTarget::site(web.id));
    auto* encoding = find<InheritedField>(QStringLiteral("encodingRow"));
    auto* box = encoding->findChild<QComboBox*>();
    box->setFocus(Qt::TabFocusReason);
    // One step down from the entry in force lands on cp949. Unlike a wheel turn, this counts as a
    // choice: it goes into the draft and the revert button appears.
    QTest::keyClick(box, Qt::Key_Down);
    EXPECT_EQ(inspector->draft().encoding, RemoteTextEncoding::cp949);
    EXPECT_FALSE(encoding->revertButton()->isHidden());
}

// Asking for key installation tries to save first. The request is recorded whether or not the save
// succeeds; only a successful save closes the sheet.
TEST_F(SiteInspectorTest, KeyInstallSavesFirstAndAsksEvenWhenRefused)
{
    const SiteFolder lab = addFolder(QStringLiteral("Lab"));
    addServer(QStringLiteral("taken"), QStringLiteral("t"), lab.id);
    const Site web = addServer(QStringLiteral("web"), QStringLiteral("w"), lab.id);
    state->setInspectorTarget(SiteInspectorTarget::site(web.id));
    open(SiteInspectorTarget::site(web.id));
    // The name clashes with the other server in "Lab", so the save that comes with the button is
    // refused.
    type(find<QLineEdit>(QStringLiteral("nameField")), QStringLiteral("taken"));
    find<QPushButton>(QStringLiteral("keyInstallButton"))->click();
    EXPECT_EQ(state->keyInstallSiteID(), web.id);
    EXPECT_TRUE(inspector->nameConflict().has_value());
    EXPECT_TRUE(state->inspectorTarget().has_value());

    type(find<QLineEdit>(QStringLiteral("nameField")), QStringLiteral("web2"));
    find<QPushButton>(QStringLiteral("keyInstallButton"))->click();
    EXPECT_FALSE(state->inspectorTarget().has_value());
    EXPECT_EQ(store->site(web.id)->name, QStringLiteral("web2"));
}

} // namespace

namespace {

TEST_F(SiteInspectorTest, TheMainWindowShowsTheSiteViewsInItsPlaces)
{
    const Site web = addServer(QStringLiteral("web"), QStringLiteral("w"));
    QWidget window;
    window.resize(900, 700);
    // The factory returns a general widget, so the cast checks that the real sidebar is behind it.
    // The risk mark below is checked in the same way.
    EXPECT_TRUE(qobject_cast<SitesSidebar*>(NeighbourViews::sitesSidebar(*state, &window)));
    auto* mark =
        qobject_cast<RiskMark*>(NeighbourViews::riskMark(RiskLevel::staging, SiteColor::teal, &window));
    ASSERT_TRUE(mark);
    EXPECT_EQ(mark->risk(), RiskLevel::staging);

    // The presenter reacts to the state: setting the target and flushing is enough to open the
    // sheet. It is declared after the window, so it is destroyed first.
    SheetPresenter presenter(*state, &window);
    showActive(&window);
    const auto target = SiteInspectorTarget::site(web.id);
    state->setInspectorTarget(target);
    flush();
    const auto sheet = state->activeSheet();
    ASSERT_TRUE(sheet.has_value());
    // The sheet's id is built from the target's id, so sheets for different nodes can be told
    // apart.
    EXPECT_EQ(sheet->id(), QStringLiteral("inspector-") + target.id());
    auto* shown = window.findChild<SiteInspector*>();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->target(), target);
    // The sheet can be made larger than the inspector's first size.
    QWidget* dialog = shown->window();
    // The inspector sits in a dialog of its own, not directly in the window, though findChild
    // still reaches it from there.
    EXPECT_NE(dialog, shown);
    EXPECT_GE(dialog->width(), shown->minimumWidth());
    EXPECT_GT(dialog->maximumWidth(), dialog->width());

    // Saving clears the target, and the presenter then takes the sheet down. After the flush the
    // inspector is deleted, so the pointer above must not be used any more.
    shown->findChild<QPushButton*>(QStringLiteral("saveButton"))->click();
    flush();
    EXPECT_FALSE(state->inspectorTarget().has_value());
    EXPECT_FALSE(window.findChild<SiteInspector*>());
}

} // namespace
