#pragma once

#include <QPointer>
#include <QWidget>

#include <optional>

namespace tavik {

// Keeps input methods out of a secret field while it has focus: the field gets the hidden,
// sensitive, no-prediction hints and no input method, any half-composed text is dropped, and the
// field's own settings come back when it loses focus or goes away. One field at a time.
class InputSourceGuard {
public:
    InputSourceGuard() = delete;

    static constexpr Qt::InputMethodHints secretHints =
        Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText;

    // Does nothing while engaged: the first field's settings are the ones that come back.
    static void engage(QWidget* field);
    // Restores the remembered field's settings; does nothing when not engaged.
    static void disengage();
    static bool isEngaged() { return saved().has_value(); }
    // The field whose settings are remembered; null when not engaged or when it is gone.
    static QWidget* engagedField() { return saved() ? saved()->field.data() : nullptr; }

    // Engages on every focus-in of the field and disengages on focus-out and when it is destroyed.
    static void watch(QWidget* field);

private:
    struct Saved {
        QPointer<QWidget> field;
        Qt::InputMethodHints hints;
        bool inputMethodEnabled = false;
    };
    static std::optional<Saved>& saved();
};

} // namespace tavik
