// The root layout: the risk frame, the sidebar handle, the banner, the palette layer, the workspace
// swap and the about request.
#include "App/DrawnGlyph.h"
#include "UI/MainWindowFixture.h"
#include "UI/ToolTipText.h"

#include "Tavik/App/AppNotifications.h"
#include "Tavik/App/TerminalMetrics.h"
#include "Tavik/App/Typography.h"
#include "Tavik/Transport/Transfers/TransferQueue.h"
#include "Tavik/UI/Console/LargeMonospacedText.h"
#include "Tavik/UI/Files/FileRow.h"
#include "Tavik/UI/Files/FileTreePane.h"
#include "Tavik/UI/Sites/SelectedSiteCard.h"
#include "Tavik/UI/Sites/SidebarListView.h"
#include "Tavik/UI/Sites/SidebarModel.h"
#include "Tavik/UI/Sites/SiteRow.h"
#include "Tavik/UI/Sites/SiteViewStyle.h"
#include "Tavik/UI/Sites/SitesSidebar.h"
#include "Tavik/UI/Terminal/KeyCatcher.h"
#include "Tavik/UI/Terminal/TerminalPane.h"
#include "Tavik/UI/Widgets/PlatformColors.h"
#include "Tavik/UI/Window/ClosedTransfersNotice.h"
#include "Tavik/UI/Window/CommandPalette.h"
#include "Tavik/UI/Window/DividerHandle.h"
#include "Tavik/UI/Window/EmptyWorkspace.h"
#include "Tavik/UI/Window/RootView.h"
#include "Tavik/UI/Window/SessionDot.h"
#include "Tavik/UI/Window/StatusBanner.h"
#include "Tavik/UI/Window/StatusBar.h"
#include "Tavik/UI/Window/WorkspaceView.h"

#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QFile>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGraphicsOpacityEffect>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QWheelEvent>

#include <optional>

using namespace tavik;
using namespace tavik::test;

