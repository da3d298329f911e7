/*
 * Applies settings to a window that a view cannot reach while it is being built, by placing a
 * zero-sized child in the view and waiting for its show event. The child belongs to the view and
 * is deleted with it.
 */
#include "Tavik/UI/Window/WindowAccessor.h"

#include "Tavik/UI/Window/MainWindow.h"

#include <QDialog>
#include <QEvent>
#include <QLayout>
#include <QTimer>

namespace tavik {

WindowAccessor::WindowAccessor(std::function<void(QWidget* window)> configure, QWidget* parent)
    : QWidget(parent), m_configure(std::move(configure))
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedSize(0, 0);
}

bool WindowAccessor::event(QEvent* event)
{
    // Each show event queues the closure again, so it may run many times on one window and should
    // only set values, not add to them.
    if (event->type() == QEvent::Show) {
        QTimer::singleShot(0, this, [self = QPointer<WindowAccessor>(this)] {
            if (self && self->isVisible() && self->window() && self->m_configure)
                self->m_configure(self->window());
        });
    }
    return QWidget::event(event);
}

void WindowAccessor::tagsAsMainWindow(QWidget* view)
{
    new WindowAccessor(
        [](QWidget* window) { window->setProperty(MainWindow::propertyName, MainWindow::tag()); }, view);
}

std::function<void(QWidget* window)> WindowAccessor::resizableSheetSetting(int minWidth, int minHeight)
{
    return [minWidth, minHeight](QWidget* window) {
        // A layout with a fixed size constraint would impose its own limits on the window and
        // defeat the minimum and maximum set below.
        if (QLayout* layout = window->layout())
            layout->setSizeConstraint(QLayout::SetDefaultConstraint);
        window->setMinimumSize(minWidth, minHeight);
        window->setMaximumSize(4000, 4000);
        if (auto* dialog = qobject_cast<QDialog*>(window))
            dialog->setSizeGripEnabled(true);
    };
}

WindowAccessor* WindowAccessor::resizableSheet(QWidget* view, int minWidth, int minHeight)
{
    return new WindowAccessor(resizableSheetSetting(minWidth, minHeight), view);
}

} // namespace tavik
