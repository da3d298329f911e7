// A sheet fits the screen it is on whatever it lists or a server sends: with a thousand rows its list
// scrolls, a word longer than the screen is wide wraps, and its buttons, and the field that has the
// keyboard, stay on the screen.
#include "UI/FileViewsFixture.h"

#include "Tavik/UI/Sheets/BatchTransferConfirmation.h"
#include "Tavik/UI/Sheets/DeleteConfirmation.h"
#include "Tavik/UI/Sheets/InteractivePromptSheet.h"
#include "Tavik/UI/Sheets/ManifestPlanSheet.h"
#include "Tavik/UI/Sheets/ManifestSuggestion.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>

#include <functional>
#include <tuple>

namespace tavik::test {
namespace {

// Raises six sheets in turn from one remote session and measures each dialog against the screen it
// is on. A case only brings its sheet up; the loop at the end dismisses the last one, waits for
// the new window and does the measuring, so a new case needs just a name and a raise step. The
// cases share the session, its tree and its transfer queue, so a setting or selection made in one
// is still there for those after it.
constexpr int rows = 1000;

class SheetSizes : public FileViewsFixture {};

TEST_F(SheetSizes, EverySheetThatListsRowsFitsTheScreenWithItsButtonsReachable)
{
    // /srv holds a thousand files and one whose name alone wraps into a thousand lines' worth.
    QString longName;
    // Gives part-0-part-1- and so on up to part-999-, 8,890 characters in a single file name.
    for (int i = 0; i < rows; ++i)
        longName += QStringLiteral("part-%1-").arg(i);
    QList<RemoteEntry> entries{fileEntry(longName)};
    QStringList files;
    for (int i = 0; i < rows; ++i) {
        // The same files twice: full paths here for select(), bare names in the listing. The two
        // must go on matching, and the long name stays out of this list.
        files.append(QStringLiteral("/srv/file-%1.txt").arg(i));
        entries.append(fileEntry(QStringLiteral("file-%1.txt").arg(i)));
    }
    auto session = openWithRemote(serverSite(), entries);
    FileTreeModel& tree = *session->remoteTree();
    session->setFocus(PaneID::remoteFiles);
    struct Case {
        const char* name;
        // Returns void because ASSERT_* needs that. A failed assertion leaves only the lambda; the
        // loop then goes on to its own check of the dialog.
        std::function<void()> raise;
    };
    const QList<Case> cases{
        {"manifest suggestion",
         [&] {
             // i % 2 shares the uploads between two folders: f0 goes to /etc/app0, f1 to
             // /etc/app1, 500 to each.
             for (int i = 0; i < rows; ++i)
                 session->transfers()->enqueue(
                     TransferItem::make(TransferDirection::upload, QStringLiteral("/w/f%1.conf").arg(i),
                                        QStringLiteral("/etc/app%1/f%2.conf").arg(i % 2).arg(i), false));
             // An idle queue could also be one that has not begun, so the size of the last batch
             // is checked too.
             ASSERT_TRUE(processEventsUntil([&] {
                 return !session->transfers()->isRunning() &&
                        session->transfers()->lastBatch().size() == rows;
             }));
             state->setManifestSuggestion(session);
             ASSERT_NE(shown<ManifestSuggestion>(), nullptr);
             // Proves that the sheet fits with every row listed, not by listing fewer.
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
             // Set on the shared queue and not put back, so the later cases run with it off as
             // well.
             session->transfers()->useRemoteTrash = false;
             // One selected row is enough here: the strain on this sheet is the length of a single
             // name, not the number of rows.
             tree.setSelectedID(row(tree, QStringLiteral("/srv/") + longName)->id());
             state->requestDelete();
             ASSERT_NE(shown<DeleteConfirmation>(), nullptr);
         }},
        {"a server's sign-in question",
         [&] {
             // What a server chooses to send: an instruction of many lines and a field for each row.
             InteractivePrompt prompt;
             prompt.siteID = session->site().id;
             prompt.host = QStringLiteral("web-01");
             prompt.user = QStringLiteral("deploy");
             for (int i = 0; i < rows; ++i)
                 prompt.instruction += QStringLiteral("line %1 of what the server says\n").arg(i);
             // 1000 / 10 = 100 fields, next to an instruction of 1000 lines.
             for (int i = 0; i < rows / 10; ++i)
                 prompt.fields.append({QUuid::createUuid(), QStringLiteral("Code %1:").arg(i), true});
             std::ignore = state->askInteractive(prompt);
             ASSERT_NE(shown<InteractivePromptSheet>(), nullptr);
             EXPECT_EQ(shown<InteractivePromptSheet>()->fields().size(), rows / 10);
         }},
        {"a sign-in question whose instruction and label are 2,000 letters without a space",
         [&] {
             InteractivePrompt prompt;
             prompt.siteID = session->site().id;
             prompt.host = QStringLiteral("web-01");
             prompt.user = QStringLiteral("deploy");
             // Title, instruction and label each hold a run of 2,000 equal letters, so a line can
             // only be broken inside the word.
             prompt.name = QStringLiteral("https://sso.example/") + QString(2000, QLatin1Char('n'));
             prompt.instruction = QStringLiteral("https://sso.example/") + QString(2000, QLatin1Char('i'));
             prompt.fields.append({QUuid::createUuid(), QString(2000, QLatin1Char('L')) + u':', true});
             std::ignore = state->askInteractive(prompt);
             ASSERT_NE(shown<InteractivePromptSheet>(), nullptr);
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
        // Clears the sheet of the round before, so that dialog() below can only find what this
        // case raised.
        state->dismissSheet();
        c.raise();
        QDialog* sheet = dialog();
        ASSERT_NE(sheet, nullptr);
        // Position and frame are settled only when the window is really on the screen; measured
        // earlier they could be wrong.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
        const QRect screen = sheet->screen()->availableGeometry();
        // Guards the test itself: on a much taller screen a sheet that grows with its rows might
        // still fit, and the checks would prove little.
        ASSERT_LE(screen.height(), 800) << "the screen the sheets are checked on";
        // Size is checked with the window's title bar and borders, position below without them.
        EXPECT_LE(sheet->frameGeometry().height(), screen.height());
        EXPECT_LE(sheet->frameGeometry().width(), screen.width());
        EXPECT_TRUE(screen.contains(sheet->geometry()))
            << "sheet at " << sheet->geometry().y() << "+" << sheet->geometry().height();
        const auto buttons = sheet->findChildren<QPushButton*>();
        // Without a button the loop below would pass having checked nothing.
        ASSERT_FALSE(buttons.isEmpty());
        for (QPushButton* button : buttons) {
            SCOPED_TRACE(button->text().toStdString());
            EXPECT_TRUE(button->isVisible());
            // A button's own position is relative to its parent, so it is mapped to the sheet
            // first. isVisible() alone is not enough: it stays true for a button lying outside the
            // sheet's edge.
            const QRect inSheet(button->mapTo(sheet, QPoint(0, 0)), button->size());
            EXPECT_TRUE(sheet->rect().contains(inSheet))
                << "button at " << inSheet.x() << "," << inSheet.y() << " in " << sheet->width() << "x"
                << sheet->height();
        }
        // The field that has the keyboard is in view, not scrolled away under what the server said.
        if (auto* prompt = shown<InteractivePromptSheet>()) {
            QLineEdit* field = prompt->fields().first();
            // Scrolling to the field may come after the window is exposed, hence the wait. The
            // region is empty while the field is wholly scrolled away.
            ASSERT_TRUE(processEventsUntil([&] { return !field->visibleRegion().isEmpty(); }))
                << "the field is out of view";
            // Any clipped edge makes the region smaller: a field 24 high with 10 hidden gives 14
            // and fails.
            EXPECT_EQ(field->visibleRegion().boundingRect(), field->rect())
                << "the field is partly out of view";
            const QRect inSheet(field->mapTo(sheet, QPoint(0, 0)), field->size());
            EXPECT_TRUE(sheet->rect().contains(inSheet));
        }
    }
}

} // namespace
} // namespace tavik::test
