/*
 * Fills the main window by hand, without a QLayout. The constructor makes the lasting children;
 * afterwards signals of the state, the sessions and the typography run the refresh functions,
 * which read the state afresh, make or drop widgets where needed and leave placing and stacking to
 * relayout(). The sidebar, the workspace and the palette come and go, so their pointers change at
 * run time. m_reveal, from 0 to 1, links the sidebar's slide to the layout. Drags and palette
 * clicks are written to the state and come back as signals.
 */
#include "Tavik/UI/Window/RootView.h"

#include "Tavik/App/AppNotifications.h"
#include "Tavik/App/AppState.h"
#include "Tavik/App/Typography.h"
#include "Tavik/Sessions/Session.h"
#include "Tavik/Sessions/SessionManager.h"
#include "Tavik/UI/Sheets/SheetPresenter.h"
#include "Tavik/UI/Widgets/PlatformColors.h"
#include "Tavik/UI/Window/ClosedTransfersNotice.h"
#include "Tavik/UI/Window/CommandPalette.h"
#include "Tavik/UI/Window/DividerHandle.h"
#include "Tavik/UI/Window/EmptyWorkspace.h"
#include "Tavik/UI/Window/NeighbourViews.h"
#include "Tavik/UI/Window/SessionRail.h"
#include "Tavik/UI/Window/StatusBanner.h"
#include "Tavik/UI/Window/StatusBar.h"
#include "Tavik/UI/Window/WorkspaceView.h"

#include <QGraphicsOpacityEffect>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <utility>

namespace tavik {

namespace {

// The coloured frame round the window; clicks pass through it.
class WindowFrame : public QWidget {
public:
    explicit WindowFrame(QWidget* parent) : QWidget(parent)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
    }
    void set(double width, const QColor& colour)
    {
        m_width = width;
        m_colour = colour;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        // borderWidth() gives 0 without an active session, and a QPen of width 0 would still draw
        // a hairline, so nothing is stroked at all.
        if (m_width <= 0)
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Stroked inside the bounds: the path runs half a line width in from the edge.
        const double inset = m_width / 2;
        const QRectF box = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
        // The path's radius shrinks with the inset so that the stroke's outer edge keeps the full
        // corner radius: a width of 3 gives an inset of 1.5 and a path radius of 8.5, and 8.5 +
        // 1.5 is 10 again.
        const double radius = std::max(0.0, RootView::frameCornerRadius - inset);
        painter.setPen(QPen(m_colour, m_width));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(box, radius, radius);
    }

private:
    double m_width = 0;
    QColor m_colour;
};

// The black veil under the palette: a click on it closes the palette and reaches nothing beneath.
class PaletteDimming : public QWidget {
public:
    PaletteDimming(QWidget* parent, std::function<void()> onClick)
        : QWidget(parent), m_onClick(std::move(onClick))
    {
        setAttribute(Qt::WA_NoSystemBackground);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), QColor(0, 0, 0, int(0.18 * 255)));
    }
    // Accepting the press makes this widget the one that gets the release; an ignored press would
    // go on to the parent.
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        event->accept();
        if (m_onClick)
            m_onClick();
    }

private:
    std::function<void()> m_onClick;
};

QWidget* separatorLine(QWidget* parent)
{
    auto* line = new QWidget(parent);
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, PlatformColors::separator());
    line->setPalette(palette);
    return line;
}

} // namespace

