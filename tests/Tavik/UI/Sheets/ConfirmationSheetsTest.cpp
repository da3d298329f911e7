#include "UI/FileViewsFixture.h"

#include "Tavik/Transport/FileSizeText.h"
#include "Tavik/Transport/Transfers/TransferScopeCounter.h"
#include "Tavik/UI/Sheets/BatchTransferConfirmation.h"
#include "Tavik/UI/Sheets/DeleteConfirmation.h"
#include "Tavik/UI/Sheets/NewFolderSheet.h"
#include "Tavik/UI/Sheets/RenameSheet.h"
#include "Tavik/UI/Sheets/TransferConfirmation.h"

#include <QLayout>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>

namespace tavik::test {
namespace {

class ConfirmationSheets : public FileViewsFixture {};

// Every plain label `sheet` shows holds its whole text, by its own measure, inside bounds that lie
// inside the sheet: what does not fit one line goes on to the next instead of past the sheet's edge.
void expectEveryLabelWhole(QWidget& sheet)
{
    sheet.layout()->activate();
    for (const QLabel* label : sheet.findChildren<QLabel*>()) {
        if (!label->isVisibleTo(&sheet) || label->text().isEmpty() || label->textFormat() != Qt::PlainText)
            continue;
        SCOPED_TRACE(label->text().toStdString());
        // Its longest line, or its longest word where it wraps.
        EXPECT_LE(label->minimumSizeHint().width(), label->width());
        if (label->wordWrap()) {
            EXPECT_LE(label->heightForWidth(label->width()), label->height());
        }
        EXPECT_TRUE(sheet.rect().contains(QRect(label->mapTo(&sheet, QPoint(0, 0)), label->size())));
    }
}

TEST_F(ConfirmationSheets, NameSheetsRefuseTheNamesTheyMust)
{
    struct Case {
        bool rename;
        QString name;
        bool valid;
        bool warns;
    };
    const QString nfc = QStringLiteral("caf\u00e9");
    const QString nfd = QStringLiteral("cafe\u0301");
    const QList<Case> cases{
        {false, "", false, false},        {false, "   \t", false, false}, {false, "a/b", false, true},
        {false, " logs ", true, false},   {false, "logs", true, false},   {true, "c.txt", false, false},
        {true, "  c.txt ", false, false}, {true, "d.txt", true, false},   {true, "d/txt", false, true},
        {true, "", false, false},
    };
    for (const auto& c : cases) {
        std::unique_ptr<NameSheet> sheet;
        if (c.rename) {
            PendingRename pending;
            pending.path = "/srv/c.txt";
            sheet = std::make_unique<RenameSheet>(
                pending, [](const QString&) {}, [] {});
        } else {
            sheet = std::make_unique<NewFolderSheet>(
                PendingNewFolder{}, [](const QString&) {}, [] {});
        }
        sheet->nameField()->setText(c.name);
        EXPECT_EQ(sheet->confirmButton()->isEnabled(), c.valid) << c.name.toStdString();
        EXPECT_EQ(!sheet->warningLabel()->isHidden(), c.warns) << c.name.toStdString();
    }
    EXPECT_FALSE(RenameSheet::isValidRename(nfd, "/srv/" + nfc))
        << "canonically equal names are the same name";
    EXPECT_TRUE(RenameSheet::isValidRename(nfd + "x", "/srv/" + nfc));
}

// "." and ".." name no new item: both sheets say so while they are typed, and neither confirms them,
// by button or by Return.
TEST_F(ConfirmationSheets, NameSheetsSayWhyDotNamesCannotBeUsed)
{
    struct Case {
        QString name;
        bool refused;
    };
    const Case cases[] = {
        {".", true},    {"..", true},       {" .. ", true}, {"\t.", true},
        {"...", false}, {".hidden", false}, {"a..", false},
    };
    for (const bool rename : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE((rename ? "rename " : "new folder ") + c.name.toStdString());
            int confirmed = 0;
            std::unique_ptr<NameSheet> body;
            if (rename) {
                PendingRename pending;
                pending.path = "/srv/c.txt";
                body = std::make_unique<RenameSheet>(
                    pending, [&](const QString&) { ++confirmed; }, [] {});
            } else {
                body = std::make_unique<NewFolderSheet>(
                    PendingNewFolder{}, [&](const QString&) { ++confirmed; }, [] {});
            }
            auto sheet = host(std::move(body));
            sheet->nameField()->setText(c.name);
            QTest::keyClick(sheet->nameField(), Qt::Key_Return);
            EXPECT_EQ(confirmed, c.refused ? 0 : 1);
            EXPECT_EQ(sheet->confirmButton()->isEnabled(), !c.refused);
            EXPECT_EQ(!sheet->warningLabel()->isHidden(), c.refused);
            if (c.refused) {
                EXPECT_EQ(sheet->warningLabel()->text(),
                          rename ? "이름은 . 이나 .. 일 수 없습니다" : "이름은 . 이나 .. 일 수 없다");
            }
        }
    }
    // A slash still says what it always said.
    auto sheet = host(std::make_unique<NewFolderSheet>(
        PendingNewFolder{}, [](const QString&) {}, [] {}));
    sheet->nameField()->setText("..");
    sheet->nameField()->setText("../x");
    EXPECT_EQ(sheet->warningLabel()->text(), "이름에 / 는 쓸 수 없다");
    sheet->nameField()->setText("x");
    EXPECT_TRUE(sheet->warningLabel()->isHidden());
}

TEST_F(ConfirmationSheets, NewFolderSheetCreatesOnceAndCancelsEverything)
{
    auto session = openSrv();
    state->requestNewFolder(session->remoteTree(), session);
    QPointer<NewFolderSheet> sheet = shown<NewFolderSheet>();
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(shows(*sheet, "원격에 새 폴더"));
    EXPECT_EQ(sheet->name(), "새 폴더");
    EXPECT_TRUE(sheet->findChild<QLabel*>("server.rack"));
    EXPECT_EQ(sheet->focusWidget(), sheet->nameField()) << "typing goes straight into the name";
    EXPECT_TRUE(sheet->confirmButton()->isDefault());
    EXPECT_TRUE(SheetBody::hasCancelRole(sheet->cancelButton()));

    sheet->nameField()->setText(" logs ");
    QLineEdit* field = sheet->nameField();
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_FALSE(state->pendingNewFolder());
    sheet->confirmButton()->click(); // the record is gone: nothing more happens
    ASSERT_TRUE(processEventsUntil([&] { return banner().contains("logs"); }));
    int made = 0;
    for (const QString& command : transports.last()->commands())
        made += command.contains("mkdir") && command.contains("/srv/logs");
    EXPECT_EQ(made, 1);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(sheet.isNull()) << "the presenter closed the sheet";

    // Local side: its own title and symbol. Escape clears every pending record.
    state->requestRename(session->remoteTree(), session);
    session->remoteTree()->setSelectedID(row(*session->remoteTree(), "/srv/c.txt")->id());
    state->requestRename(session->remoteTree(), session);
    ASSERT_TRUE(state->pendingRename());
    state->requestNewFolder(session->localTree(), session);
    NewFolderSheet* local = shown<NewFolderSheet>();
    ASSERT_TRUE(local);
    EXPECT_TRUE(shows(*local, "로컬에 새 폴더"));
    EXPECT_TRUE(local->findChild<QLabel*>("internaldrive"));
    QTest::keyClick(dialog(), Qt::Key_Escape);
    EXPECT_FALSE(state->pendingNewFolder());
    EXPECT_FALSE(state->pendingRename());
    EXPECT_FALSE(dialog());
}

TEST_F(ConfirmationSheets, RenameSheetShowsTheItemAndRenamesOnce)
{
    auto session = openSrv();
    FileTreeModel& tree = *session->remoteTree();
    tree.setSelectedID(row(tree, "/srv/a")->id());
    state->requestRename(session->remoteTree(), session);
    ASSERT_TRUE(state->pendingRename());
    RenameSheet sheet(
        *state->pendingRename(), [this](const QString& name) { state->confirmRename(name); },
        [this] { state->dismissSheet(); });
    EXPECT_TRUE(shows(sheet, "폴더 이름 바꾸기"));
    EXPECT_EQ(sheet.name(), "a");
    EXPECT_EQ(sheet.findChild<QLabel*>("location")->text(), "/srv");
    EXPECT_FALSE(sheet.confirmButton()->isEnabled()) << "unchanged";
    sheet.nameField()->setText("z");
    sheet.confirmButton()->click();
    sheet.confirmButton()->click();
    ASSERT_TRUE(processEventsUntil([&] { return banner().contains("z"); }));
    int moved = 0;
    for (const QString& command : transports.last()->commands())
        moved += command.contains("mv") && command.contains("/srv/z");
    EXPECT_EQ(moved, 1);

    PendingRename file;
    file.path = "/srv/c.txt";
    RenameSheet fileSheet(
        file, [](const QString&) {}, [] {});
    EXPECT_TRUE(label(fileSheet, "파일 이름 바꾸기"));
    EXPECT_TRUE(label(fileSheet, "이름에 / 는 쓸 수 없습니다"));
}

TEST_F(ConfirmationSheets, TransferConfirmationShowsWhatGoesWhere)
{
    Site site = serverSite();
    site.settings.risk = RiskLevel::production;
    site.settings.sudoPaths = QStringList{"/etc"};
    auto session = openSrv(site);
    const auto folder = TransferItem::make(TransferDirection::upload, "/home/me/box", "/srv/box", true);
    const auto file = TransferItem::make(TransferDirection::upload, "/home/me/a.conf", "/etc/a.conf", false);
    const auto download = TransferItem::make(TransferDirection::download, "/home/me/etc", "/etc/x", true);

    struct Case {
        const char* name;
        TransferItemPtr item;
        std::optional<TransferScope> scope;
        bool overwrites;
        QString confirm;
        bool enabled;
        bool measuring;
        QString scopeText;
        bool siteColoured;
        bool elevation;
    };
    TransferScope partRead{4, 29 * 1024, false};
    partRead.unreadFolder = QStringLiteral("secret");
    const QList<Case> cases{
        {"measuring folder", folder, std::nullopt, false, "폴더 통째로 보내기", false, true, "", false,
         false},
        {"500 files", folder, TransferScope{500, 2048, false}, false, "폴더 통째로 보내기", true, false,
         "파일 500개 · 2 KB", false, false},
        {"501 files", folder, TransferScope{501, 2048, false}, false, "폴더 통째로 보내기", true, false,
         "파일 501개 · 2 KB", true, false},
        {"survey limit", folder, TransferScope{20000, 1500000, true}, false, "폴더 통째로 보내기", true,
         false, "파일 20000개 이상 · 1.5 MB 이상", true, false},
        {"survey failed", folder, TransferScope::uncounted(), false, "폴더 통째로 보내기", true, false,
         "파일 수와 크기를 세지 못했다", true, false},
        // What the survey could not read is named under its figures, which are lower bounds.
        {"survey met a folder it could not read", folder, partRead, false, "폴더 통째로 보내기", true, false,
         "파일 4개 이상 · " + fileSizeText(29 * 1024) +
             " 이상\n폴더 일부를 읽을 수 없어 다 세지 못했다: secret",
         true, false},
        {"overwrite", file, std::nullopt, true, "덮어쓰기", true, false, "", false, true},
        {"upload", file, std::nullopt, false, "업로드", true, false, "", false, true},
        {"download below a protected path", download, TransferScope{1, 1, false}, false, "폴더 통째로 보내기",
         true, false, "파일 1개 · 1바이트", false, false},
    };
    for (const auto& c : cases) {
        PendingTransfer pending{QUuid::createUuid(), session, c.item, c.scope, c.overwrites};
        int confirms = 0;
        auto hosted = host(std::make_unique<TransferConfirmation>(
            pending, [&] { ++confirms; }, [] {}));
        TransferConfirmation& sheet = *hosted.body;
        EXPECT_EQ(sheet.confirmButton()->text(), c.confirm) << c.name;
        EXPECT_EQ(sheet.confirmButton()->isEnabled(), c.enabled) << c.name;
        EXPECT_EQ(shows(sheet, "규모를 세는 중"), c.measuring) << c.name;
        EXPECT_EQ(sheet.findChild<QLabel*>("elevation") != nullptr, c.elevation) << c.name;
        EXPECT_TRUE(shows(sheet, "운영")) << c.name;
        EXPECT_TRUE(shows(sheet, "web")) << c.name;
        if (!c.scopeText.isEmpty()) {
            ASSERT_TRUE(sheet.scopeLabel()) << c.name;
            EXPECT_EQ(sheet.scopeLabel()->text(), c.scopeText) << c.name;
            EXPECT_EQ(sheet.scopeLabel()->palette().color(QPalette::WindowText) == color(SiteColor::red),
                      c.siteColoured)
                << c.name;
        }
        expectEveryLabelWhole(*hosted.dialog);
        QTest::keyClick(hosted.dialog.get(), Qt::Key_Return);
        EXPECT_EQ(confirms, c.enabled ? 1 : 0) << c.name << ": Return does what the button does";
    }
}

// The folder survey's failure is the longest sentence of a transfer sheet: the sheet the
// application shows keeps all of it in view, the server's own words included.
TEST_F(ConfirmationSheets, TransferConfirmationShowsTheSurveysFailureWhole)
{
    auto session = openSrv();
    const QString restricted =
        QStringLiteral("rbash: /usr/bin/find: restricted: cannot specify `/' in command names");
    const struct {
        std::function<CommandResult(const QString&)> server;
        QString ending; // how the shown sentence ends
    } surveys[] = {
        {[](const QString&) {
             return CommandResult{0, QString(70 << 10, QLatin1Char('7')), {}};
         },
         "(한도 " + fileSizeText(TransferScopeCounter::remoteAnswer.bytes) + ")"},
        {[&](const QString&) {
             return CommandResult{1, {}, restricted + "\n"};
         },
         restricted},
    };
    present();
    for (const auto& survey : surveys) {
        SCOPED_TRACE(survey.ending.toStdString());
        transports.last()->runHandler = survey.server;
        select(*session->remoteTree(), {QStringLiteral("/srv/a")});
        state->transfer(TransferDirection::download);
        ASSERT_TRUE(processEventsUntil([&] {
            const TransferConfirmation* sheet = shown<TransferConfirmation>();
            return sheet && sheet->scopeLabel();
        }));
        QLabel* scope = shown<TransferConfirmation>()->scopeLabel();
        EXPECT_TRUE(scope->text().startsWith("파일 수와 크기를 세지 못했다: "))
            << scope->text().toStdString();
        EXPECT_TRUE(scope->text().endsWith(survey.ending)) << scope->text().toStdString();
        expectEveryLabelWhole(*dialog());
        state->dismissSheet();
    }
    transports.last()->runHandler = nullptr;
}

TEST_F(ConfirmationSheets, TransferConfirmationQueuesOnceOrDropsTheRequest)
{
    Site site = serverSite();
    site.settings.risk = RiskLevel::production;
    auto session = openSrv(site);
    writeFile(home.file("up.txt"), "x");
    session->localTree()->setRoots({homeDir()});
    ASSERT_TRUE(waitLoaded(*session->localTree()));
    select(*session->localTree(), {homeDir() + "/up.txt"});
    session->setFocus(PaneID::localFiles);

    state->transfer(TransferDirection::upload);
    ASSERT_TRUE(state->pendingTransfer());
    TransferConfirmation* sheet = shown<TransferConfirmation>();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->confirmButton()->text(), "업로드");
    QPushButton* confirm = sheet->confirmButton();
    QTest::keyClick(dialog(), Qt::Key_Return);
    confirm->click(); // the record is gone: nothing more is queued
    EXPECT_EQ(session->transfers()->items().size(), 1);
    EXPECT_FALSE(state->pendingTransfer());

