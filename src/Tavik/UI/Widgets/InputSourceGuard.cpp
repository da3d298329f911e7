#include "Tavik/UI/Widgets/InputSourceGuard.h"

#include <QEvent>
#include <QGuiApplication>
#include <QInputMethod>

#include <utility>

namespace tavik {

namespace {

class FocusWatcher : public QObject {
public:
    explicit FocusWatcher(QWidget* field) : QObject(field) { field->installEventFilter(this); }
    ~FocusWatcher() override
    {
        // The field is going away; forget it if it is the one engaged (its pointer is already cleared).
        if (InputSourceGuard::isEngaged() && !InputSourceGuard::engagedField()) {
            InputSourceGuard::disengage();
        }
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::FocusIn) {
            InputSourceGuard::engage(static_cast<QWidget*>(watched));
        } else if ((event->type() == QEvent::FocusOut || event->type() == QEvent::Hide) &&
                   InputSourceGuard::engagedField() == watched) {
            InputSourceGuard::disengage();
        }
        return false;
    }
};

} // namespace

std::optional<InputSourceGuard::Saved>& InputSourceGuard::saved()
{
    // The one process-wide remembered state; touched on the main thread only.
    static std::optional<Saved> state;
    return state;
}

void InputSourceGuard::engage(QWidget* field)
{
    if (saved() || !field) {
        return;
    }
    saved() = Saved{field, field->inputMethodHints(), field->testAttribute(Qt::WA_InputMethodEnabled)};
    // Drop any composition in progress before the secret text starts.
    QGuiApplication::inputMethod()->reset();
    field->setInputMethodHints(field->inputMethodHints() | secretHints);
    field->setAttribute(Qt::WA_InputMethodEnabled, false);
    QGuiApplication::inputMethod()->update(Qt::ImHints | Qt::ImEnabled);
}

void InputSourceGuard::disengage()
{
    std::optional<Saved> state = std::exchange(saved(), std::nullopt);
    if (!state) {
        return;
    }
    if (QWidget* field = state->field.data()) {
        field->setInputMethodHints(state->hints);
        field->setAttribute(Qt::WA_InputMethodEnabled, state->inputMethodEnabled);
    }
    QGuiApplication::inputMethod()->update(Qt::ImHints | Qt::ImEnabled);
}

void InputSourceGuard::watch(QWidget* field)
{
    if (field) {
        new FocusWatcher(field); // owned by the field
    }
}

} // namespace tavik
