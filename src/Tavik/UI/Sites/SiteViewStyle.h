#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QFrame;
class QLabel;
class QWidget;

namespace tavik {

// The shared look of the catalogue's views: scaled fonts, the hierarchical text tones, the
// inspector's warning colour, and labels that never interpret outside text.
class SiteViewStyle {
public:
    SiteViewStyle() = delete;

    enum class Tone { primary, secondary, tertiary, accent, warning };

    // The localised text of a Korean key.
    static QString text(const char* key);

    // The system font at base × scale rounded to the half point.
    static QFont font(double base, QFont::Weight weight = QFont::Normal, bool monospaced = false);
    static QColor color(Tone tone);
    // sRGB 0.79, 0.63, 0.23.
    static QColor warning();

    // A plain-text label; the text is shown as it stands.
    static QLabel* label(const QString& text, double base, Tone tone = Tone::primary,
                         QFont::Weight weight = QFont::Normal, QWidget* parent = nullptr);
    // One line of plain text cut with an ellipsis where it does not fit.
    static QLabel* elidedLabel(const QString& text, Qt::TextElideMode mode, double base,
                               Tone tone = Tone::primary, QFont::Weight weight = QFont::Normal,
                               bool monospaced = false);
    // A label whose own markup (bold between "**", code between backquotes) is drawn; every
    // inserted value must already be escaped by markupEscaped().
    static QLabel* markupLabel(const QString& markup, double base, Tone tone = Tone::primary,
                               QWidget* parent = nullptr);
    // The inline markup as the label draws it.
    static QString markupToHtml(const QString& markup);
    static QString markupEscaped(const QString& value);

    static void setTone(QLabel* label, Tone tone);
    static void setTone(QWidget* widget, Tone tone, bool text);

    // A one-pixel line between the parts of a view.
    static QFrame* divider();
};

} // namespace tavik