RootView::RootView(AppState& state, std::function<void(const QString&)> openWindow, QWidget* parent)
    : QWidget(parent), m_state(state), m_openWindow(std::move(openWindow))
{
    setObjectName(QStringLiteral("rootView"));
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);

    if (state.isSidebarVisible())
        makeSidebar();
    m_sidebarLine = separatorLine(this);
    m_rail = new SessionRail(state, this);
    m_railLine = separatorLine(this);
    m_statusBar = new StatusBar(state, this);
    m_frame = new WindowFrame(this);
    m_sidebarHandle = new DividerHandle(true, this);
    m_sidebarHandle->setObjectName(QStringLiteral("sidebarHandle"));
    m_sidebarHandle->currentValue = [this] { return m_state.sidebarWidth(); };
    m_sidebarHandle->onDrag = [this](double start, double translation) {
        m_state.setSidebarWidth(draggedSidebarWidth(start, translation));
    };

    m_banner = new StatusBanner(this);
    m_banner->setObjectName(QStringLiteral("transitionBanner"));
    m_banner->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_banner->setAlignment(Qt::AlignCenter);
    m_banner->setContentsMargins(28, 16, 28, 16);
    m_banner->hide();
    auto* bannerOpacity = new QGraphicsOpacityEffect(m_banner);
    bannerOpacity->setOpacity(0);
    m_banner->setGraphicsEffect(bannerOpacity);
    m_bannerFade = new QPropertyAnimation(bannerOpacity, "opacity", this);
    m_bannerFade->setDuration(150);
    m_bannerFade->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_bannerFade, &QPropertyAnimation::finished, this, [this] {
        // Faded out: gone, unless a new text came meanwhile.
        if (!m_state.transitionBanner())
            m_banner->hide();
    });

    m_closedNotice = new ClosedTransfersNotice(state, this);
    connect(m_closedNotice, &ClosedTransfersNotice::shownChanged, this, &RootView::relayout);

    m_sidebarReveal.setDuration(120);
    m_sidebarReveal.setEasingCurve(QEasingCurve::OutCubic);
    // Set to its end value at once, so that refreshSidebar() below finds nothing to animate and
    // the window opens without a slide.
    m_reveal = state.isSidebarVisible() ? 1 : 0;
    connect(&m_sidebarReveal, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_reveal = value.toDouble();
        relayout();
    });
    // Both directions end here, so the value tells them apart: 1 after sliding in keeps the
    // sidebar, 0 after sliding out removes it.
    connect(&m_sidebarReveal, &QVariantAnimation::finished, this, [this] {
        if (m_reveal <= 0)
            dropSidebar();
    });

    connect(&state, &AppState::isSidebarVisibleChanged, this, &RootView::refreshSidebar);
    connect(&state, &AppState::sidebarWidthChanged, this, &RootView::relayout);
    connect(&state, &AppState::transitionBannerChanged, this, &RootView::refreshBanner);
    connect(&state, &AppState::isPaletteVisibleChanged, this, &RootView::refreshPalette);
    connect(&state.sessions(), &SessionManager::sessionsChanged, this, &RootView::refreshWorkspace);
    connect(&state.sessions(), &SessionManager::activeIDChanged, this, &RootView::refreshWorkspace);
    connect(&Typography::shared(), &Typography::scaleChanged, this, &RootView::refreshBanner);
    connect(&AppNotifications::shared(), &AppNotifications::posted, this, [this](const QString& name) {
        if (name == QLatin1String(AppNotifications::shotAbout) && m_openWindow)
            m_openWindow(QStringLiteral("about"));
    });

    m_sheets = new SheetPresenter(state, this);
    // These run last because relayout() uses the rail, the handle, the status bar, the frame, the
    // notice and the banner without null checks.
    refreshWorkspace();
    refreshBanner();
    refreshPalette();
    refreshSidebar();
}

RootView::~RootView() = default;

double RootView::draggedSidebarWidth(double start, double translation)
{
    // A drag from 220 by 300 gives 520, cut to 460; one by −100 gives 120, raised to 180.
    return std::clamp(start + translation, minimumSidebarWidth, maximumSidebarWidth);
}

double RootView::borderWidth() const
{
    const auto active = m_state.sessions().active();
    if (!active)
        return 0;
    return active->settings().risk == RiskLevel::production ? 3 : 1.5;
}

QColor RootView::borderColour() const
{
    const auto active = m_state.sessions().active();
    return active ? color(active->settings().color) : QColor(Qt::transparent);
}

void RootView::makeSidebar()
{
    m_sidebar = NeighbourViews::sitesSidebar(m_state, this);
    if (!m_sidebar)
        m_sidebar = new QWidget(this);
    m_sidebar->setObjectName(QStringLiteral("sidebar"));
    // A new child starts on top of its siblings; this one belongs at the bottom, and relayout()
    // does not restack it.
    m_sidebar->lower();
    m_sidebarLeaving = false;
}

void RootView::dropSidebar()
{
    if (!m_sidebar)
        return;
    m_sidebar->hide();
    m_sidebar->deleteLater();
    m_sidebar = nullptr;
}

