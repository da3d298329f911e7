/*
 * Recolours the text of marked controls by changing the palette they are painted with, and leaves
 * the painting itself to the base style. Each draw first decides whether the control is enabled
 * and marked: a button carries the property itself, a menu item carries it on its action. Whatever
 * fails that test goes through unchanged.
 */
#include "Tavik/UI/Widgets/DestructiveStyle.h"

#include "Tavik/UI/Widgets/PlatformColors.h"

#include <QAction>
#include <QMenu>
#include <QStyleOption>

namespace tavik {

namespace {

bool isDestructive(const QObject* object)
{
    return object && object->property(DestructiveStyle::property).toBool();
}

// The menu item an option paints: menus hand the style no action, only the item's rectangle.
const QAction* menuActionOf(const QStyleOption& option, const QWidget* widget)
{
    // The action is found by the centre of the item's rectangle; another widget or an empty spot
    // gives null, which isDestructive takes as unmarked.
    const auto* menu = qobject_cast<const QMenu*>(widget);
    return menu ? menu->actionAt(option.rect.center()) : nullptr;
}

} // namespace

DestructiveStyle::DestructiveStyle() : QProxyStyle() {}

void DestructiveStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                                   const QWidget* widget) const
{
    const bool enabled = option && option->state.testFlag(State_Enabled);
    bool red = false;
    if (enabled && element == CE_PushButtonLabel)
        red = isDestructive(widget);
    else if (enabled && element == CE_MenuItem && !option->state.testFlag(State_Selected))
        red = isDestructive(menuActionOf(*option, widget));
    if (!red) {
        QProxyStyle::drawControl(element, option, painter, widget);
        return;
    }
    const QColor colour = PlatformColors::systemRed();
    if (const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option)) {
        // The option is const and belongs to the caller, so the colour goes into a copy that lasts
        // for this call. Several roles are set because styles differ in which one they use for
        // text.
        QStyleOptionMenuItem copy(*item);
        for (const auto role : {QPalette::Text, QPalette::ButtonText, QPalette::WindowText})
            copy.palette.setColor(role, colour);
        QProxyStyle::drawControl(element, &copy, painter, widget);
    } else if (const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option)) {
        QStyleOptionButton copy(*button);
        for (const auto role : {QPalette::ButtonText, QPalette::WindowText})
            copy.palette.setColor(role, colour);
        QProxyStyle::drawControl(element, &copy, painter, widget);
    } else {
        QProxyStyle::drawControl(element, option, painter, widget);
    }
}

} // namespace tavik
