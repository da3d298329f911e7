#include "Tavik/UI/Files/TransferRow.h"

#include "Tavik/App/Typography.h"
#include "Tavik/Transport/PathWords.h"
#include "Tavik/UI/Widgets/ActivityIndicator.h"
#include "Tavik/UI/Widgets/ElidedLabel.h"
#include "Tavik/UI/Widgets/SystemSymbol.h"
#include "Tavik/UI/Widgets/ViewStyle.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <cmath>

namespace tavik {

namespace {

QFont scaledFont(double base, QFont::Weight weight = QFont::Normal, bool monospaced = false)
{
    QFont font = Typography::shared().font(base, monospaced);
    font.setWeight(weight);
    return font;
}

void setForeground(QWidget* widget, const QColor& color)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    widget->setPalette(palette);
}

} // namespace

TransferRow::TransferRow(TransferItemPtr item, QWidget* parent) : QWidget(parent), m_item(std::move(item))
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 5, 10, 5);
    row->setSpacing(8);

    const bool upload = m_item->direction() == TransferDirection::upload;
    auto* arrow = new QLabel(this);
    const double arrowSize = Typography::shared().fontSize(9);
    arrow->setPixmap(SystemSymbol::pixmap(upload ? QStringLiteral("arrow.up") : QStringLiteral("arrow.down"),
                                          ViewStyle::secondary(palette()), arrowSize, devicePixelRatioF()));
    arrow->setObjectName(upload ? QStringLiteral("arrow.up") : QStringLiteral("arrow.down"));
    arrow->setFixedWidth(12);
    arrow->setAlignment(Qt::AlignCenter);
    row->addWidget(arrow);

    auto* names = new QVBoxLayout;
    names->setSpacing(1);
    auto* name = new QLabel(PathWords::lastComponent(m_item->localPath()), this);
    name->setObjectName(QStringLiteral("name"));
    name->setTextFormat(Qt::PlainText);
    name->setFont(scaledFont(13));
    names->addWidget(name);
    auto* target = new ElidedLabel(Qt::ElideLeft, this);
    target->setObjectName(QStringLiteral("destination"));
    target->setText(destination(*m_item));
    target->setFont(scaledFont(10, QFont::Normal, true));
    setForeground(target, ViewStyle::tertiary(palette()));
    names->addWidget(target);
    row->addLayout(names, 1);
    row->addSpacing(6);

    m_indicator = new ActivityIndicator(8, this);
    row->addWidget(m_indicator);
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("status"));
    m_status->setTextFormat(Qt::PlainText);
    row->addWidget(m_status);

    connect(m_item.get(), &TransferItem::stateChanged, this, &TransferRow::update);
    update();
}

QString TransferRow::destination(const TransferItem& item)
{
    return item.direction() == TransferDirection::upload ? item.remotePath() : item.localPath();
}

QString TransferRow::percentText(double progress)
{
    return QString::number(static_cast<long long>(std::trunc(progress * 100))) + QLatin1Char('%');
}

QString TransferRow::statusText(const TransferState& state)
{
    switch (state.kind()) {
    case TransferState::Kind::waiting:
        return QCoreApplication::translate("Tavik", "대기");
    case TransferState::Kind::running:
        return state.progress() >= 0 ? percentText(state.progress()) : QString();
    default:
        return {};
    }
}

QString TransferRow::statusSymbol(const TransferState& state)
{
    switch (state.kind()) {
    case TransferState::Kind::done:
        return QStringLiteral("checkmark");
    case TransferState::Kind::doneWithWarning:
        return QStringLiteral("checkmark.circle.trianglebadge.exclamationmark");
    case TransferState::Kind::skipped:
        return QStringLiteral("minus.circle");
    case TransferState::Kind::failed:
        return QStringLiteral("exclamationmark.triangle.fill");
    default:
        return {};
    }
}

QString TransferRow::statusHelp(const TransferState& state)
{
    switch (state.kind()) {
    case TransferState::Kind::doneWithWarning:
    case TransferState::Kind::skipped:
    case TransferState::Kind::failed:
        return state.message();
    default:
        return {};
    }
}

void TransferRow::update()
{
    const TransferState& state = m_item->state();
    const bool indeterminate = state.kind() == TransferState::Kind::running && state.progress() < 0;
    m_indicator->setVisible(indeterminate);
    m_status->setVisible(!indeterminate);
    m_status->setToolTip(statusHelp(state));
    if (const QString symbol = statusSymbol(state); !symbol.isEmpty()) {
        QColor colour = ViewStyle::secondary(palette());
        double size = 10;
        if (state.kind() == TransferState::Kind::done)
            colour = ViewStyle::green();
        else if (state.kind() == TransferState::Kind::doneWithWarning) {
            colour = ViewStyle::orange();
            size = 11;
        } else if (state.kind() == TransferState::Kind::failed)
            colour = ViewStyle::red();
        m_status->setText(QString());
        m_status->setPixmap(
            SystemSymbol::pixmap(symbol, colour, Typography::shared().fontSize(size), devicePixelRatioF()));
        m_status->setProperty("symbol", symbol);
        return;
    }
    m_status->setProperty("symbol", QString());
    m_status->setPixmap(QPixmap());
    const bool running = state.kind() == TransferState::Kind::running;
    m_status->setFont(scaledFont(10, QFont::Normal, running));
    setForeground(m_status, running ? ViewStyle::secondary(palette()) : ViewStyle::tertiary(palette()));
    m_status->setText(statusText(state));
}

} // namespace tavik