namespace {

class RootViewTest : public MainWindowFixture {
protected:
    std::unique_ptr<RootView> makeRoot()
    {
        auto root = std::make_unique<RootView>(*state, [this](const QString& id) { opened.append(id); });
        show(*root, QSize(1280, 820));
        return root;
    }
    QStringList opened;
};

TEST_F(RootViewTest, FrameTellsTheActiveSessionsRisk)
{
    auto root = makeRoot();
    EXPECT_EQ(root->borderWidth(), 0);
    EXPECT_EQ(root->borderColour().alpha(), 0);

    struct Case {
        RiskLevel risk;
        SiteColor colour;
        double width;
        SiteColor shown;
    };
    const Case cases[] = {
        {RiskLevel::development, SiteColor::blue, 1.5, SiteColor::blue},
        {RiskLevel::staging, SiteColor::green, 1.5, SiteColor::green},
        {RiskLevel::production, SiteColor::blue, 3, SiteColor::red},
    };
    for (const Case& c : cases) {
        openSession(QStringLiteral("site-%1").arg(int(c.risk)), c.risk, c.colour);
        EXPECT_EQ(root->borderWidth(), c.width) << int(c.risk);
        EXPECT_EQ(root->borderColour(), color(c.shown)) << int(c.risk);
    }
    // Switching the active session changes both at once.
    state->sessions().activate(0);
    EXPECT_EQ(root->borderWidth(), 1.5);
    EXPECT_EQ(root->borderColour(), color(SiteColor::blue));
    // The frame is drawn inside the window's edge: a production session paints its corner-free edge red.
    state->sessions().activate(2);
    const QImage image = root->grab().toImage();
    const QColor edge = image.pixelColor(image.width() / 2, 1);
    EXPECT_GT(edge.red(), 150);
    EXPECT_LT(edge.green(), 120);
}

// A server marked production while connected looks it at once, everywhere its session shows.
TEST_F(RootViewTest, ARiskLevelSetWhileConnectedShowsAtOnce)
{
    auto root = makeRoot();
    auto session = openSession(QStringLiteral("web-01"), RiskLevel::development, SiteColor::blue);
    auto* bar = root->findChild<StatusBar*>();
    auto* terminal = root->findChild<TerminalPane*>();
    FileTreePane* remote = nullptr;
    for (auto* pane : root->findChildren<FileTreePane*>())
        if (pane->tree()->source() == FileTreeModel::Source::remote)
            remote = pane;
    auto* dot = root->findChild<SessionDot*>();
    ASSERT_TRUE(bar && terminal && remote && dot);
    ASSERT_TRUE(bar->riskTitle());
    EXPECT_EQ(bar->riskTitle()->text(), QStringLiteral("개발"));
    EXPECT_TRUE(terminal->riskTitle()->isHidden());
    EXPECT_TRUE(remote->riskLabel()->isHidden());

    Site site = *store->site(session->site().id);
    site.settings.risk = RiskLevel::production;
    ASSERT_FALSE(store->update(site).has_value());

    EXPECT_EQ(bar->riskTitle()->text(), QStringLiteral("운영"));
    EXPECT_NE(bar->backgroundColour(), PlatformColors::windowBackground());
    EXPECT_FALSE(terminal->riskTitle()->isHidden());
    EXPECT_EQ(terminal->riskTitle()->text(), QStringLiteral("운영"));
    EXPECT_FALSE(remote->riskLabel()->isHidden());
    EXPECT_EQ(remote->riskLabel()->text(), QStringLiteral("운영"));
    EXPECT_TRUE(shownToolTip(dot->toolTip()).startsWith(QStringLiteral("web-01 · 운영")))
        << dot->toolTip().toStdString();
    EXPECT_EQ(root->borderWidth(), 3);
    const QImage image = root->grab().toImage();
    const QColor edge = image.pixelColor(image.width() / 2, 1);
    EXPECT_GT(edge.red(), 150);
    EXPECT_LT(edge.green(), 120);
}

TEST_F(RootViewTest, WorkspaceFollowsTheActiveSession)
{
    auto root = makeRoot();
    EXPECT_TRUE(qobject_cast<EmptyWorkspace*>(root->workspace()));
    auto first = openSession(QStringLiteral("a"));
    auto* firstView = qobject_cast<WorkspaceView*>(root->workspace());
    ASSERT_TRUE(firstView);
    EXPECT_EQ(firstView->session(), first);
    auto second = openSession(QStringLiteral("b"));
    auto* secondView = qobject_cast<WorkspaceView*>(root->workspace());
    ASSERT_TRUE(secondView);
    EXPECT_EQ(secondView->session(), second);
    // The workspace takes the rest of the row after the sidebar, its line, the rail and its line.
    EXPECT_EQ(secondView->geometry().left(), 232 + 1 + RootView::railWidth + 1);
    state->sessions().close(second->id());
    state->sessions().close(first->id());
    EXPECT_TRUE(qobject_cast<EmptyWorkspace*>(root->workspace()));
}

TEST_F(RootViewTest, SidebarHandleDragsWithinItsBounds)
{
    struct Case {
        double start, translation, width;
    };
    for (const Case& c : {Case{232, 50, 282}, Case{232, -100, 180}, Case{232, 400, 460}, Case{300, -20, 280}})
        EXPECT_EQ(RootView::draggedSidebarWidth(c.start, c.translation), c.width) << c.translation;

    auto root = makeRoot();
    DividerHandle* handle = root->sidebarHandle();
    ASSERT_TRUE(handle->isVisible());
    const QPoint grab(4, 400);
    const QPointF origin = handle->mapToGlobal(QPointF(grab));
    const auto moveTo = [&](double dx) {
        const QPointF global = origin + QPointF(dx, 0);
        QMouseEvent move(QEvent::MouseMove, handle->mapFromGlobal(global), global, Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(handle, &move);
    };
    QTest::mousePress(handle, Qt::LeftButton, {}, grab);
    moveTo(8);
    EXPECT_EQ(state->sidebarWidth(), 232);
    moveTo(40);
    EXPECT_EQ(state->sidebarWidth(), 272);
    EXPECT_EQ(root->sidebar()->width(), 272);
    moveTo(-300);
    EXPECT_EQ(state->sidebarWidth(), 180);
    QTest::mouseRelease(handle, Qt::LeftButton, {}, grab);

    // Hiding the sidebar removes it and its handle together, after the short slide.
    state->setSidebarVisible(false);
    ASSERT_TRUE(processEventsUntil([&] { return !root->sidebar() || !root->sidebar()->isVisible(); }));
    EXPECT_FALSE(root->sidebarHandle()->isVisible());
    EXPECT_EQ(root->rail()->geometry().left(), 0);
}

// The sidebar never shows an empty list with nothing to say why: a tag that no site carries any
// more stays on screen as its checked chip, which clears it, and hiding and showing the sidebar
// starts its search and its tag afresh.
TEST_F(RootViewTest, TheSidebarNeverHidesEverySiteWithNothingToSayWhy)
{
    auto root = makeRoot();
    Site web = addSite(serverSite(QStringLiteral("web"), QStringLiteral("web.example")));
    addSite(serverSite(QStringLiteral("db"), QStringLiteral("db.example")));
    const auto sidebar = [&] { return qobject_cast<SitesSidebar*>(root->sidebar()); };
    const auto rowsAre = [&](int rows) {
        return processEventsUntil([&] { return sidebar() && sidebar()->model()->rowCount() == rows; });
    };
    const auto tagged = [&](const QStringList& tags) {
        web.tags = tags;
        ASSERT_FALSE(store->update(web).has_value());
        QApplication::processEvents();
    };
    ASSERT_TRUE(sidebar());
    ASSERT_TRUE(rowsAre(2));

    tagged({QStringLiteral("web")});
    ASSERT_EQ(sidebar()->tagChips().size(), 1);
    sidebar()->tagChips().first()->click();
    ASSERT_TRUE(rowsAre(1));
    // The last site with the tag loses it: no row is left, and the filter says so where it was set.
    tagged({});
    ASSERT_TRUE(rowsAre(0));
    ASSERT_EQ(sidebar()->tagChips().size(), 1);
    QToolButton* chip = sidebar()->tagChips().first();
    EXPECT_TRUE(chip->isVisible());
    EXPECT_TRUE(chip->isChecked());
    EXPECT_EQ(chip->property("tag").toString(), QStringLiteral("web"));
    chip->click();
    EXPECT_FALSE(sidebar()->selectedTag().has_value());
    EXPECT_TRUE(rowsAre(2));
    EXPECT_TRUE(processEventsUntil([&] { return sidebar()->tagChips().isEmpty(); }));

    // A search and a tag that together hide every site go when the sidebar is hidden.
    tagged({QStringLiteral("web")});
    QTest::keyClicks(sidebar()->searchField(), QStringLiteral("db"));
    ASSERT_EQ(sidebar()->tagChips().size(), 1);
    sidebar()->tagChips().first()->click();
    ASSERT_TRUE(rowsAre(0));
    state->setSidebarVisible(false);
    ASSERT_TRUE(processEventsUntil([&] { return !root->sidebar() || !root->sidebar()->isVisible(); }));
    state->setSidebarVisible(true);
    ASSERT_TRUE(processEventsUntil(
        [&] { return sidebar() && sidebar()->isVisible() && sidebar()->geometry().left() == 0; }));
    EXPECT_TRUE(sidebar()->query().isEmpty());
    EXPECT_TRUE(sidebar()->searchField()->text().isEmpty());
    EXPECT_FALSE(sidebar()->selectedTag().has_value());
    EXPECT_TRUE(rowsAre(2));
    ASSERT_EQ(sidebar()->tagChips().size(), 1);
    EXPECT_FALSE(sidebar()->tagChips().first()->isChecked());
}

TEST_F(RootViewTest, TheRailEndsAboveTheStatusBarAndScrollsToEveryDot)
{
    auto root = std::make_unique<RootView>(*state, [](const QString&) {});
    show(*root, QSize(900, 400));
    for (int i = 0; i < 20; ++i)
        state->sessions().open(addSite(serverSite(QStringLiteral("n%1").arg(i))), {}, true, false);
    QWidget* rail = root->rail();
    EXPECT_LE(rail->geometry().bottom(), root->statusBar()->geometry().top() - 1);

    // A dot counts as shown when it lies wholly inside the rail's visible part.
    const auto shown = [&](const std::shared_ptr<Session>& session) {
        QWidget* dot = nullptr;
        for (auto* candidate : rail->findChildren<SessionDot*>())
            if (candidate->session() == session)
                dot = candidate;
        if (!dot || !dot->isVisible())
            return false;
        const QRect inRail(dot->mapTo(rail, QPoint(0, 0)), dot->size());
        return rail->rect().contains(inRail) && rail->visibleRegion().contains(inRail);
    };
    const auto& sessions = state->sessions().sessions();
    // Twenty dots need 590 points; the rail has less. Opening made the last one active and shown.
    EXPECT_TRUE(shown(sessions.last()));
    EXPECT_FALSE(shown(sessions.first()));

    // The wheel brings the first dot back, then the last again. A wheel event sent by hand does not
    // travel up to the parents as the user's does: hand it to the viewport that the user's reaches.
    const auto wheel = [&](int steps) {
        const QPoint at(rail->width() / 2, rail->height() / 2);
        QWidget* viewport = rail->childAt(at);
        while (viewport && !qobject_cast<QAbstractScrollArea*>(viewport->parentWidget()))
            viewport = viewport->parentWidget();
        ASSERT_TRUE(viewport);
        for (int i = 0; i < std::abs(steps); ++i) {
            const QPoint local = viewport->mapFrom(rail, at);
            QWheelEvent event(local, viewport->mapToGlobal(local), QPoint(),
                              QPoint(0, steps > 0 ? 120 : -120), Qt::NoButton, Qt::NoModifier,
                              Qt::NoScrollPhase, false);
            QApplication::sendEvent(viewport, &event);
        }
    };
    wheel(30);
    EXPECT_TRUE(shown(sessions.first()));
    EXPECT_FALSE(shown(sessions.last()));
    wheel(-30);
    EXPECT_TRUE(shown(sessions.last()));

    // Activating a dot out of view scrolls it into view.
    wheel(-30);
    state->sessions().activate(0);
    EXPECT_TRUE(shown(sessions.first()));
}

TEST_F(RootViewTest, BannerShowsTheStatesTextVerbatim)
{
    auto root = makeRoot();
    EXPECT_FALSE(root->banner()->isVisible());
    state->showBanner(QStringLiteral("<b>web-01</b>"));
    ASSERT_TRUE(root->banner()->isVisible());
    EXPECT_EQ(root->banner()->text(), QStringLiteral("<b>web-01</b>"));
    EXPECT_EQ(root->banner()->textFormat(), Qt::PlainText);
    EXPECT_TRUE(root->banner()->testAttribute(Qt::WA_TransparentForMouseEvents));
    ASSERT_TRUE(processEventsUntil([&] { return !root->banner()->isVisible(); }));
    EXPECT_FALSE(state->transitionBanner());
}

TEST_F(RootViewTest, WhatAClosedSessionLeftStaysUntilDismissed)
{
    // The closed tab can no longer show its transfers' end: the window keeps the word, above the
    // status bar and inside the window, until the user has read it.
    auto root = makeRoot();
    auto session = openSession(QStringLiteral("<b>web-01</b>"));
    auto& transport = *transports.last();
    transport.setHeld(true);
    session->transfers()->enqueue(TransferItem::make(TransferDirection::upload, QStringLiteral("/l/a.txt"),
                                                     QStringLiteral("/srv/a.txt"), false));
    ASSERT_TRUE(processEventsUntil([&] { return transport.heldCount() == 1; }));
    ClosedTransfersNotice* notice = root->closedTransfersNotice();
    EXPECT_FALSE(notice->isVisible());
    state->sessions().close(session->id());
    transport.releaseHeld();
    ASSERT_TRUE(processEventsUntil([&] { return notice->isVisible(); }));
    EXPECT_EQ(notice->text(), QStringLiteral("전송 1건을 마치지 않고 닫았다 · <b>web-01</b>"));
    const auto* label = notice->findChild<QLabel*>();
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_TRUE(root->rect().contains(notice->geometry()));
    EXPECT_LE(notice->geometry().bottom(), root->height() - RootView::statusBarHeight);

    settle(bannerLifetime * 2);
    EXPECT_TRUE(notice->isVisible()) << "not a banner that fades";
    auto* dismiss = notice->findChild<QPushButton*>(QStringLiteral("dismissClosedTransfers"));
    ASSERT_NE(dismiss, nullptr);
    dismiss->click();
    EXPECT_FALSE(notice->isVisible());
    EXPECT_TRUE(state->closedTransfersNotice().isEmpty());
}

// The notice comes up by itself when a closed session's transfers end: it takes no key from the
// terminal the user is typing into.
TEST_F(RootViewTest, AClosedSessionsNoticeTakesNoKeyFromTheTerminal)
{
    auto root = makeRoot();
    root->activateWindow();
    auto typedInto = openSession(QStringLiteral("db-01"));
    auto closing = openSession(QStringLiteral("web-01"));
    auto& transport = *transports.last();
    transport.setHeld(true);
    closing->transfers()->enqueue(TransferItem::make(TransferDirection::upload, QStringLiteral("/l/a.txt"),
                                                     QStringLiteral("/srv/a.txt"), false));
    ASSERT_TRUE(processEventsUntil([&] { return transport.heldCount() == 1; }));
    state->sessions().close(closing->id());
    ASSERT_EQ(state->sessions().active(), typedInto);
    const auto inTheTerminal = [] {
        return qobject_cast<KeyCatcher*>(QApplication::focusWidget()) != nullptr;
    };
    ASSERT_TRUE(processEventsUntil(inTheTerminal)) << "the terminal never had the keyboard";
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("ls -"));
    transport.releaseHeld();
    ASSERT_TRUE(processEventsUntil([&] { return root->closedTransfersNotice()->isVisible(); }));
    settle(std::chrono::milliseconds(50));
    EXPECT_TRUE(inTheTerminal());
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("la"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(shellOf(typedInto)->written(), QByteArrayLiteral("ls -la\r"));
    EXPECT_FALSE(state->closedTransfersNotice().isEmpty());
}

// A thousand closed sessions' words: the notice scrolls inside the window, its button in view.
TEST_F(RootViewTest, AThousandClosedTransfersScrollInsideTheWindow)
{
    auto root = makeRoot();
    auto session = openSession();
    for (int i = 0; i < 1000; ++i)
        state->sessions().onTransfersNotSent(session, 1);
    ClosedTransfersNotice* notice = root->closedTransfersNotice();
    ASSERT_TRUE(processEventsUntil([&] { return notice->isVisible(); }));
    EXPECT_EQ(state->closedTransfersNotice().size(), 1000);
    EXPECT_TRUE(root->rect().contains(notice->geometry()))
        << notice->geometry().y() << "+" << notice->height();
    EXPECT_LE(notice->geometry().bottom(), root->height() - RootView::statusBarHeight);
    auto* dismiss = notice->findChild<QPushButton*>(QStringLiteral("dismissClosedTransfers"));
    ASSERT_NE(dismiss, nullptr);
    EXPECT_TRUE(dismiss->isVisible());
    EXPECT_TRUE(root->rect().contains(QRect(dismiss->mapTo(root.get(), QPoint(0, 0)), dismiss->size())));
}

// While it lives, the window's font is the one Korean desktops choose: NanumGothic, of the old
// national character set, which draws the backslash as the won sign. Fonts resolved before and
// during its life are let go at both ends, so no other test draws with what this one chose.
class KoreanWindowFont {
public:
    KoreanWindowFont() : m_family(QFontDatabase::systemFont(QFontDatabase::GeneralFont).family())
    {
        QFont::insertSubstitution(m_family, QStringLiteral("NanumGothic"));
        forgetResolvedFonts();
    }
    ~KoreanWindowFont()
    {
        QFont::removeSubstitutions(m_family);
        forgetResolvedFonts();
    }
    KoreanWindowFont(const KoreanWindowFont&) = delete;
    KoreanWindowFont& operator=(const KoreanWindowFont&) = delete;

private:
    // A change of the installed fonts is what makes Qt resolve every font afresh.
    static void forgetResolvedFonts()
    {
        QFile file(QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const int added = QFontDatabase::addApplicationFontFromData(file.readAll());
        ASSERT_GE(added, 0);
        QFontDatabase::removeApplicationFont(added);
    }

    QString m_family;
};

// The glyphs `font` draws for `text`, as an image.
QImage drawn(const QString& text, QFont font)
{
    font.setPixelSize(40);
    QImage image(120, 120, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(image.rect(), Qt::AlignCenter, text);
    return image;
}

// A name shown escaped in the banner reads as in its row, with a backslash, even where the window's
// font draws the backslash as the won sign.
TEST_F(RootViewTest, ABannerShowsAnEscapedNameWithItsBackslash)
{
    const QString won = QStringLiteral("\u20A9");
    const KoreanWindowFont korean;
    const QFont system = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    ASSERT_TRUE(drawn("\\", system) == drawn(won, system)) << "the window's font draws a backslash here";

    auto root = makeRoot();
    state->showBanner(QStringLiteral("\\xEC\\x80\\x80.txt 받았다"));
    ASSERT_TRUE(root->banner()->isVisible());
    ASSERT_TRUE(root->banner()->text().startsWith("\\xEC"));
    EXPECT_TRUE(drawn("\\", root->banner()->font()) != drawn(won, root->banner()->font()))
        << "the banner draws the backslash as the won sign";
}

// Within a Korean sentence a backslash takes the font of the Hangul before it, which for the
// installed fonts (and for a window font of the old Korean character set) draws the won sign: the
// banner after downloading a CP949 folder read "…받지 않았다: ₩xEC\x80\x80.txt". Every backslash
// of the banner, and of every other font the window draws text in, is drawn as one alone is.
TEST_F(RootViewTest, EveryBackslashOfAKoreanSentenceIsDrawnAsABackslash)
{
    const QString sentence = QStringLiteral("로컬 이름이 겹쳐 1개는 받지 않았다: \\xEC\\x80\\x80.txt");
    for (const bool koreanWindowFont : {false, true}) {
        SCOPED_TRACE(koreanWindowFont ? "NanumGothic as the window's font" : "the installed fonts");
        std::optional<KoreanWindowFont> korean;
        if (koreanWindowFont)
            korean.emplace();
        ASSERT_FALSE(
            backslashesDrawnAsWonSign(QFontDatabase::systemFont(QFontDatabase::GeneralFont)).isEmpty())
            << "the system font itself draws a won sign here";

        auto root = makeRoot();
        state->showBanner(sentence);
        ASSERT_EQ(root->banner()->text(), sentence);
        const QFont banner = root->banner()->font();
        const DrawnGlyph alone = drawnGlyph(QStringLiteral("\\"), 0, banner);
        for (qsizetype at = sentence.indexOf(u'\\'); at >= 0; at = sentence.indexOf(u'\\', at + 1)) {
            const DrawnGlyph drawn = drawnGlyph(sentence, at, banner);
            EXPECT_TRUE(drawn.glyph == alone.glyph)
                << "the backslash at " << at << " is drawn by " << drawn.family.toStdString();
            EXPECT_FALSE(drawn.glyph == drawn.wonSign) << at;
        }

        LargeMonospacedText output(sentence, 12);
        const struct {
            const char* what;
            QFont font;
        } texts[] = {
            {"a sheet's text", Typography::shared().font(13)},
            {"a file row's name", FileRow::nameFont(1)},
            {"a file row's size", FileRow::sizeFont(1)},
            {"a host in the sidebar", SiteViewStyle::font(11, QFont::Normal, true)},
            {"a site in the sidebar", SiteViewStyle::font(13, QFont::DemiBold)},
            {"the terminal", TerminalMetrics::font(false)},
            {"the terminal in bold", TerminalMetrics::font(true)},
            {"a recorded output", output.font()},
            {"the text of the day", EmptyWorkspace::wordFont()},
        };
        for (const auto& text : texts)
            EXPECT_EQ(backslashesDrawnAsWonSign(text.font), QStringList()) << text.what;
    }
}

// A sentence too wide for the window stays inside it and can be read: it wraps at its spaces, and a
// long path or list of names in it is shortened in the middle, so its first words and its last
// show. A sentence that only needs wrapping keeps every word.
TEST_F(RootViewTest, ALongBannerSentenceFitsTheWindowAndKeepsItsStartAndEnd)
{
    bannerLifetime = std::chrono::minutes(1);
    makeState();
    QString path = QStringLiteral("/home/ops/");
    while (path.size() < 250 - 11)
        path += QLatin1Char('A');
    path += QStringLiteral("/report.txt");
    ASSERT_EQ(path.toUtf8().size(), 250);
    QStringList names{QStringLiteral("../escape.txt")};
    for (int i = 0; i < 80; ++i)
        names.append(QStringLiteral("folder-%1/name-%1.txt").arg(i));
    names << QStringLiteral("a/b.txt") << QStringLiteral("/abs.txt");
    const QString prose =
        QStringLiteral("서버의 파일명 인코딩으로 나타낼 수 없는 글자가 든 경로는 터미널에 넣지 않는다");
    struct Case {
        const char* name;
        QString sentence;
        QString start;
        QString end;
        bool shortened;
    };
    const Case cases[] = {
        {"a 250-byte path", QStringLiteral("로컬 경로가 너무 길어 내려받지 않습니다: ") + path,
         QStringLiteral("로컬 경로가 너무 길어 내려받지 않습니다: /home/ops/"), QStringLiteral("/report.txt"),
         true},
        {"a path inside a longer sentence",
         QStringLiteral("전송하지 못했다 · web-01 · 로컬 경로가 너무 길어 내려받지 않습니다: ") + path,
         QStringLiteral("전송하지 못했다 · web-01 · 로컬 경로가"), QStringLiteral("/report.txt"), true},
        {"a long list of names",
         QStringLiteral("이름에 쓸 수 없는 글자가 든 항목은 건너뛰었습니다: ") +
             names.join(QStringLiteral(", ")),
         QStringLiteral("이름에 쓸 수 없는 글자가 든 항목은 건너뛰었습니다: ../escape.txt"),
         QStringLiteral("a/b.txt, /abs.txt"), true},
        {"a long sentence", prose, QStringLiteral("서버의 파일명 인코딩으로"), QStringLiteral("넣지 않는다"),
         false},
    };
    auto root = makeRoot();
    for (const int width : {1280, 720}) {
        root->resize(width, 820);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(width));
            state->showBanner(c.sentence);
            QApplication::processEvents();
            const QLabel* banner = root->banner();
            ASSERT_TRUE(banner->isVisible());
            EXPECT_TRUE(root->rect().contains(banner->geometry()))
                << "drawn past the window's edges: " << banner->geometry().width() << " wide";
            const QStringList lines = banner->text().split(QLatin1Char('\n'));
            EXPECT_LE(lines.size(), StatusBanner::maxLines);
            const QFontMetrics metrics(banner->font());
            for (const QString& line : lines)
                EXPECT_LE(metrics.horizontalAdvance(line), banner->contentsRect().width())
                    << line.toStdString();
            // A line ends at a space or, in a path, anywhere: compared without spaces.
            const auto compact = [](QString text) { return text.remove(QLatin1Char(' ')); };
            const QString shown = lines.join(QLatin1Char(' '));
            EXPECT_TRUE(compact(shown).startsWith(compact(c.start))) << shown.toStdString();
            EXPECT_TRUE(compact(shown).endsWith(compact(c.end))) << shown.toStdString();
            if (c.shortened)
                EXPECT_TRUE(shown.contains(QStringLiteral("…")));
            else
                EXPECT_EQ(shown, c.sentence) << "every word of a sentence that fits when wrapped";
        }
    }
}

TEST_F(RootViewTest, TheBannerFadesInAndOut)
{
    const auto opacity = [](const RootView& root) {
        return static_cast<QGraphicsOpacityEffect*>(root.banner()->graphicsEffect())->opacity();
    };
    {
        // A banner that clears itself soon: at the moment its text goes it is still shown, fading out.
        auto root = makeRoot();
        std::optional<bool> fadingOutWhenCleared;
        QObject::connect(state.get(), &AppState::transitionBannerChanged, root.get(), [&] {
            if (!state->transitionBanner())
                fadingOutWhenCleared = root->banner()->isVisible() &&
                                       root->bannerFade()->state() == QAbstractAnimation::Running &&
                                       root->bannerFade()->endValue().toDouble() == 0;
        });
        state->showBanner(QStringLiteral("web-01"));
        EXPECT_TRUE(root->banner()->isVisible());
        EXPECT_EQ(root->bannerFade()->state(), QAbstractAnimation::Running);
        EXPECT_EQ(root->bannerFade()->endValue().toDouble(), 1);
        ASSERT_TRUE(processEventsUntil([&] { return fadingOutWhenCleared.has_value(); }));
        EXPECT_TRUE(*fadingOutWhenCleared);
        ASSERT_TRUE(processEventsUntil([&] { return !root->banner()->isVisible(); }));
        EXPECT_EQ(opacity(*root), 0);
    }
    // A banner that stays: it fades in to full opacity.
    bannerLifetime = std::chrono::minutes(1);
    makeState();
    auto root = makeRoot();
    state->showBanner(QStringLiteral("web-02"));
    EXPECT_EQ(root->bannerFade()->state(), QAbstractAnimation::Running);
    ASSERT_TRUE(
        processEventsUntil([&] { return root->bannerFade()->state() == QAbstractAnimation::Stopped; }));
    EXPECT_TRUE(root->banner()->isVisible());
    EXPECT_EQ(opacity(*root), 1);
}

TEST_F(RootViewTest, ClickOnTheDimmingClosesThePaletteOnly)
{
    auto root = makeRoot();
    EXPECT_FALSE(root->palette());
    state->setPaletteVisible(true);
    ASSERT_TRUE(root->palette());
    ASSERT_TRUE(root->dimming());
    EXPECT_EQ(root->dimming()->geometry(), root->rect());
    // 60 points above the centre.
    EXPECT_NEAR(root->palette()->geometry().center().y(), (820 - 120) / 2, 1);
    const int sidebarWidth = int(state->sidebarWidth());
    QTest::mouseClick(root->dimming(), Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_FALSE(state->isPaletteVisible());
    EXPECT_FALSE(root->palette());
    EXPECT_EQ(int(state->sidebarWidth()), sidebarWidth);
    EXPECT_FALSE(state->selectedSiteID());
}

// A site opened from the palette becomes the sidebar's selection, as one chosen on the rail does:
// its row is the selected one and the card shows it, whether the site had a session or not.
TEST_F(RootViewTest, OpeningASiteFromThePaletteSelectsItInTheSidebar)
{
    Site console = serverSite(QStringLiteral("새 콘솔"));
    console.kind = SiteKind::serial;
    console = addSite(console);
    const Site box = addSite(serverSite(QStringLiteral("pw-box"), QStringLiteral("pw.example")));
    const Site web = addSite(serverSite(QStringLiteral("web-01"), QStringLiteral("web.example")));
    auto root = makeRoot();
    auto* sidebar = root->findChild<SitesSidebar*>();
    ASSERT_TRUE(sidebar);
    const auto selectedRows = [&] {
        QStringList names;
        for (int row = 0; row < sidebar->model()->rowCount(); ++row)
            if (const auto site = sidebar->model()->siteRow(row); site && site->isSelected())
                names << site->site().name;
        return names;
    };
    QTest::mouseClick(sidebar->list()->viewport(), Qt::LeftButton, {},
                      sidebar->list()->nameRect(sidebar->model()->rowOf(console.id)).center());
    ASSERT_EQ(selectedRows(), QStringList{console.name});

    // New sessions, then one that is already open.
    for (const Site& site : {box, web, box}) {
        SCOPED_TRACE(site.name.toStdString());
        state->setPaletteVisible(true);
        ASSERT_TRUE(root->palette());
        QTest::keyClicks(root->palette()->field(), site.name);
        QTest::keyClick(root->palette()->field(), Qt::Key_Return);
        ASSERT_FALSE(state->isPaletteVisible());
        ASSERT_TRUE(processEventsUntil([&] {
            const auto active = state->sessions().active();
            return active && active->site().id == site.id && active->state().isConnected();
        }));
        EXPECT_EQ(state->selectedSiteID(), site.id);
        EXPECT_EQ(selectedRows(), QStringList{site.name});
        ASSERT_TRUE(sidebar->card());
        EXPECT_TRUE(sidebar->card()->isVisible());
        EXPECT_EQ(sidebar->card()->site().id, site.id);
        EXPECT_EQ(sidebar->card()->settingsButton()->text(), QStringLiteral("설정…"));
    }
}

// Escape (or any other close) gives the keyboard back to the widget that held it before.
TEST_F(RootViewTest, ClosingThePaletteGivesTheKeyboardBack)
{
    auto root = makeRoot();
    root->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(root.get()));
    auto* search = root->sidebar()->findChild<QLineEdit*>();
    auto* list = root->sidebar()->findChild<QAbstractItemView*>();
    ASSERT_TRUE(search && list);
    for (QWidget* before : {static_cast<QWidget*>(list), static_cast<QWidget*>(search)}) {
        before->setFocus();
        ASSERT_TRUE(processEventsUntil([&] { return before->hasFocus(); }));
        state->setPaletteVisible(true);
        ASSERT_TRUE(root->palette());
        ASSERT_TRUE(processEventsUntil([&] { return root->palette()->field()->hasFocus(); }));
        QTest::keyClick(root->palette()->field(), Qt::Key_Escape);
        EXPECT_FALSE(state->isPaletteVisible());
        QApplication::processEvents();
        EXPECT_TRUE(before->hasFocus()) << before->metaObject()->className();
    }
}

TEST_F(RootViewTest, AboutNotificationOpensTheAboutWindow)
{
    auto root = makeRoot();
    AppNotifications::shared().post(QStringLiteral("somethingElse"));
    EXPECT_TRUE(opened.isEmpty());
    AppNotifications::shared().post(QString::fromLatin1(AppNotifications::shotAbout));
    AppNotifications::shared().post(QString::fromLatin1(AppNotifications::shotAbout));
    EXPECT_EQ(opened, (QStringList{QStringLiteral("about"), QStringLiteral("about")}));
}

} // namespace
