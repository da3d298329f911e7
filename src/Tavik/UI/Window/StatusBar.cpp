/*
 * Fills the strip along the foot of the window from the active session and its transfer queue.
 * build() makes the pieces once; from then on follow() picks the session and swaps the signal
 * connections, showSession() refreshes its texts, and showTransfers() chooses between the file
 * being transferred and the daily text. State changes of single items pass through
 * m_transferFrame, while a new session, day, font scale or item list refreshes the bar directly.
 */
#include "Tavik/UI/Window/StatusBar.h"

#include "Tavik/App/AppState.h"
#include "Tavik/App/Localized.h"
#include "Tavik/App/Typography.h"
#include "Tavik/Features/DailyWord/DailyWordStore.h"
#include "Tavik/Features/Files/FileTreeModel.h"
#include "Tavik/Sessions/Session.h"
#include "Tavik/Sessions/SessionManager.h"
#include "Tavik/Transport/DisplayName.h"
#include "Tavik/Transport/Transfers/TransferQueue.h"
#include "Tavik/UI/Widgets/DayChange.h"
#include "Tavik/UI/Widgets/PlainLabel.h"
#include "Tavik/UI/Widgets/PlatformColors.h"
#include "Tavik/UI/Widgets/RiskMark.h"
#include "Tavik/UI/Widgets/SystemSymbol.h"
#include "Tavik/UI/Window/MarqueeText.h"
#include "Tavik/UI/Window/NeighbourViews.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace tavik {

namespace {

QString statusColourStyle(const QColor& colour)
{
    return QStringLiteral("color: %1;").arg(colour.name(QColor::HexArgb));
}

// A style sheet costs the widget a new polish: set only when it changes.
void setStyleIfNew(QWidget* widget, const QString& style)
{
    if (widget->styleSheet() != style)
        widget->setStyleSheet(style);
}

QString lastComponent(const QString& path)
{
    QString trimmed = path;
    // Trailing slashes go first, so "/srv/logs/" gives "logs" and not an empty name; the length
    // check keeps the root "/" as it is.
    while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/')))
        trimmed.chop(1);
    const qsizetype slash = trimmed.lastIndexOf(QLatin1Char('/'));
    return slash < 0 || trimmed.size() == 1 ? trimmed : trimmed.mid(slash + 1);
}

// A label that cuts its text in the middle when it does not fit.
class MiddleElidedLabel : public PlainLabel {
public:
    using PlainLabel::PlainLabel;
    // Keeps the whole text apart from the cut one on screen. It is cut at once as well as on a
    // resize, because no resize event comes when the layout leaves the width as it was.
    void setFullText(const QString& text)
    {
        m_full = text;
        updateGeometry();
        elide();
    }
    const QString& fullText() const { return m_full; }
    // Measures the whole text, not the cut one, so a squeezed label still asks for its full width
    // and grows back when there is room.
    QSize sizeHint() const override
    {
        return QSize(int(std::ceil(fontMetrics().horizontalAdvance(m_full))) + 2,
                     PlainLabel::sizeHint().height());
    }
    QSize minimumSizeHint() const override { return QSize(20, PlainLabel::minimumSizeHint().height()); }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        PlainLabel::resizeEvent(event);
        elide();
    }

private:
    // Cuts from m_full each time, so repeated resizes never shorten an already shortened text.
    void elide() { setText(fontMetrics().elidedText(m_full, Qt::ElideMiddle, std::max(width(), 1))); }
    QString m_full;
};

// The transfer list pops up under its button; closing it clears the flag.
class Popover : public QFrame {
public:
    Popover(QWidget* parent, std::function<void()> onClose)
        : QFrame(parent, Qt::Popup), m_onClose(std::move(onClose))
    {
        setFrameShape(QFrame::StyledPanel);
    }

protected:
    void hideEvent(QHideEvent* event) override
    {
        QFrame::hideEvent(event);
        if (m_onClose)
            m_onClose();
    }

private:
    std::function<void()> m_onClose;
};

} // namespace

