#pragma once

#include "Tavik/Core/RiskLevel.h"
#include "Tavik/Core/SiteColor.h"

#include <QFont>
#include <QFrame>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <initializer_list>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QTextEdit;
class QVBoxLayout;

namespace tavik {

// The common ground of the sheets' views, which the sheet presenter shows in its window-modal
// dialog. A sheet never closes itself: its buttons call the actions it was built with, and the
// presenter closes it when the application state's active sheet changes. Return presses the
// default button; Escape presses the cancel-role button. Fonts given through scaled() follow the
// font scale.
class SheetBody : public QWidget {
    Q_OBJECT
public:
    explicit SheetBody(QWidget* parent = nullptr);

    // --- building blocks ----------------------------------------------------------------------
    enum class Tone { primary, secondary, tertiary };

    // A plain-text label with a scaled font, wrapped at its spaces where it is wider than its place.
    QLabel* text(const QString& text, double base, QFont::Weight weight = QFont::Normal,
                 Tone tone = Tone::primary, bool monospaced = false);
    // A label of our own text with **bold** and `code` spans drawn as such; the text is escaped.
    QLabel* markup(const QString& text, double base, Tone tone = Tone::secondary);
    // A symbol drawn in one colour; scaled from a base size unless fixed.
    QLabel* symbol(const QString& name, const QColor& color, double size, bool scaledSize = true);
    // Text the user can select and copy, wrapped anywhere (paths have no spaces to wrap at).
    QTextEdit* selectable(const QString& text, double base, Tone tone = Tone::secondary,
                          bool monospaced = true);
    // The site's risk at a glance: a triangle in production, a dot otherwise, in the site's colour.
    QWidget* riskMark(RiskLevel risk, SiteColor color);
    QPushButton* button(const QString& title);
    // A thin horizontal line between parts of the sheet.
    QFrame* divider();
    // The sheet's one column: `margin` on every side, `spacing` between its parts.
    QVBoxLayout* column(int margin, int spacing);
    // Widgets side by side from the left; the rest of the row stays empty.
    static QHBoxLayout* row(std::initializer_list<QWidget*> widgets, int spacing);
    // The closing row: the buttons at its right end, in order.
    static QHBoxLayout* buttonRow(std::initializer_list<QPushButton*> buttons);
    // Every click of the button runs the action, when there is one.
    void onClick(QPushButton* button, std::function<void()> action);
    // The button Return presses.
    QPushButton* defaultButton(const QString& title);
    // The button Escape presses.
    QPushButton* cancelRoleButton(const QString& title);
    static bool hasCancelRole(const QPushButton* button);

    void setForeground(QWidget* widget, const QColor& color);
    QColor toneColor(Tone tone) const;
    void scaled(QWidget* widget, double base, QFont::Weight weight = QFont::Normal, bool monospaced = false);

    // **bold** and `code` as HTML, everything else escaped.
    static QString markupHtml(const QString& text);
    // Spaces and tabs trimmed at both ends; line breaks stay.
    static QString trimmedSpaces(const QString& text);

private:
    struct ScaledFont {
        QPointer<QWidget> widget;
        double base;
        QFont::Weight weight;
        bool monospaced;
    };
    void applyFonts();

    QList<ScaledFont> m_fonts;
};

} // namespace tavik
