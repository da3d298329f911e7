// The Linux platform's bookmarks on real folders, and its folder panel.
#include "Common/TestSupport.h"

#include "Tavik/App/FolderGrants/FolderGrantPlatform.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QTimer>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace tavik;

TEST(FolderGrantPlatform, LinuxBookmarksAreFolderPaths)
{
    tavik::test::TempDir tmp;
    const QString folder = QString::fromStdString(tmp.file("my keys"));
    ASSERT_EQ(::mkdir(folder.toLocal8Bit().constData(), 0700), 0);
    FolderGrantPlatform& platform = FolderGrantPlatform::system();

    // The slash at the end must not survive the round trip: the resolved path is compared with
    // `folder`, which has none.
    const auto bookmark = platform.makeBookmark(folder + QStringLiteral("/"));
    ASSERT_TRUE(bookmark);
    const auto resolved = platform.resolveBookmark(*bookmark);
    ASSERT_TRUE(resolved);
    EXPECT_EQ(resolved->path, folder);
    EXPECT_FALSE(resolved->isStale);
    EXPECT_TRUE(platform.startAccess(folder));

    EXPECT_FALSE(platform.makeBookmark(QStringLiteral("relative/path")));
    EXPECT_FALSE(platform.resolveBookmark(QByteArray()));
    // A bookmark is built by hand here from the path's UTF-8 bytes; resolving looks at the disk,
    // so a well-formed path to nothing fails.
    EXPECT_FALSE(platform.resolveBookmark((folder + QStringLiteral("/missing")).toUtf8()));
    // Something that exists but is no folder is refused too, both on resolving and on starting
    // access.
    tavik::test::writeFile(tmp.file("file"), "x");
    EXPECT_FALSE(platform.resolveBookmark(QString::fromStdString(tmp.file("file")).toUtf8()));
    EXPECT_FALSE(platform.startAccess(QString::fromStdString(tmp.file("file"))));

    // On Linux an empty value still leaves the variable set, so presence decides, not content.
    qputenv("APP_SANDBOX_CONTAINER_ID", "");
    EXPECT_TRUE(platform.isSandboxed()) << "any value, even an empty one";
    qunsetenv("APP_SANDBOX_CONTAINER_ID");
    EXPECT_FALSE(platform.isSandboxed());
}

TEST(FolderGrantPlatform, PanelAsksForAFolderAndCancelGivesNone)
{
    tavik::test::TempDir tmp;
    const QString folder = QString::fromStdString(tmp.file("chosen"));
    ASSERT_EQ(::mkdir(folder.toLocal8Bit().constData(), 0755), 0);
    const FolderGrantPlatform::PanelRequest request{folder, QStringLiteral("폴더를 고르십시오."),
                                                    QStringLiteral("이 폴더 열기"), true};

    QString title;
    QString accept;
    bool showsHidden = false;
    // Call this before `chooseFolder`, which returns only once the panel is closed; the timer
    // fires in the panel's own event loop. `confirm` is copied because the inner lambda outlives
    // this call.
    auto answer = [&](bool confirm) {
        QTimer::singleShot(20, [&, confirm] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* panel = qobject_cast<QFileDialog*>(widget);
                if (!panel || !panel->isVisible())
                    continue;
                title = panel->windowTitle();
                accept = panel->labelText(QFileDialog::Accept);
                showsHidden = panel->filter().testFlag(QDir::Hidden);
                // `accept` is protected in `QFileDialog` but public in `QDialog`; being virtual,
                // it still runs the file dialog's version.
                if (confirm)
                    static_cast<QDialog*>(panel)->accept();
                else
                    panel->reject();
            }
        });
    };
    answer(true);
    // Nothing is selected by the test, so the answer is the folder the request opened with.
    EXPECT_EQ(FolderGrantPlatform::system().chooseFolder(request), folder);
    EXPECT_EQ(title, request.message);
    EXPECT_EQ(accept, request.confirmTitle);
    EXPECT_TRUE(showsHidden);
    answer(false);
    // A cancelled panel gives no value, although the request names a folder.
    EXPECT_EQ(FolderGrantPlatform::system().chooseFolder(request), std::nullopt);
}