    state->transfer(TransferDirection::upload);
    ASSERT_TRUE(shown<TransferConfirmation>());
    QTest::keyClick(dialog(), Qt::Key_Escape);
    EXPECT_FALSE(state->pendingTransfer());
    EXPECT_EQ(session->transfers()->items().size(), 1);
}

TEST_F(ConfirmationSheets, BatchConfirmationPreviewAndModes)
{
    auto session = openSrv();
    PendingBatchTransfer pending;
    pending.session = session;
    pending.direction = TransferDirection::upload;
    for (int i = 1; i <= 9; ++i)
        pending.names.append(QStringLiteral("file-%1.txt").arg(i));

    struct Case {
        int names;
        int lines;
        QString last;
    };
    for (const Case& c : {Case{8, 8, "file-8.txt"}, Case{9, 9, "… 그 외 1개"}, Case{2, 2, "file-2.txt"}}) {
        PendingBatchTransfer cut = pending;
        cut.names = pending.names.mid(0, c.names);
        BatchTransferConfirmation sheet(
            cut, [](BatchTransferMode) {}, [] {});
        const QStringList lines = sheet.previewLines();
        EXPECT_EQ(lines.size(), c.lines);
        EXPECT_EQ(lines.last(), c.last);
    }

    // Not ambiguous: the note, no choice, and the folders go whole.
    QList<BatchTransferMode> chosen;
    int cancels = 0;
    {
        auto hosted = host(std::make_unique<BatchTransferConfirmation>(
            pending, [&](BatchTransferMode mode) { chosen.append(mode); }, [&] { ++cancels; }));
        BatchTransferConfirmation& sheet = *hosted.body;
        EXPECT_TRUE(shows(sheet, "원격으로 올려보냅니다"));
        EXPECT_TRUE(shows(sheet, "폴더는 통째로(하위까지) 옮깁니다."));
        EXPECT_FALSE(sheet.modeButton(BatchTransferMode::selectedOnly));
        EXPECT_EQ(sheet.confirmButton()->text(), "올려보내기");
        QTest::keyClick(hosted.dialog.get(), Qt::Key_Return);
        EXPECT_TRUE(SheetBody::hasCancelRole(sheet.cancelButton()));
        sheet.cancelButton()->click();
    }
    EXPECT_EQ(chosen, QList<BatchTransferMode>{BatchTransferMode::wholeFolder});
    EXPECT_EQ(cancels, 1);

    // Ambiguous: the choice starts on "only the selected" and its line follows the choice.
    pending.ambiguous = true;
    pending.direction = TransferDirection::download;
    chosen.clear();
    BatchTransferConfirmation sheet(
        pending, [&](BatchTransferMode mode) { chosen.append(mode); }, [] {});
    EXPECT_TRUE(shows(sheet, "로컬로 내려받습니다"));
    EXPECT_TRUE(sheet.findChild<QLabel*>("arrow.down.circle"));
    EXPECT_EQ(sheet.confirmButton()->text(), "내려받기");
    EXPECT_TRUE(sheet.modeButton(BatchTransferMode::selectedOnly)->isChecked());
    EXPECT_EQ(sheet.explanationLabel()->text(),
              "폴더를 만들고, 그 안에 선택한 것만 넣습니다(고르지 않은 것은 그대로 둡니다).");
    sheet.confirmButton()->click();
    sheet.modeButton(BatchTransferMode::wholeFolder)->click();
    EXPECT_EQ(sheet.explanationLabel()->text(), "고른 폴더를 하위까지 통째로 옮깁니다.");
    sheet.confirmButton()->click();
    EXPECT_EQ(chosen,
              (QList<BatchTransferMode>{BatchTransferMode::selectedOnly, BatchTransferMode::wholeFolder}));
}