StatusBar::StatusBar(AppState& state, QWidget* parent)
    : QWidget(parent), m_state(state), m_transferFrame([this] { showTransfers(); })
{
    setObjectName(QStringLiteral("statusBar"));
    setFixedHeight(barHeight);
    // A window left open past midnight shows the new day's text.
    m_day = new DayChange(this);
    // m_day must exist by now: build() ends in showFonts(), which calls showTransfers(), and that
    // may ask m_day for today's date.
    build();
    // Goes through showTransfers(), so that midnight during a transfer does not bring the daily
    // text up beside the file.
    connect(m_day, &DayChange::dayChanged, this, [this] { showTransfers(); });
    connect(&state.sessions(), &SessionManager::sessionsChanged, this, &StatusBar::follow);
    connect(&state.sessions(), &SessionManager::activeIDChanged, this, &StatusBar::follow);
    connect(&Typography::shared(), &Typography::scaleChanged, this, &StatusBar::showFonts);
    // With no active session this first call has nothing to swap, but it still shows the
    // placeholder and hides the session's pieces.
    follow();
}

StatusBar::~StatusBar()
{
    // Cut by hand: QObject drops its connections only in its own destructor, after m_session and
    // the other members are gone, and a signal in between would reach a half-destroyed bar.
    for (const auto& connection : std::as_const(m_watches))
        disconnect(connection);
    // The popover's callback writes to the bar, so it goes while the members still exist. The
    // QPointer is null once the popover has deleted itself, and deleting null does nothing.
    delete m_popover.data();
}

QString StatusBar::transferFileName(const TransferItem& item)
{
    return DisplayName::of(
        lastComponent(item.direction() == TransferDirection::upload ? item.localPath() : item.remotePath()));
}

QString StatusBar::stateText(const Session& session)
{
    const ConnectionState& state = session.state();
    switch (state.kind()) {
    case ConnectionState::Kind::idle:
        return localized("대기");
    case ConnectionState::Kind::connecting:
        // Sign-in is named only once the server asks who the user is: before that the connection
        // may wait on the network or on the host-key question.
        return state.isSigningIn() ? localized("접속 중 · 인증") : localized("접속 중");
    case ConnectionState::Kind::connected:
        return localized("연결됨");
    case ConnectionState::Kind::failed:
        return state.message();
    }
    return {};
}

std::optional<QString> StatusBar::dailyLine(const QDate& day)
{
    const auto word = DailyWordStore::pick(DailyWordStore::shared().words(), day);
    if (!word)
        return std::nullopt;
    QString line = word->text;
    if (word->source)
        line += QStringLiteral("  — ") + *word->source;
    return line;
}

QColor StatusBar::backgroundColour() const
{
    QColor background = PlatformColors::windowBackground();
    if (m_session && m_session->settings().risk == RiskLevel::production) {
        const QColor tint = color(m_session->settings().color);
        const double a = 0.14;
        // Mixes 14 % of the site colour into the window background, channel by channel: a
        // background of 1.0 and a tint of 0.2 give 0.86 + 0.028 = 0.888. The result is opaque, as
        // fromRgbF() takes alpha as 1 by default.
        background = QColor::fromRgbF(float(background.redF() * (1 - a) + tint.redF() * a),
                                      float(background.greenF() * (1 - a) + tint.greenF() * a),
                                      float(background.blueF() * (1 - a) + tint.blueF() * a));
    }
    return background;
}