void RootView::refreshSidebar()
{
    const double target = m_state.isSidebarVisible() ? 1 : 0;
    // The sidebar's search and tag belong to one showing: a hidden sidebar goes once it has slid
    // out, and showing it again makes a new one, even when it comes back while still sliding out.
    if (target == 0 && m_sidebar)
        m_sidebarLeaving = true;
    if (target == 1 && (!m_sidebar || m_sidebarLeaving)) {
        dropSidebar();
        makeSidebar();
    }
    // Nothing to slide, so a layout is enough. The check for a running slide is needed because
    // m_reveal may still be 1 just after a slide towards 0 began; if the sidebar is wanted again
    // then, that slide must be replaced, or it would go on to 0.
    if (target == m_reveal && m_sidebarReveal.state() != QAbstractAnimation::Running) {
        relayout();
        return;
    }
    // The slide starts from the current position, so turning back at 0.4 on the way out runs from
    // 0.4 to 1 without a jump.
    m_sidebarReveal.stop();
    m_sidebarReveal.setStartValue(m_reveal);
    m_sidebarReveal.setEndValue(target);
    m_sidebarReveal.start();
}

void RootView::refreshWorkspace()
{
    const auto active = m_state.sessions().active();
    const std::optional<QUuid> id = active ? std::optional(active->id()) : std::nullopt;
    // An id of nullopt means the empty workspace, but also that nothing is built yet;
    // m_hasWorkspace tells these apart. While the id stays the same the workspace is kept, so a
    // signal about another session does not lose its view state.
    if (!m_hasWorkspace || id != m_workspaceSession) {
        if (m_workspace) {
            m_workspace->hide();
            m_workspace->deleteLater();
        }
        // A workspace per session identity: another session gets fresh view state.
        if (active) {
            // It also serves as the context of the connection below, so that the connection goes
            // when the workspace is deleted and a session left behind no longer refreshes the
            // frame.
            m_workspace = new WorkspaceView(m_state, active, this);
            // The frame tells the session's risk level, which may change while it is open.
            connect(active.get(), &Session::siteChanged, m_workspace, [this] { refreshFrame(); });
        } else
            m_workspace = new EmptyWorkspace(m_state, this);
        m_workspaceSession = id;
        m_hasWorkspace = true;
        m_workspace->show();
    }
    refreshFrame();
    relayout();
}

void RootView::refreshFrame()
{
    static_cast<WindowFrame*>(m_frame)->set(borderWidth(), borderColour());
}

void RootView::refreshBanner()
{
    const auto& text = m_state.transitionBanner();
    const auto fadeTo = [this](double opacity) {
        // Fades start from the opacity on screen, so a text that arrives halfway through fading
        // out brings the banner back from there.
        const double now = static_cast<QGraphicsOpacityEffect*>(m_banner->graphicsEffect())->opacity();
        if (m_bannerFade->endValue().toDouble() == opacity &&
            m_bannerFade->state() == QAbstractAnimation::Running)
            return;
        m_bannerFade->stop();
        m_bannerFade->setStartValue(now);
        m_bannerFade->setEndValue(opacity);
        m_bannerFade->start();
    };
    if (!text) {
        if (!m_banner->isHidden())
            fadeTo(0);
        return;
    }
    QFont font = Typography::shared().font(30);
    font.setWeight(QFont::DemiBold);
    m_banner->setFont(font);
    m_banner->setSentence(*text);
    const QColor fill = PlatformColors::withOpacity(PlatformColors::windowBackground(), 0.85);
    m_banner->setStyleSheet(
        QStringLiteral("QLabel { background: %1; border-radius: 14px; color: %2; }")
            .arg(fill.name(QColor::HexArgb), PlatformColors::primary().name(QColor::HexArgb)));
    // Shown before relayout(), which passes over a hidden banner; the font and the sentence come
    // earlier still because the size depends on them.
    m_banner->show();
    fadeTo(1);
    relayout();
}