TEST_F(ConfirmationSheets, DeleteConfirmationSaysWhereTheItemGoes)
{
    Site site = serverSite();
    site.settings.risk = RiskLevel::production;
    auto session = openSrv(site);
    struct Case {
        FileTreeModel::Source source;
        bool isDirectory;
        bool trash;
        QString text;
        QString confirm;
        bool folderNote;
    };
    const QList<Case> cases{
        {FileTreeModel::Source::local, false, true,
         "맥 휴지통으로 옮깁니다. 휴지통에서 직접 되돌릴 수 있습니다.", "휴지통으로", false},
        {FileTreeModel::Source::local, true, true,
         "맥 휴지통으로 옮깁니다. 휴지통에서 직접 되돌릴 수 있습니다.", "휴지통으로", false},
        {FileTreeModel::Source::remote, true, true,
         "서버의 .tavik-trash 폴더로 옮긴다. 서버에서 직접 되돌릴 수 있다.", "휴지통으로", false},
        {FileTreeModel::Source::remote, false, false,
         "**되돌릴 수 없다.** 이 사이트는 원격 휴지통이 꺼져 있다.", "지우기", false},
        {FileTreeModel::Source::remote, true, false,
         "**되돌릴 수 없다.** 이 사이트는 원격 휴지통이 꺼져 있다.", "지우기", true},
    };
    for (const auto& c : cases) {
        PendingDelete pending{QUuid::createUuid(), session,       c.source,
                              "/srv/deep/item",    c.isDirectory, c.trash};
        int confirms = 0;
        auto hosted = host(std::make_unique<DeleteConfirmation>(
            pending, [&] { ++confirms; }, [] {}));
        DeleteConfirmation& sheet = *hosted.body;
        EXPECT_EQ(DeleteConfirmation::destinationText(pending), c.text);
        EXPECT_EQ(sheet.confirmButton()->text(), c.confirm);
        EXPECT_TRUE(sheet.confirmButton()->isEnabled());
        EXPECT_EQ(
            label(sheet, "폴더는 비어 있을 때만 지워진다 — 앱이 재귀 삭제를 대신 눌러 주지는 않는다.") !=
                nullptr,
            c.folderNote);
        EXPECT_TRUE(label(sheet, "item")) << "the item row shows the last component";
        EXPECT_EQ(sheet.findChild<QLabel*>("exclamationmark.triangle.fill") != nullptr, !c.trash);
        const QLabel* destination = sheet.findChild<QLabel*>("destination");
        ASSERT_TRUE(destination);
        if (!c.trash) {
            EXPECT_TRUE(destination->text().startsWith("<b>되돌릴 수 없다.</b>")) << "bold without the stars";
        }
        QTest::keyClick(hosted.dialog.get(), Qt::Key_Return);
        EXPECT_EQ(confirms, 1);
    }

    // Through the application state: a remote delete runs once; cancelling touches nothing.
    session->transfers()->useRemoteTrash = false;
    FileTreeModel& tree = *session->remoteTree();
    tree.setSelectedID(row(tree, "/srv/c.txt")->id());
    session->setFocus(PaneID::remoteFiles);
    state->requestDelete();
    ASSERT_TRUE(state->pendingDelete());
    DeleteConfirmation sheet(
        *state->pendingDelete(), [this] { state->confirmPendingDelete(); },
        [this] { state->dismissSheet(); });
    sheet.confirmButton()->click();
    sheet.confirmButton()->click();
    ASSERT_TRUE(
        processEventsUntil([&] { return transports.last()->commands().filter("rm -f").size() >= 1; }));
    settle();
    EXPECT_EQ(transports.last()->commands().filter("rm -f").size(), 1);

    state->requestDelete();
    const int before = int(transports.last()->commands().size());
    DeleteConfirmation cancelled(
        *state->pendingDelete(), [this] { state->confirmPendingDelete(); },
        [this] { state->dismissSheet(); });
    cancelled.cancelButton()->click();
    settle();
    EXPECT_FALSE(state->pendingDelete());
    EXPECT_EQ(transports.last()->commands().size(), before);
}

