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
#include "Tavik/UI/Widgets/PlainLabel.h"
#include "Tavik/UI/Widgets/PlatformColors.h"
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

QString lastComponent(const QString& path)
{
    QString trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/')))
        trimmed.chop(1);
    const qsizetype slash = trimmed.lastIndexOf(QLatin1Char('/'));
    return slash < 0 || trimmed.size() == 1 ? trimmed : trimmed.mid(slash + 1);
}

// A label that cuts its text in the middle when it does not fit.
class MiddleElidedLabel : public PlainLabel {
public:
    using PlainLabel::PlainLabel;
    void setFullText(const QString& text)
    {
        m_full = text;
        updateGeometry();
        elide();
    }
    const QString& fullText() const { return m_full; }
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

StatusBar::StatusBar(AppState& state, QWidget* parent) : QWidget(parent), m_state(state)
{
    setObjectName(QStringLiteral("statusBar"));
    setFixedHeight(barHeight);
    m_row = new QHBoxLayout(this);
    m_row->setContentsMargins(12, 0, 12, 0);
    m_row->setSpacing(10);
    connect(&state.sessions(), &SessionManager::sessionsChanged, this, &StatusBar::watch);
    connect(&state.sessions(), &SessionManager::activeIDChanged, this, &StatusBar::watch);
    connect(&Typography::shared(), &Typography::scaleChanged, this, &StatusBar::rebuild);
    watch();
}

StatusBar::~StatusBar()
{
    for (const auto& connection : std::as_const(m_watches))
        disconnect(connection);
    delete m_popover.data();
}

TransferItemPtr StatusBar::runningTransfer(const TransferQueue& queue)
{
    for (const auto& item : queue.items())
        if (item->state().kind() == TransferState::Kind::running)
            return item;
    return nullptr;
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

std::optional<QString> StatusBar::dailyLine()
{
    const auto word = DailyWordStore::pick(DailyWordStore::shared().words(), QDate::currentDate());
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
        background = QColor::fromRgbF(float(background.redF() * (1 - a) + tint.redF() * a),
                                      float(background.greenF() * (1 - a) + tint.greenF() * a),
                                      float(background.blueF() * (1 - a) + tint.blueF() * a));
    }
    return background;
}

void StatusBar::watch()
{
    for (const auto& connection : std::as_const(m_watches))
        disconnect(connection);
    m_watches.clear();
    const auto active = m_state.sessions().active();
    if (active != m_session)
        m_isTransferListVisible = false;
    m_session = active;
    if (m_session) {
        m_watches.append(connect(m_session.get(), &Session::stateChanged, this, &StatusBar::rebuild));
        m_watches.append(connect(m_session.get(), &Session::serialPathChanged, this, &StatusBar::rebuild));
        m_watches.append(
            connect(m_session->remoteTree().get(), &FileTreeModel::rootsChanged, this, &StatusBar::rebuild));
        // The path follows the remote tree's selection while the user browses.
        m_watches.append(
            connect(m_session->remoteTree().get(), &FileTreeModel::selectedIDChanged, this, [this] {
                if (auto* line = static_cast<MiddleElidedLabel*>(m_statusLine); line && m_session)
                    line->setFullText(m_session->statusLine());
            }));
        const auto queue = m_session->transfers();
        m_watches.append(connect(queue.get(), &TransferQueue::itemsChanged, this, &StatusBar::watch));
        for (const auto& item : queue->items())
            m_watches.append(connect(item.get(), &TransferItem::stateChanged, this, &StatusBar::rebuild));
    }
    rebuild();
}

QWidget* StatusBar::makeDailyWord()
{
    const auto line = dailyLine();
    if (!line)
        return nullptr;
    m_wordButton = new QToolButton(this);
    m_wordButton->setObjectName(QStringLiteral("dailyWord"));
    m_wordButton->setAutoRaise(true);
    m_wordButton->setFocusPolicy(Qt::NoFocus);
    m_wordButton->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_wordButton->setToolTip(m_isWordScrolling ? localized("눌러서 멈춘다")
                                               : localized("눌러서 흐르게 한다"));
    auto* inner = new QHBoxLayout(m_wordButton);
    inner->setContentsMargins(0, 0, 0, 0);
    const QFont font = Typography::shared().font(11);
    m_marquee = new MarqueeText(*line, font, m_isWordScrolling, 34, 60, m_wordButton);
    m_marquee->setAttribute(Qt::WA_TransparentForMouseEvents);
    QPalette palette = m_marquee->palette();
    palette.setColor(QPalette::WindowText, PlatformColors::secondary());
    m_marquee->setPalette(palette);
    inner->addWidget(m_marquee);
    connect(m_wordButton, &QToolButton::clicked, this, &StatusBar::toggleWord);
    return m_wordButton;
}

void StatusBar::toggleWord()
{
    m_isWordScrolling = !m_isWordScrolling;
    if (m_marquee)
        m_marquee->setRunning(m_isWordScrolling);
    if (m_wordButton)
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
    auto* popover = new Popover(this, [this] { m_isTransferListVisible = false; });
    popover->setAttribute(Qt::WA_DeleteOnClose);
    auto* column = new QVBoxLayout(popover);
    column->setContentsMargins(0, 0, 0, 0);
    if (QWidget* list = NeighbourViews::transferList(m_session->transfers(), popover))
        column->addWidget(list);
    popover->adjustSize();
    if (m_transferButton) {
        // Above the button, centred on it, but inside the window: the button sits near the right
        // edge, and a small window must not leave the list hanging out of it.
        const QPoint above = m_transferButton->mapToGlobal(QPoint(0, 0));
        const QRect area(window()->mapToGlobal(QPoint(0, 0)), window()->size());
        const int x = above.x() + m_transferButton->width() / 2 - popover->width() / 2;
        popover->move(std::max(area.left(), std::min(x, area.right() + 1 - popover->width())),
                      std::max(area.top(), above.y() - popover->height()));
    }
    m_popover = popover;
    popover->show();
}

void StatusBar::rebuild()
{
    for (QWidget* part : std::as_const(m_parts)) {
        part->hide();
        part->deleteLater();
    }
    m_parts.clear();
    while (QLayoutItem* item = m_row->takeAt(0))
        delete item;
    m_placeholder = m_riskTitle = m_statusLine = m_stateLabel = m_transferringName = nullptr;
    m_wordButton = nullptr;
    m_marquee = nullptr;
    m_transferring = nullptr;
    m_transferButton = nullptr;

    const Typography& type = Typography::shared();
    const auto add = [this](QWidget* widget, int stretch = 0) {
        if (!widget)
            return;
        m_parts.append(widget);
        m_row->addWidget(widget, stretch);
    };
    const auto spacer = [this] { m_row->addSpacing(12), m_row->addStretch(1); };

    if (!m_session) {
        m_placeholder = new PlainLabel(localized("접속한 서버 없음"), this);
        m_placeholder->setFont(type.font(11));
        m_placeholder->setStyleSheet(statusColourStyle(PlatformColors::secondary()));
        add(m_placeholder);
        spacer();
        add(makeDailyWord(), 100);
        spacer();
        update();
        return;
    }

    const ResolvedSettings& settings = m_session->settings();
    add(NeighbourViews::riskMark(settings.risk, settings.color, this));
    m_riskTitle = new PlainLabel(title(settings.risk), this);
    QFont risk = type.font(11);
    risk.setBold(true);
    m_riskTitle->setFont(risk);
    m_riskTitle->setStyleSheet(statusColourStyle(color(settings.color)));
    add(m_riskTitle);
    auto* line = new MiddleElidedLabel(QString(), this);
    line->setFont(type.font(11, true));
    line->setMinimumWidth(40);
    line->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    line->setFullText(m_session->statusLine());
    m_statusLine = line;
    add(m_statusLine);
    spacer();
    const TransferItemPtr running = runningTransfer(*m_session->transfers());
    if (!running)
        add(makeDailyWord(), 100);
    spacer();
    if (running) {
        m_transferring = new QWidget(this);
        m_transferring->setObjectName(QStringLiteral("transferringFile"));
        auto* row = new QHBoxLayout(m_transferring);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(4);
        const bool upload = running->direction() == TransferDirection::upload;
        auto* arrow = new QLabel(m_transferring);
        arrow->setObjectName(upload ? QStringLiteral("arrow.up") : QStringLiteral("arrow.down"));
        const int arrowSize = int(type.fontSize(10));
        arrow->setPixmap(SystemSymbol::icon(arrow->objectName()).pixmap(arrowSize, arrowSize));
        auto* name = new MiddleElidedLabel(QString(), m_transferring);
        name->setFont(type.font(11, true));
        name->setStyleSheet(statusColourStyle(PlatformColors::secondary()));
        name->setFullText(transferFileName(*running));
        m_transferringName = name;
        row->addWidget(arrow);
        row->addWidget(name, 1);
        m_transferring->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        add(m_transferring, 1);
    }
    const auto summary = m_session->transfers()->summary();
    if (summary || !m_session->transfers()->items().isEmpty()) {
        m_transferButton = new QToolButton(this);
        m_transferButton->setObjectName(QStringLiteral("transferButton"));
        m_transferButton->setAutoRaise(true);
        m_transferButton->setIcon(SystemSymbol::icon(QStringLiteral("arrow.up.arrow.down")));
        if (summary) {
            m_transferButton->setText(*summary);
            m_transferButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
            m_transferButton->setFont(type.font(10));
        } else {
            m_transferButton->setToolButtonStyle(Qt::ToolButtonIconOnly);
            const int size = int(type.fontSize(9));
            m_transferButton->setIconSize(QSize(size, size));
        }
        connect(m_transferButton, &QToolButton::clicked, this, &StatusBar::toggleTransferList);
        add(m_transferButton);
    }
    m_stateLabel = new PlainLabel(stateText(*m_session), this);
    m_stateLabel->setObjectName(QStringLiteral("connectionState"));
    m_stateLabel->setFont(type.font(10));
    m_stateLabel->setStyleSheet(statusColourStyle(
        m_session->state().isFailed() ? PlatformColors::systemRed() : PlatformColors::secondary()));
    add(m_stateLabel);
    update();
}

void StatusBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), backgroundColour());
    painter.fillRect(QRect(0, 0, width(), 1), PlatformColors::separator());
}

} // namespace tavik