// Every piece of both rows, in their order; each shows or hides with what it stands for.
void StatusBar::build()
{
    m_row = new QHBoxLayout(this);
    m_row->setContentsMargins(12, 0, 12, 0);
    m_row->setSpacing(10);

    m_placeholder = new PlainLabel(localized("접속한 서버 없음"), this);
    m_placeholder->setStyleSheet(statusColourStyle(PlatformColors::secondary()));
    m_riskMark = new RiskMark(RiskLevel::development, SiteColor::gray, this);
    m_riskTitle = new PlainLabel(QString(), this);
    auto* line = new MiddleElidedLabel(QString(), this);
    line->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Held as a plain QLabel because MiddleElidedLabel is known only in this source.
    // showStatusLine() casts it back unchecked, so nothing else may be put here; the same holds
    // for m_transferringName.
    m_statusLine = line;

    m_wordButton = new QToolButton(this);
    m_wordButton->setObjectName(QStringLiteral("dailyWord"));
    m_wordButton->setAutoRaise(true);
    m_wordButton->setFocusPolicy(Qt::NoFocus);
    // The layout disregards the button's size hint, so a long daily text cannot push the other
    // pieces aside; its width comes from the stretch given below.
    m_wordButton->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto* inner = new QHBoxLayout(m_wordButton);
    inner->setContentsMargins(0, 0, 0, 0);
    m_marquee =
        new MarqueeText(QString(), Typography::shared().font(11), m_isWordScrolling, 34, 60, m_wordButton);
    // The marquee covers the button, so clicks must fall through it to reach toggleWord().
    m_marquee->setAttribute(Qt::WA_TransparentForMouseEvents);
    QPalette palette = m_marquee->palette();
    palette.setColor(QPalette::WindowText, PlatformColors::secondary());
    m_marquee->setPalette(palette);
    inner->addWidget(m_marquee);
    connect(m_wordButton, &QToolButton::clicked, this, &StatusBar::toggleWord);

    m_transferring = new QWidget(this);
    m_transferring->setObjectName(QStringLiteral("transferringFile"));
    auto* transferRow = new QHBoxLayout(m_transferring);
    transferRow->setContentsMargins(0, 0, 0, 0);
    transferRow->setSpacing(4);
    m_transferArrow = new QLabel(m_transferring);
    auto* name = new MiddleElidedLabel(QString(), m_transferring);
    name->setStyleSheet(statusColourStyle(PlatformColors::secondary()));
    m_transferringName = name;
    transferRow->addWidget(m_transferArrow);
    transferRow->addWidget(name, 1);
    m_transferring->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

    m_transferButton = new QToolButton(this);
    m_transferButton->setObjectName(QStringLiteral("transferButton"));
    m_transferButton->setAutoRaise(true);
    m_transferButton->setIcon(SystemSymbol::icon(QStringLiteral("arrow.up.arrow.down")));
    // Remembered before showTransfers() first shrinks the icon, so that this size can come back
    // with a summary.
    m_buttonIconSize = m_transferButton->iconSize();
    connect(m_transferButton, &QToolButton::clicked, this, &StatusBar::toggleTransferList);

    // A failure can be a long sentence: it gives up width like the line beside it, cut at its end.
    m_stateLabel = new ElidedLabel(Qt::ElideRight, this);
    m_stateLabel->setObjectName(QStringLiteral("connectionState"));
    m_stateLabel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);

    const auto spacer = [this] { m_row->addSpacing(12), m_row->addStretch(1); };
    for (QWidget* part :
         std::initializer_list<QWidget*>{m_placeholder, m_riskMark, m_riskTitle, m_statusLine})
        m_row->addWidget(part);
    spacer();
    // Against the spacers' stretch of 1 each, 100 gives the daily text nearly all the spare width.
    // While a file is transferring the button is hidden and takes no part, and the file shares
    // that width with the two spacers.
    m_row->addWidget(m_wordButton, 100);
    spacer();
    m_row->addWidget(m_transferring, 1);
    m_row->addWidget(m_transferButton);
    m_row->addWidget(m_stateLabel);
    showFonts();
}

void StatusBar::showFonts()
{
    const Typography& type = Typography::shared();
    m_placeholder->setFont(type.font(11));
    QFont risk = type.font(11);
    risk.setBold(true);
    m_riskTitle->setFont(risk);
    m_statusLine->setFont(type.font(11, true));
    showStatusLine();
    m_marquee->setFont(type.font(11));
    m_transferringName->setFont(type.font(11, true));
    m_transferButton->setFont(type.font(10));
    m_stateLabel->setFont(type.font(10));
    m_transferArrow->clear();
    // The object name records which arrow is drawn. Emptying it makes showTransfers() see a
    // difference and draw the running item's arrow again at the new size.
    m_transferArrow->setObjectName(QString());
    showTransfers();
}

