#pragma once

#include <QLabel>
#include <QStringList>

namespace tavik {

// The label column that every labelled settings row lines up to: wide enough for the widest
// row title in the current language at the current font scale.
class SettingsMetrics {
public:
    SettingsMetrics() = delete;

    // The localised titles of every labelled settings row.
    static const QStringList& labels();
    // The column's width in points, measured afresh on every call.
    static int labelWidth();
    // The width for a list of titles at a font scale; 98 for an empty list.
    static int labelWidth(const QStringList& titles, double scale);
    // Where captions under a row's control start.
    static int controlInset() { return labelWidth() + 8; }

    // A row title, right-aligned in a column labelWidth() wide.
    class Label : public QLabel {
    public:
        explicit Label(const QString& title, QWidget* parent = nullptr);
        // Picks up a changed font scale.
        void refresh();
    };
};

} // namespace tavik
