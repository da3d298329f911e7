/*
 * Compares what the about panel shows and opens with the values behind it: the bundle info map,
 * the build number and the support link. The version text is first checked on hand-made maps, then
 * on the running build, where git counts the commit again as an independent source. The link test
 * takes over the desktop's URL handlers, so an opened address lands in a list instead of a browser
 * or mail program. The application object and those handlers are shared by the whole process, so a
 * test that changes them has to put them back.
 */
#include "Tavik/UI/Extras/AboutView.h"
#include "Tavik/App/Extras/SupportLink.h"
#include "Tavik/UI/Extras/BuildNumber.h"
#include "Tavik/UI/Extras/LinkLabel.h"
#include "Tavik/UI/Extras/SupportButton.h"
#include "Tavik/UI/Extras/SupportHeart.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QProcess>
#include <QTest>

#include <optional>

using namespace tavik;

namespace {

TEST(AboutViewTest, VersionLineFallsBackPerEntry)
{
    struct Row {
        QVariantMap info;
        const char* line;
    };
    // Version and build number fall back separately, to 1.0.0 and 1. An entry that is not a string
    // counts as missing even though a QVariant could convert it: the integer 3 gives 1.0.0 while
    // the "9" beside it is kept, and the integer 12 gives build 1 while "5.0" stays.
    const Row rows[] = {
        {{}, "버전 1.0.0 (1)"},
        {{{"CFBundleShortVersionString", "2.4"}}, "버전 2.4 (1)"},
        {{{"CFBundleShortVersionString", "2.4.1"}, {"CFBundleVersion", "57"}}, "버전 2.4.1 (57)"},
        {{{"CFBundleShortVersionString", 3}, {"CFBundleVersion", "9"}}, "버전 1.0.0 (9)"},
        {{{"CFBundleShortVersionString", "5.0"}, {"CFBundleVersion", 12}}, "버전 5.0 (1)"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(AboutView::version(row.info), QString::fromUtf8(row.line));
    }
}

// The count of the commit the build was made from, as git tells it; none when git cannot.
std::optional<QString> commitCount(const QString& commit)
{
    QProcess git;
    // The -C argument makes git work in the source tree, whatever directory the test was started
    // from.
    git.start(QStringLiteral("git"), {QStringLiteral("-C"), QStringLiteral(TAVIK_SOURCE_DIR),
                                      QStringLiteral("rev-list"), QStringLiteral("--count"), commit});
    // A git that is not installed also ends here, because waitForFinished returns false for a
    // process that never started, just as it does after the 60 seconds.
    if (!git.waitForFinished(60000) || git.exitStatus() != QProcess::NormalExit || git.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(git.readAllStandardOutput()).trimmed();
}

TEST(AboutViewTest, TheVersionLineEndsInThisBuildsNumber)
{
    // The count of the commit the build was made from; else what the build was given, or "1".
    QString number = BuildNumber::text().isEmpty() ? QStringLiteral("1") : BuildNumber::text();
    // An empty commit means the build recorded none, so the fallback chosen above remains the
    // expected number.
    if (!BuildNumber::commit().isEmpty()) {
        const auto counted = commitCount(BuildNumber::commit());
        // Without git's answer there is nothing to compare with, so the test is skipped rather
        // than failed.
        if (!counted)
            GTEST_SKIP() << "git cannot count the commit this build was made from";
        number = *counted;
    }
    const QString line = AboutView::version(AboutView::bundleInfo());
    // The space and both parentheses belong to the match: with 57 expected, a line ending in
    // "(157)" must not pass.
    EXPECT_TRUE(line.endsWith(QStringLiteral(" (") + number + QLatin1Char(')'))) << line.toStdString();

    // A number set on the application itself comes first.
    qApp->setProperty(AboutView::buildNumberKey, QStringLiteral("4711"));
    EXPECT_TRUE(AboutView::version(AboutView::bundleInfo()).endsWith(QStringLiteral(" (4711)")));
    // Setting an invalid QVariant removes a dynamic property. Left in place, 4711 would appear in
    // the version line of later tests in this process.
    qApp->setProperty(AboutView::buildNumberKey, QVariant());
}

TEST(AboutViewTest, PanelShowsItsPiecesAsPlainTextAndKeepsItsSize)
{
    AboutView view;
    view.adjustSize();
    QStringList texts;
    for (const QLabel* label : view.findChildren<QLabel*>()) {
        if (!label->text().isEmpty()) {
            texts << label->text();
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
        }
    }
    for (const char* expected : {"Tavik", "SFTP · 터미널 · 원격 제어를 한 창에서", "홈페이지", "문의"}) {
        EXPECT_TRUE(texts.contains(QString::fromUtf8(expected))) << expected;
    }
    EXPECT_TRUE(texts.contains(AboutView::version(AboutView::bundleInfo())));
    const auto buttons = view.findChildren<SupportButton*>();
    // An assertion rather than an expectation, because front() below must not run on an empty
    // list.
    ASSERT_EQ(buttons.size(), 1);
    EXPECT_EQ(buttons.front()->title(), SupportLink::label());
    EXPECT_EQ(buttons.front()->toolTip(), SupportLink::tooltip());
    EXPECT_EQ(buttons.front()->destination(), SupportLink::url());
    QStringList schemes;
    for (const LinkLabel* link : view.findChildren<LinkLabel*>()) {
        schemes << link->url().scheme();
    }
    EXPECT_TRUE(schemes.contains("mailto"));
    EXPECT_TRUE(schemes.contains("https"));
    // A fixed size: the layout decides it, the user cannot change it.
    const QSize size = view.size();
    // Equal minimum and maximum sizes are what keep a window from being resized, so both are
    // compared with the size the layout chose in adjustSize.
    EXPECT_EQ(view.minimumSize(), size);
    EXPECT_EQ(view.maximumSize(), size);
    EXPECT_GT(size.width(), 96 + 80);
}

TEST(AboutViewTest, SupportButtonTakesGivenTextsButKeepsTheAddress)
{
    // Title and tooltip come from the caller, while the address is no argument at all, so a button
    // with other texts still leads to the same place.
    SupportButton button(QStringLiteral("도와주기"), QStringLiteral("고맙습니다"));
    EXPECT_EQ(button.title(), QStringLiteral("도와주기"));
    EXPECT_EQ(button.toolTip(), QStringLiteral("고맙습니다"));
    EXPECT_EQ(button.destination(), SupportLink::url());
    EXPECT_EQ(button.link()->textFormat(), Qt::PlainText);
}

// Catches what would go to the browser or the mail program.
class OpenedAddresses : public QObject {
    Q_OBJECT
public:
    OpenedAddresses()
    {
        // setUrlHandler calls its receiver by method name, which is why this class needs Q_OBJECT
        // and why open has to be a slot spelled exactly so.
        for (const char* scheme : {"https", "http", "mailto"})
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "open");
    }
    ~OpenedAddresses() override
    {
        for (const char* scheme : {"https", "http", "mailto"})
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    }
    // Hands over the list and leaves it empty, so each check sees just what was opened since the
    // one before. A click that opened its address twice would show up as two entries.
    QList<QUrl> taken() { return std::exchange(urls, {}); }

public slots:
    void open(const QUrl& url) { urls.append(url); }

private:
    QList<QUrl> urls;
};

// The panel's links and the support button open their address from a click anywhere on them, the
// heart included, and from the keyboard: each is a stop of the Tab chain that Space or Return opens,
// and shows that it holds the keyboard.
TEST(AboutViewTest, LinksOpenFromThePointerAndTheKeyboard)
{
    OpenedAddresses opened;
    AboutView view;
    view.show();
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    const auto buttons = view.findChildren<SupportButton*>();
    ASSERT_EQ(buttons.size(), 1);
    SupportButton* support = buttons.front();

    QTest::mouseClick(support->heart(), Qt::LeftButton, {}, support->heart()->rect().center());
    EXPECT_EQ(opened.taken(), QList<QUrl>{SupportLink::url()}) << "a click on the heart";
    QTest::mouseClick(support->link(), Qt::LeftButton, {}, support->link()->rect().center());
    EXPECT_EQ(opened.taken(), QList<QUrl>{SupportLink::url()}) << "a click on the label";

    // Every link, and the support button once, in the Tab chain.
    QList<QUrl> reached;
    QWidget* first = nullptr;
    // Walks the Tab chain until the focus is gone or returns to the first stop; the limit of 12
    // ends the loop if neither happens.
    for (int step = 0; step < 12; ++step) {
        QTest::keyClick(&view, Qt::Key_Tab);
        QWidget* focus = QApplication::focusWidget();
        if (!focus || focus == first)
            break;
        if (!first)
            first = focus;
        auto* link = qobject_cast<LinkLabel*>(focus);
        if (!link)
            continue;
        SCOPED_TRACE(link->url().toString().toStdString());
        const QImage focused = link->grab().toImage();
        // Return and the keypad's Enter are different keys in Qt, so both are tried.
        for (const Qt::Key key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter}) {
            QTest::keyClick(link, key);
            EXPECT_EQ(opened.taken(), QList<QUrl>{link->url()}) << key;
        }
        reached.append(link->url());
        link->clearFocus();
        EXPECT_NE(link->grab().toImage(), focused) << "nothing shows that it holds the keyboard";
        // The focus was dropped for the comparison picture. It has to come back before the next
        // Tab, which continues from the focused widget.
        link->setFocus(Qt::TabFocusReason);
    }
    QList<QUrl> links;
    for (const LinkLabel* link : view.findChildren<LinkLabel*>())
        links.append(link->url());
    // Tab order and child order may differ, so both lists are sorted. Duplicates are kept, so a
    // link reached twice fails just like one never reached.
    std::sort(reached.begin(), reached.end());
    std::sort(links.begin(), links.end());
    EXPECT_EQ(reached, links);
    EXPECT_TRUE(reached.contains(SupportLink::url()));
}

} // namespace

#include "AboutViewTest.moc"