void StatusBar::follow()
{
    const auto active = m_state.sessions().active();
    // When the active session is still the same, its connections are left alone and only the texts
    // are refreshed.
    if (active != m_session) {
        for (const auto& connection : std::as_const(m_watches))
            disconnect(connection);
        m_watches.clear();
        m_isTransferListVisible = false;
        m_session = active;
        // Another session's file is not this one's.
        m_transferring->hide();
        if (m_session) {
            const auto texts = [this] { showSession(); };
            m_watches.append(connect(m_session.get(), &Session::stateChanged, this, texts));
            m_watches.append(connect(m_session.get(), &Session::serialPathChanged, this, texts));
            // A new risk level shows at once, tint included.
            m_watches.append(connect(m_session.get(), &Session::siteChanged, this, [this] {
                showSession();
                update();
            }));
            m_watches.append(
                connect(m_session->remoteTree().get(), &FileTreeModel::rootsChanged, this, texts));
            // The path follows the remote tree's working folder while the user browses.
            for (auto signal : {&FileTreeModel::selectedIDChanged, &FileTreeModel::viewModeChanged,
                                &FileTreeModel::flatBaseChanged})
                m_watches.append(
                    connect(m_session->remoteTree().get(), signal, this, &StatusBar::showStatusLine));
            const auto queue = m_session->transfers();
            // A changed item list is shown at once, and showTransfers() then cancels any frame the
            // state signals below had requested.
            m_watches.append(
                connect(queue.get(), &TransferQueue::itemsChanged, this, [this] { showTransfers(); }));
            // Items end and start one after another as fast as the server takes them: the bar shows
            // where the queue stands once a frame, however many passed.
            const auto moved = [this] { m_transferFrame.request(); };
            m_watches.append(connect(queue.get(), &TransferQueue::itemStateChanged, this, moved));
            m_watches.append(connect(queue.get(), &TransferQueue::isRunningChanged, this, moved));
        }
    }
    showSession();
    // The file row was hidden above on a change of session, so showTransfers() cannot take the
    // former session's file for one between two items of this queue.
    showTransfers();
}

void StatusBar::showSession()
{
    const bool active = m_session != nullptr;
    m_placeholder->setVisible(!active);
    for (QWidget* part : std::initializer_list<QWidget*>{m_riskMark, m_riskTitle, m_statusLine, m_stateLabel})
        part->setVisible(active);
    if (active) {
        const ResolvedSettings& settings = m_session->settings();
        m_riskMark->set(settings.risk, settings.color);
        m_riskTitle->setText(title(settings.risk));
        setStyleIfNew(m_riskTitle, statusColourStyle(color(settings.color)));
        showStatusLine();
        m_stateLabel->setText(stateText(*m_session));
        setStyleIfNew(m_stateLabel,
                      statusColourStyle(m_session->state().isFailed() ? PlatformColors::systemRed()
                                                                      : PlatformColors::secondary()));
    }
    // The labels repaint themselves, but the tint is painted by the bar and follows the session's
    // risk.
    update();
}

void StatusBar::showStatusLine()
{
    if (!m_session)
        return;
    static_cast<MiddleElidedLabel*>(m_statusLine)->setFullText(m_session->statusLine());
    // The line keeps its whole text while it needs no more than a third of the row: a long failure
    // beside it gives way first, cut at its end.
    const int third = (width() - m_row->contentsMargins().left() - m_row->contentsMargins().right()) / 3;
    // In a bar 936 wide the margins leave 912, and a third is 304: a text needing 250 gets a
    // minimum of 250, one needing 500 gets 304. In a very narrow bar the limit stays at 40. The
    // hint measures the full text, so it must be read after setFullText().
    m_statusLine->setMinimumWidth(std::min(m_statusLine->sizeHint().width(), std::max(40, third)));
}

void StatusBar::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    showStatusLine();
}

