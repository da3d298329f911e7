// A sheet fits the screen it is on whatever it lists: with a thousand rows its list scrolls and its
// buttons stay on the screen.
#include "UI/FileViewsFixture.h"

#include "Tavik/UI/Sheets/BatchTransferConfirmation.h"
#include "Tavik/UI/Sheets/DeleteConfirmation.h"
#include "Tavik/UI/Sheets/ManifestPlanSheet.h"
#include "Tavik/UI/Sheets/ManifestSuggestion.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>

#include <functional>

namespace tavik::test {
namespace {

constexpr int rows = 1000;

class SheetSizes : public FileViewsFixture {};

TEST_F(SheetSizes, EverySheetThatListsRowsFitsTheScreenWithItsButtonsReachable)
{
    // /srv holds a thousand files and one whose name alone wraps into a thousand lines' worth.
    QString longName;
    for (int i = 0; i < rows; ++i)
        longName += QStringLiteral("part-%1-").arg(i);
    QList<RemoteEntry> entries{fileEntry(longName)};
    QStringList files;
    for (int i = 0; i < rows; ++i) {
        files.append(QStringLiteral("/srv/file-%1.txt").arg(i));
        entries.append(fileEntry(QStringLiteral("file-%1.txt").arg(i)));
    }
    auto session = openWithRemote(serverSite(), entries);
    FileTreeModel& tree = *session->remoteTree();
    session->setFocus(PaneID::remoteFiles);
    struct Case {
        const char* name;
        std::function<void()> raise;
    };
    const QList<Case> cases{
        {"manifest suggestion",
         [&] {
             for (int i = 0; i < rows; ++i)
                 session->transfers()->enqueue(
                     TransferItem::make(TransferDirection::upload, QStringLiteral("/w/f%1.conf").arg(i),
                                        QStringLiteral("/etc/app%1/f%2.conf").arg(i % 2).arg(i), false));
             ASSERT_TRUE(processEventsUntil([&] {
                 return !session->transfers()->isRunning() &&
                        session->transfers()->lastBatch().size() == rows;
             }));
             state->setManifestSuggestion(session);
             ASSERT_NE(shown<ManifestSuggestion>(), nullptr);
             EXPECT_EQ(shown<ManifestSuggestion>()->listedRows(), rows);
         }},
        {"manifest plan",
         [&] {
             Manifest manifest;
             manifest.siteID = session->site().id;
             manifest.name = QStringLiteral("deploy");
             for (int i = 0; i < rows; ++i) {
                 ManifestEntry entry;
                 entry.localPath = QStringLiteral("/nowhere/f%1.conf").arg(i);
                 entry.remotePath = QStringLiteral("/etc/app/f%1.conf").arg(i);
                 manifest.entries.append(entry);
             }
             state->prepare(manifest, session);
             ASSERT_NE(shown<ManifestPlanSheet>(), nullptr);
         }},
        {"delete",
         [&] {
             session->transfers()->useRemoteTrash = false;
             tree.setSelectedID(row(tree, QStringLiteral("/srv/") + longName)->id());
             state->requestDelete();
             ASSERT_NE(shown<DeleteConfirmation>(), nullptr);
         }},
        {"batch transfer",
         [&] {
             select(tree, files);
             state->transfer(TransferDirection::download);
             ASSERT_NE(shown<BatchTransferConfirmation>(), nullptr);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        state->dismissSheet();
        c.raise();
        QDialog* sheet = dialog();
        ASSERT_NE(sheet, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
        const QRect screen = sheet->screen()->availableGeometry();
        ASSERT_LE(screen.height(), 800) << "the screen the sheets are checked on";
        EXPECT_LE(sheet->frameGeometry().height(), screen.height());
        EXPECT_TRUE(screen.contains(sheet->geometry()))
            << "sheet at " << sheet->geometry().y() << "+" << sheet->geometry().height();
        const auto buttons = sheet->findChildren<QPushButton*>();
        ASSERT_FALSE(buttons.isEmpty());
        for (QPushButton* button : buttons) {
            SCOPED_TRACE(button->text().toStdString());
            EXPECT_TRUE(button->isVisible());
            const QRect inSheet(button->mapTo(sheet, QPoint(0, 0)), button->size());
            EXPECT_TRUE(sheet->rect().contains(inSheet))
                << "button at " << inSheet.y() << " in " << sheet->height();
        }
    }
}

} // namespace
} // namespace tavik::test
