/*
 * Builds a session's terminal pane and keeps it in step with the session. The constructor lays out
 * the header and surface, gives the surface its callbacks and connects the signals; later changes
 * arrive as signals and run refresh, for focus and reconnecting, or applyFonts, for fonts and
 * colours. Both read the current state afresh, so they can run at any time and in any number.
 * Focus goes round through the session: a click reaches claimFocus, which writes it there, and
 * refresh reads it back for the frame and the surface.
 */
#include "Tavik/UI/Terminal/TerminalPane.h"
#include "Tavik/UI/Sheets/TypingWatch.h"

#include "Tavik/App/AppState.h"
#include "Tavik/App/Localized.h"
#include "Tavik/App/Typography.h"
#include "Tavik/Features/Console/ConsoleRecorder.h"
#include "Tavik/Features/Terminal/TerminalModel.h"
#include "Tavik/Sessions/Session.h"
#include "Tavik/UI/Terminal/TerminalSurface.h"
#include "Tavik/UI/Widgets/PlainLabel.h"
#include "Tavik/UI/Widgets/PlatformColors.h"
#include "Tavik/UI/Window/FocusFrame.h"
#include "Tavik/UI/Window/PaneClickWatcher.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QPointer>
#include <QVBoxLayout>

namespace tavik {

TerminalPane::TerminalPane(AppState& state, std::shared_ptr<Session> session, QWidget* parent)
    : QWidget(parent), m_state(state), m_session(std::move(session))
{
    setObjectName(QStringLiteral("terminalPane"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_header = new QWidget(this);
    m_header->setObjectName(QStringLiteral("terminalHeader"));
    m_header->setFixedHeight(headerHeight);
    m_header->setAutoFillBackground(true);
    auto* row = new QHBoxLayout(m_header);
    row->setContentsMargins(8, 0, 8, 0);
    row->setSpacing(6);
    m_title = new PlainLabel(localized("터미널"), m_header);
    m_name = new PlainLabel(m_session->site().name, m_header);
    m_riskTitle = new PlainLabel(title(m_session->settings().risk), m_header);
    row->addWidget(m_title);
    row->addWidget(m_name);
    row->addStretch(1);
    row->addWidget(m_riskTitle);
    column->addWidget(m_header);
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setFixedHeight(1);
    column->addWidget(divider);

    m_surface = new TerminalSurface(m_session->terminal(), this);
    column->addWidget(m_surface, 1);
    m_surface->onActivate = [this] { claimFocus(); };
    // A held key's repeats reaching the terminal are no new act: the press was.
    m_surface->onTyped = [this] {
        if (!TypingWatch::of().deliveringRepeat())
            m_state.noteUserAct();
    };
    // The state outlives every pane, but a session's callbacks must not keep the pane alive.
    const QPointer<AppState> weakState(&m_state);
    const std::weak_ptr<Session> weakSession = m_session;
    m_surface->onPaste = [weakState, weakSession](const QString& text) {
        if (auto session = weakSession.lock(); session && weakState)
            weakState->paste(text, session);
    };
    // Without a console onScrap stays empty, and the surface then leaves the scrap entry out of
    // its context menu.
    if (const auto& console = m_session->console()) {
        const std::weak_ptr<ConsoleRecorder> weakConsole = console;
        m_surface->onScrap = [weakConsole](const QString& text) {
            if (auto recorder = weakConsole.lock())
                recorder->addScrap(text);
        };
    }

    m_frame = new FocusFrame(this);
    m_frame->setSiteColour(color(m_session->settings().color));
    new PaneClickWatcher(this, [this] { claimFocus(); });

    connect(m_session.get(), &Session::focusChanged, this, &TerminalPane::refresh);
    // Unlike refresh, which takes the keyboard through claimIfFree, this makes the outright claim.
    // The surface passes on the focused flag that the last refresh gave it.
    connect(m_session.get(), &Session::focusAssigned, this, [this] {
        if (m_session->focus() == PaneID::terminal)
            m_surface->claimKeyboard();
    });
    connect(m_session.get(), &Session::stateChanged, this, &TerminalPane::refresh);
    connect(m_session.get(), &Session::siteChanged, this, [this] {
        m_frame->setSiteColour(color(m_session->settings().color));
        applyFonts();
    });
    // isDead depends on both the session's state and the terminal running, so a change of either
    // has to refresh.
    connect(m_session->terminal().get(), &TerminalModel::isRunningChanged, this, &TerminalPane::refresh);
    connect(&Typography::shared(), &Typography::scaleChanged, this, &TerminalPane::applyFonts);
    applyFonts();
    // The surface last looked at its callbacks in its own constructor, before they were set; this
    // run makes it pick up onScrap.
    refresh();
}

bool TerminalPane::isDead() const
{
    // A failed connection alone is not enough: while the terminal still runs, keys go on to it.
    return !m_session->terminal()->isRunning() && m_session->state().isFailed();
}

void TerminalPane::claimFocus()
{
    m_session->setFocus(PaneID::terminal);
    // Counts every claim, also one made while the terminal already has the focus.
    ++m_focusClaims;
    refresh();
}

void TerminalPane::refresh()
{
    const bool focused = m_session->focus() == PaneID::terminal;
    m_frame->setFocused(focused);
    // Whether onReconnect is set is itself the switch: while it is, the surface's input() sends
    // typed keys to it instead of the terminal.
    if (isDead()) {
        const QPointer<AppState> weakState(&m_state);
        const std::weak_ptr<Session> weakSession = m_session;
        // A key that woke the pane is no act to connect: the question that follows waits to be turned to.
        m_surface->onReconnect = [weakState, weakSession](bool typed) {
            // A click passes typed = false and so reconnects with true; a key passes true and
            // reconnects with false.
            if (auto session = weakSession.lock(); session && weakState)
                weakState->reconnect(session, !typed);
        };
    } else {
        m_surface->onReconnect = nullptr;
    }
    // Last, because setFocused makes the surface refresh itself, and that reads onReconnect to
    // show or hide its button.
    m_surface->setFocused(focused);
}

void TerminalPane::applyFonts()
{
    const Typography& type = Typography::shared();
    const bool production = m_session->settings().risk == RiskLevel::production;
    const QColor siteColour = color(m_session->settings().color);
    QFont title = type.font(11);
    title.setWeight(QFont::DemiBold);
    m_title->setFont(title);
    m_name->setFont(type.font(11, true));
    QFont risk = type.font(9);
    risk.setBold(true);
    m_riskTitle->setFont(risk);
    // Qualified because the local QFont named title hides the function.
    m_riskTitle->setText(tavik::title(m_session->settings().risk));
    m_riskTitle->setVisible(production);
    const QColor foreground = production ? siteColour : PlatformColors::secondary();
    // HexArgb keeps the colour's alpha, which the default name format drops.
    const QString colour = foreground.name(QColor::HexArgb);
    m_title->setStyleSheet(QStringLiteral("color: %1;").arg(colour));
    m_name->setStyleSheet(QStringLiteral("color: %1;")
                              .arg(production ? colour : PlatformColors::secondary().name(QColor::HexArgb)));
    m_riskTitle->setStyleSheet(QStringLiteral("color: %1;").arg(colour));
    // The window colour, tinted with the site colour at 16 % on a production site.
    QColor background = PlatformColors::windowBackground();
    if (production) {
        const double a = 0.16;
        // Each channel is mixed by itself: a window value of 0.2 and a site value of 1.0 give 0.2
        // * 0.84 + 1.0 * 0.16 = 0.328.
        background = QColor::fromRgbF(float(background.redF() * (1 - a) + siteColour.redF() * a),
                                      float(background.greenF() * (1 - a) + siteColour.greenF() * a),
                                      float(background.blueF() * (1 - a) + siteColour.blueF() * a));
    }
    QPalette palette = m_header->palette();
    palette.setColor(QPalette::Window, background);
    m_header->setPalette(palette);
}

} // namespace tavik