void StatusBar::showTransfers()
{
    // This pass reads the queue as it stands now, so a refresh still waiting for its frame would
    // only repeat it.
    m_transferFrame.cancel();
    const auto queue = m_session ? m_session->transfers() : nullptr;
    const TransferItemPtr running = queue ? queue->firstRunning() : nullptr;
    // Between two items of a run no item is running for a moment: the row stays, with the file
    // before, rather than give way to the daily text and come back.
    const bool transferring = running || (queue && queue->isRunning() && !m_transferring->isHidden());
    showDailyWord(!transferring);
    m_transferring->setVisible(transferring);
    // Without a running item the arrow and name are left alone, which is how the file before stays
    // on screen between two items.
    if (running) {
        const QString arrow = running->direction() == TransferDirection::upload
                                  ? QStringLiteral("arrow.up")
                                  : QStringLiteral("arrow.down");
        // The symbol is rendered only when the direction changes or showFonts() has emptied the
        // name, not for each file of a run.
        if (m_transferArrow->objectName() != arrow) {
            m_transferArrow->setObjectName(arrow);
            const int size = int(Typography::shared().fontSize(10));
            m_transferArrow->setPixmap(SystemSymbol::icon(arrow).pixmap(size, size));
        }
        static_cast<MiddleElidedLabel*>(m_transferringName)->setFullText(transferFileName(*running));
    }
    const auto summary = queue ? queue->summary() : std::nullopt;
    // Queued items keep the button even when there is no summary to write, so the list can still
    // be opened.
    const bool button = queue && (summary || !queue->items().isEmpty());
    m_transferButton->setVisible(button);
    if (!button)
        return;
    if (summary) {
        m_transferButton->setText(*summary);
        m_transferButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        m_transferButton->setIconSize(m_buttonIconSize);
    } else {
        m_transferButton->setText(QString());
        m_transferButton->setToolButtonStyle(Qt::ToolButtonIconOnly);
        const int size = int(Typography::shared().fontSize(9));
        m_transferButton->setIconSize(QSize(size, size));
    }
}

void StatusBar::showDailyWord(bool wanted)
{
    // An empty result stands for two cases, a transfer taking the place and a day without a word;
    // both hide the button.
    const auto line = wanted ? dailyLine(m_day->today()) : std::nullopt;
    m_wordButton->setVisible(line.has_value());
    if (!line)
        return;
    if (m_marquee->text() != *line)
        m_marquee->setText(*line);
    m_wordButton->setToolTip(m_isWordScrolling ? localized("눌러서 멈춘다")
                                               : localized("눌러서 흐르게 한다"));
}

void StatusBar::toggleWord()
{
    m_isWordScrolling = !m_isWordScrolling;
    m_marquee->setRunning(m_isWordScrolling);
    m_wordButton->setToolTip(m_isWordScrolling ? localized("눌러서 멈춘다")
                                               : localized("눌러서 흐르게 한다"));
}

void StatusBar::toggleTransferList()
{
    m_isTransferListVisible = !m_isTransferListVisible;
    if (!m_isTransferListVisible) {
        if (m_popover)
            m_popover->hide();
        return;
    }
    if (!m_session)
        return;
    // Each opening makes a new popover for the session active at that moment. The callback keeps
    // the flag right when a click elsewhere closes the list instead of the button.
    auto* popover = new Popover(this, [this] { m_isTransferListVisible = false; });
    popover->setAttribute(Qt::WA_DeleteOnClose);
    auto* column = new QVBoxLayout(popover);
    column->setContentsMargins(0, 0, 0, 0);
    if (QWidget* list = NeighbourViews::transferList(m_session->transfers(), popover))
        column->addWidget(list);
    popover->adjustSize();
    // Above the button, centred on it, but inside the window: the button sits near the right
    // edge, and a small window must not leave the list hanging out of it.
    const QPoint above = m_transferButton->mapToGlobal(QPoint(0, 0));
    const QRect area(window()->mapToGlobal(QPoint(0, 0)), window()->size());
    const int x = above.x() + m_transferButton->width() / 2 - popover->width() / 2;
    // QRect::right() is left + width - 1, hence the + 1. In a window starting at 100 and 800 wide,
    // a popover 300 wide may start at 600 at most; a button at 850, 40 wide, would centre it at
    // 720, so it moves to 600. If the popover is wider than the window, the outer max wins and the
    // left edges meet. The top edge is held inside in the same way.
    popover->move(std::max(area.left(), std::min(x, area.right() + 1 - popover->width())),
                  std::max(area.top(), above.y() - popover->height()));
    m_popover = popover;
    popover->show();
}

void StatusBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), backgroundColour());
    // Drawn after the fill, which would otherwise cover it.
    painter.fillRect(QRect(0, 0, width(), 1), PlatformColors::separator());
}

} // namespace tavik
