/*
 * Turns a transfer's direction, paths and state into the strings, symbol names, colour and size a
 * list row shows, with nothing kept between calls. The status element has three forms:
 * statusSymbol answers for finished kinds, statusText for waiting and for running with a figure,
 * and showsIndicator for running without one. Callers can therefore test them in turn, and no kind
 * handled here gets two of them.
 */
#include "Tavik/UI/Files/TransferRow.h"

#include "Tavik/Transport/DisplayName.h"
#include "Tavik/Transport/PathWords.h"
#include "Tavik/UI/Widgets/ViewStyle.h"

#include <QCoreApplication>

#include <cmath>

namespace tavik {

QString TransferRow::arrowSymbol(const TransferItem& item)
{
    return item.direction() == TransferDirection::upload ? QStringLiteral("arrow.up")
                                                         : QStringLiteral("arrow.down");
}

QString TransferRow::name(const TransferItem& item)
{
    return DisplayName::of(PathWords::lastComponent(item.localPath()));
}

QString TransferRow::destination(const TransferItem& item)
{
    return DisplayName::of(item.direction() == TransferDirection::upload ? item.remotePath()
                                                                         : item.localPath());
}

QString TransferRow::percentText(double progress)
{
    // 0.456 becomes 45.6 and is cut to 45, giving "45%". Because nothing is rounded up, 100%
    // appears only once progress reaches 1.
    return QString::number(static_cast<long long>(std::trunc(progress * 100))) + QLatin1Char('%');
}

QString TransferRow::statusText(const TransferState& state)
{
    switch (state.kind()) {
    case TransferState::Kind::waiting:
        return QCoreApplication::translate("Tavik", "대기");
    case TransferState::Kind::running:
        // Negative progress means there is no figure. percentText would turn -1 into "-100%", so
        // that case yields no text and showsIndicator picks it up.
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
    // An empty result makes TransferRowDelegate::helpEvent show no tip, so the kinds left to the
    // default have none.
    switch (state.kind()) {
    case TransferState::Kind::doneWithWarning:
    case TransferState::Kind::skipped:
    case TransferState::Kind::failed:
        return state.message();
    default:
        return {};
    }
}

bool TransferRow::showsIndicator(const TransferState& state)
{
    return state.kind() == TransferState::Kind::running && state.progress() < 0;
}

QColor TransferRow::statusColor(const TransferState& state, const QPalette& palette)
{
    switch (state.kind()) {
    case TransferState::Kind::waiting:
        return ViewStyle::tertiary(palette);
    case TransferState::Kind::done:
        return ViewStyle::green();
    case TransferState::Kind::doneWithWarning:
        return ViewStyle::orange();
    case TransferState::Kind::failed:
        return ViewStyle::red();
    // Running and skipped land here, so a skipped row's symbol has the same muted colour as a
    // percentage.
    default:
        return ViewStyle::secondary(palette);
    }
}

double TransferRow::statusSymbolSize(const TransferState& state)
{
    return state.kind() == TransferState::Kind::doneWithWarning ? 11 : 10;
}

} // namespace tavik