void RootView::refreshPalette()
{
    if (m_state.isPaletteVisible()) {
        // m_dimming stands for the open palette: it and m_palette are set and cleared together,
        // and relayout() checks just the one. A repeated signal while it is open builds nothing.
        if (!m_dimming) {
            m_dimming = new PaletteDimming(this, [this] { m_state.setPaletteVisible(false); });
            m_dimming->setObjectName(QStringLiteral("paletteDimming"));
            CommandPalette::Actions actions;
            actions.open = [this](const Site& site) { m_state.open(site, false); };
            actions.jumpToRemotePath = [this](const QString& path) { m_state.jumpToRemotePath(path); };
            actions.close = [this] { m_state.setPaletteVisible(false); };
            m_palette = new CommandPalette(m_state.store(), m_state.sessions(), std::move(actions), this);
            // Must be read before the field takes the focus a few lines down, or the field itself
            // would be remembered.
            m_focusBeforePalette = window()->focusWidget();
            m_dimming->show();
            m_palette->show();
            m_palette->field()->setFocus();
        }
    } else if (m_dimming) {
        // The call may come from within the veil's own mouse handler or an action of the palette,
        // so both must outlive it; deleteLater() waits for the event loop.
        m_dimming->deleteLater();
        m_palette->deleteLater();
        m_dimming->hide();
        m_palette->hide();
        m_dimming = nullptr;
        m_palette = nullptr;
        // Hiding the field would hand the keyboard to the next widget in the chain; it goes back to
        // where it was instead. What the chosen entry does next (a session, a pane) may move it on.
        if (const QPointer<QWidget> before = std::exchange(m_focusBeforePalette, nullptr);
            before && before->isVisible() && before->window() == window())
            before->setFocus(Qt::OtherFocusReason);
    }
    relayout();
}

void RootView::relayout()
{
    const int w = width();
    const int h = height();
    int x = 0;
    const bool sidebarShown = m_reveal > 0 && m_sidebar;
    if (sidebarShown) {
        // x runs from left to right. With a width of 240 and m_reveal at 0.5, the sidebar lies at
        // −120 with 120 pixels in view, the line at 120, the handle from 116 to 124 centred on it,
        // and the rail begins at 121.
        const int sidebarWidth = int(std::round(m_state.sidebarWidth() * m_reveal));
        const int fullWidth = int(std::round(m_state.sidebarWidth()));
        // While the sidebar slides, it keeps its full width and is pushed out to the left.
        m_sidebar->setGeometry(sidebarWidth - fullWidth, 0, fullWidth, h);
        x = sidebarWidth;
        m_sidebarLine->setGeometry(x, 0, 1, h);
        m_sidebarHandle->setGeometry(x - (sidebarHandleWidth - 1) / 2, 0, sidebarHandleWidth, h);
        x += 1;
    }
    if (m_sidebar)
        m_sidebar->setVisible(sidebarShown);
    m_sidebarLine->setVisible(sidebarShown);
    m_sidebarHandle->setVisible(sidebarShown);
    // The rail ends above the status bar, so that no dot hides under it.
    const int railHeight = std::max(0, h - statusBarHeight);
    m_rail->setGeometry(x, 0, railWidth, railHeight);
    x += railWidth;
    m_railLine->setGeometry(x, 0, 1, railHeight);
    x += 1;
    if (m_workspace)
        m_workspace->setGeometry(x, 0, std::max(0, w - x), h);
    m_statusBar->setGeometry(0, h - statusBarHeight, w, statusBarHeight);
    m_frame->setGeometry(0, 0, w, h);

    // Drawing order: the row, the rail and handles over it, the status bar, the frame, the banner,
    // the palette layer.
    m_rail->raise();
    // The raises are repeated at each layout because a workspace made meanwhile starts on top of
    // its siblings and would cover them.
    m_sidebarHandle->raise();
    m_statusBar->raise();
    m_frame->raise();
    if (!m_closedNotice->isHidden()) {
        // Fitted first, since the position depends on the resulting size. In a window 1000 wide
        // the limit is min(968, 720) = 720; below 752 the insets on both sides decide instead.
        m_closedNotice->fitWithin(std::min(w - 2 * bannerInset, closedNoticeWidth),
                                  std::max(0, h - statusBarHeight - 2 * bannerInset));
        m_closedNotice->move((w - m_closedNotice->width()) / 2,
                             h - statusBarHeight - m_closedNotice->height() - bannerInset);
        m_closedNotice->raise();
    }
    if (!m_banner->isHidden()) {
        m_banner->fitWithin(w - 2 * bannerInset);
        m_banner->move((w - m_banner->width()) / 2, (h - m_banner->height()) / 2);
        m_banner->raise();
    }
    if (m_dimming) {
        m_dimming->setGeometry(rect());
        m_dimming->raise();
        // The size has to be settled before the centring below. For a height of 800 and a palette
        // 300 high, its top is at (800 − 420) / 2 = 190 and its middle at 340, 60 above 400.
        m_palette->adjustSize();
        // Centred with 120 points of padding below: 60 points above the centre.
        m_palette->move((w - m_palette->width()) / 2, (h - 120 - m_palette->height()) / 2);
        m_palette->raise();
    }
}

void RootView::resizeEvent(QResizeEvent*)
{
    relayout();
}

} // namespace tavik