// A name with a line feed or a byte that is no character shows in every sheet and banner as its row
// shows it, on one line.
TEST_F(ConfirmationSheets, NamesShowAsTheirRowsShowThem)
{
    const QString odd = QStringLiteral("new\nline.txt");
    const QString badByte = QStringLiteral("bad") + QChar(char16_t(0xDCFF)) + QStringLiteral("\t.txt");
    auto session = openWithRemote(serverSite(), {fileEntry(odd), fileEntry(badByte), fileEntry("c.txt")});
    FileTreeModel& tree = *session->remoteTree();
    const auto oddRow = row(tree, "/srv/" + odd);
    const auto badRow = row(tree, "/srv/" + badByte);
    ASSERT_TRUE(oddRow && badRow);
    const QString oddShown = oddRow->shownName();
    const QString badShown = badRow->shownName();
    ASSERT_EQ(oddShown, "new\\nline.txt");
    ASSERT_EQ(badShown, "bad\\xFF\\t.txt");

    // What every label and text view of a sheet shows: nothing on a second line.
    const auto texts = [](QWidget& sheet) {
        QStringList out;
        for (const QLabel* label : sheet.findChildren<QLabel*>())
            out.append(label->text());
        for (const QTextEdit* view : sheet.findChildren<QTextEdit*>())
            out.append(view->toPlainText());
        return out;
    };
    const auto expectOneLineEach = [](const QStringList& shown) {
        for (const QString& text : shown)
            EXPECT_FALSE(text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\t')) ||
                         text.contains(QChar(char16_t(0xDCFF))))
                << text.toStdString();
    };

    session->setFocus(PaneID::remoteFiles);
    for (const auto& [node, shown] : {std::pair{oddRow, oddShown}, std::pair{badRow, badShown}}) {
        SCOPED_TRACE(shown.toStdString());
        tree.setSelectedID(node->id());
        state->requestDelete();
        ASSERT_TRUE(state->pendingDelete());
        DeleteConfirmation remove(
            *state->pendingDelete(), [] {}, [] {});
        const QStringList deleteTexts = texts(remove);
        EXPECT_TRUE(deleteTexts.contains(shown)) << "the title";
        EXPECT_TRUE(deleteTexts.contains("/srv/" + shown)) << "the path";
        expectOneLineEach(deleteTexts);
        state->dismissSheet();

        const auto download = TransferItem::make(TransferDirection::download, homeDir() + "/" + node->name(),
                                                 node->path(), false);
        TransferConfirmation transfer(
            PendingTransfer{QUuid::createUuid(), session, download, std::nullopt, false}, [] {}, [] {});
        const QStringList transferTexts = texts(transfer);
        EXPECT_TRUE(transferTexts.contains(shown));
        EXPECT_TRUE(transferTexts.contains("/srv/" + shown));
        expectOneLineEach(transferTexts);
    }

    PendingRename inOddFolder;
    inOddFolder.path = "/srv/" + odd + "/x.txt";
    RenameSheet rename(
        inOddFolder, [](const QString&) {}, [] {});
    EXPECT_EQ(rename.findChild<QLabel*>("location")->text(), "/srv/" + oddShown);

    // The batch sheet's list and the banners.
    select(tree, {"/srv/" + odd, "/srv/c.txt"});
    state->transfer(TransferDirection::download);
    ASSERT_TRUE(state->pendingBatchTransfer());
    QStringList listed = state->pendingBatchTransfer()->names;
    listed.sort();
    EXPECT_EQ(listed, (QStringList{"c.txt", oddShown}));
    state->dismissSheet();
    state->rememberPin("/srv/" + odd, session);
    EXPECT_EQ(banner(), "이 서버에 기억했다 · /srv/" + oddShown);
}

} // namespace
} // namespace tavik::test
