#include "UI/FileViewsFixture.h"

#include "Tavik/Features/Files/ManifestStore.h"
#include "Tavik/UI/Sheets/ManifestPlanSheet.h"
#include "Tavik/UI/Sheets/ManifestSuggestion.h"
#include "Tavik/UI/Sheets/ManifestSuggestionRows.h"

#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

namespace tavik::test {
namespace {

class ManifestSheets : public FileViewsFixture {
protected:
    // Sends the uploads through the session's queue and waits until the queue has drained.
    void upload(const std::shared_ptr<Session>& session, const QList<QPair<QString, QString>>& pairs,
                bool folder = false)
    {
        for (const auto& pair : pairs)
            session->transfers()->enqueue(
                TransferItem::make(TransferDirection::upload, pair.first, pair.second, folder));
        ASSERT_TRUE(processEventsUntil([&] {
            return !session->transfers()->isRunning() && !session->transfers()->lastBatch().isEmpty();
        }));
    }
};

TEST_F(ManifestSheets, SuggestionListsTheDistinctUploadsAndProposesAName)
{
    auto session = openSrv();
    upload(session, {{"/w/a.conf", "/etc/app/a.conf"},
                     {"/w/b.conf", "/etc/app/conf.d/b.conf"},
                     {"/w/a.conf", "/etc/app/a.conf"}});
    upload(session, {{"/w/dir", "/etc/app/dir"}}, true);
    state->setManifestSuggestion(session);
    ManifestSuggestion& sheet = *shown<ManifestSuggestion>();
    EXPECT_EQ(sheet.titleLabel()->text(), "방금 2개 파일을 2곳으로 보냈다");
    EXPECT_EQ(sheet.name(), "app");
    EXPECT_EQ(sheet.listedRows(), 2) << "the repeated upload and the folder are not listed";
    EXPECT_TRUE(shows(sheet, "적하목록으로 저장하면 다음부터 한 번에 보낼 수 있다."));

    // It came up by itself: a Return typed into it goes on to the window and saves nothing, until the
    // user clicks in it.
    EXPECT_FALSE(state->sheetHasKeyboard());
    QTest::keyClick(sheet.nameField(), Qt::Key_Return);
    EXPECT_TRUE(state->manifests().manifests(session->site().id).isEmpty());
    ASSERT_EQ(shown<ManifestSuggestion>(), &sheet);
    QTest::mouseClick(sheet.nameField(), Qt::LeftButton);
    EXPECT_TRUE(state->sheetHasKeyboard());

    sheet.nameField()->setText("  ");
    EXPECT_FALSE(sheet.saveButton()->isEnabled());
    QTest::keyClick(sheet.nameField(), Qt::Key_Return);
    EXPECT_TRUE(state->manifests().manifests(session->site().id).isEmpty());

    sheet.nameField()->setText(" deploy ");
    QTest::keyClick(sheet.nameField(), Qt::Key_Return);
    const auto saved = state->manifests().manifests(session->site().id);
    ASSERT_EQ(saved.size(), 1);
    EXPECT_EQ(saved.first().name, " deploy ") << "saved as typed";
    EXPECT_EQ(saved.first().entries.size(), 2);
    EXPECT_EQ(banner(), "적하목록 저장됨 · 2줄");
    EXPECT_FALSE(state->manifestSuggestion());
    EXPECT_TRUE(session->transfers()->lastBatch().isEmpty());
}

// Uploads that finish while the suggestion is open each add their row as one inserted range; the rows
// shown stay as they are and nothing is laid out again, so a long upload costs the sheet one row per
// file, not every row per file. The rows are drawn by a view that lays out only those on screen.
TEST_F(ManifestSheets, SuggestionOpenDuringUploadsAddsOnlyTheNewRows)
{
    auto session = openSrv();
    upload(session, {{"/w/a.conf", "/etc/app/a.conf"}});
    state->setManifestSuggestion(session);
    ManifestSuggestion* sheet = shown<ManifestSuggestion>();
    ASSERT_TRUE(sheet);
    const auto listed = [&] {
        QStringList rows;
        const ManifestSuggestionRows& model = sheet->rows();
        for (int row = 0; row < model.rowCount(); ++row)
            rows.append(model.index(row).data().toString() + " -> " +
                        model.index(row).data(ManifestSuggestionRows::folderRole).toString());
        return rows;
    };
    EXPECT_EQ(listed(), QStringList{"a.conf -> /etc/app"});
    EXPECT_TRUE(sheet->list()->uniformItemSizes()) << "every row measured on each change";

    const qsizetype widgets = sheet->findChildren<QWidget*>().size();
    QSignalSpy inserted(&sheet->rows(), &QAbstractItemModel::rowsInserted);
    QSignalSpy reset(&sheet->rows(), &QAbstractItemModel::modelReset);
    QSignalSpy relaid(&sheet->rows(), &QAbstractItemModel::layoutChanged);
    QSignalSpy removed(&sheet->rows(), &QAbstractItemModel::rowsRemoved);
    upload(session, {{"/w/b.conf", "/etc/app/conf.d/b.conf"}, {"/w/a.conf", "/etc/app/a.conf"}});
    ASSERT_EQ(shown<ManifestSuggestion>(), sheet);
    EXPECT_EQ(listed(), (QStringList{"a.conf -> /etc/app", "b.conf -> /etc/app/conf.d"}))
        << "the repeated upload is not listed";
    EXPECT_EQ(sheet->titleLabel()->text(), "방금 2개 파일을 2곳으로 보냈다");
    ASSERT_EQ(inserted.size(), 1);
    EXPECT_EQ(inserted.first().at(1).toInt(), 1) << "only the new row";
    EXPECT_EQ(inserted.first().at(2).toInt(), 1);
    EXPECT_EQ(reset.size() + relaid.size() + removed.size(), 0) << "the rows shown were made again";
    EXPECT_EQ(sheet->findChildren<QWidget*>().size(), widgets) << "a row made of widgets";

    // A list that changed otherwise (a new batch) is shown afresh.
    session->transfers()->closeBatch();
    EXPECT_TRUE(listed().isEmpty());
}

TEST_F(ManifestSheets, SuggestionDeclinedOrDismissed)
{
    auto session = openSrv();
    upload(session, {{"/w/a", "/a/a"}, {"/w/b", "/b/b"}});
    state->setManifestSuggestion(session);
    ASSERT_TRUE(shown<ManifestSuggestion>());
    EXPECT_EQ(shown<ManifestSuggestion>()->name(), "web") << "the common folder is /, so the site's name";
    // Dismissed by other means: the offer goes, the batch stays.
    dialog()->close();
    EXPECT_FALSE(state->manifestSuggestion());
    EXPECT_EQ(session->transfers()->lastBatch().size(), 2);

    // Offered again: it has not been turned to. An Escape goes on to the window until the user clicks
    // in it; then it declines.
    state->setManifestSuggestion(session);
    ASSERT_TRUE(shown<ManifestSuggestion>());
    QTest::keyClick(dialog(), Qt::Key_Escape);
    EXPECT_TRUE(state->manifestSuggestion());
    ASSERT_TRUE(shown<ManifestSuggestion>());
    QTest::mouseClick(shown<ManifestSuggestion>()->nameField(), Qt::LeftButton);
    QTest::keyClick(dialog(), Qt::Key_Escape);
    EXPECT_FALSE(state->manifestSuggestion());
    EXPECT_TRUE(session->transfers()->lastBatch().isEmpty())
        << "declined: the same uploads are not offered again";
    EXPECT_TRUE(state->manifests().manifests(session->site().id).isEmpty());
}

TEST_F(ManifestSheets, PlanSheetListsTheGroupsAndRunsOnce)
{
    const ManifestEntry send{QUuid::createUuid(), "/w/a.conf", "/etc/app/a.conf", true};
    const ManifestEntry same{QUuid::createUuid(), "/w/b.conf", "/etc/b.conf", true};
    const ManifestEntry gone{QUuid::createUuid(), "/w/c.conf", "/etc/c.conf", true};
    ManifestRunner::Plan plan;
    plan.toSend = {send};
    plan.skipped = {{same, "바뀌지 않았다"}};
    plan.missing = {gone};
    const auto rows = ManifestPlanSheet::rows(plan);
    ASSERT_EQ(rows.size(), 3);
    const QStringList expected{"arrow.up|a.conf|/etc/app/a.conf", "equal|b.conf|바뀌지 않았다",
                               "exclamationmark.triangle.fill|c.conf|로컬에 파일이 없다"};
    for (qsizetype i = 0; i < rows.size(); ++i)
        EXPECT_EQ(rows[i].symbol + "|" + rows[i].name + "|" + rows[i].detail, expected[i]);

    auto session = openSrv();
    {
        PendingManifest nothing{QUuid::createUuid(), session, Manifest{},
                                ManifestRunner::Plan{{}, {}, {gone}}};
        int runs = 0;
        auto hosted = host(std::make_unique<ManifestPlanSheet>(
            nothing, [&] { ++runs; }, [] {}));
        ManifestPlanSheet& sheet = *hosted.body;
        EXPECT_EQ(sheet.summaryLabel()->text(), "보낼 것 0개 · 로컬에 없음 1개");
        EXPECT_FALSE(sheet.runButton()->isEnabled());
        QTest::keyClick(hosted.dialog.get(), Qt::Key_Return);
        EXPECT_EQ(runs, 0);
    }

    // Through the application state: the planned file goes up once, marked as from a manifest.
    writeFile(home.file("a.conf"), "x");
    Manifest manifest;
    manifest.siteID = session->site().id;
    manifest.name = "deploy";
    manifest.entries = {{QUuid::createUuid(), homeDir() + "/a.conf", "/etc/app/a.conf", true},
                        {QUuid::createUuid(), homeDir() + "/missing.conf", "/etc/m.conf", true}};
    state->prepare(manifest, session);
    ASSERT_TRUE(state->pendingManifest());
    ManifestPlanSheet* sheet = shown<ManifestPlanSheet>();
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(shows(*sheet, "deploy"));
    EXPECT_TRUE(sheet->findChild<QWidget*>("riskMark"));
    EXPECT_EQ(sheet->summaryLabel()->text(), "보낼 것 1개 · 로컬에 없음 1개");
    QPushButton* run = sheet->runButton();
    QTest::keyClick(dialog(), Qt::Key_Return);
    run->click(); // the record is gone: nothing more is queued
    ASSERT_EQ(session->transfers()->items().size(), 1);
    EXPECT_EQ(session->transfers()->items().first()->origin(), TransferOrigin::manifest);
    EXPECT_FALSE(state->pendingManifest());

    state->prepare(manifest, session);
    ASSERT_TRUE(shown<ManifestPlanSheet>());
    QTest::keyClick(dialog(), Qt::Key_Escape);
    EXPECT_FALSE(state->pendingManifest());
    EXPECT_EQ(session->transfers()->items().size(), 1);
}

} // namespace
} // namespace tavik::test
