/*
 * Gives sheets a common stock of labels, text views, buttons, marks and layouts. The widget
 * builders make each widget a child of the sheet and leave its placing to the caller. Text labels
 * and views pass through scaled(), which records their base size so that applyFonts() can set
 * their fonts anew when the shared type scale changes. Colours are taken from the palette once,
 * when a widget is built. A button's role is held as Qt's default flag or as a property that
 * hasCancelRole() reads.
 */
#include "Tavik/UI/Sheets/SheetBody.h"

#include "Tavik/App/Typography.h"
#include "Tavik/UI/Sheets/SheetPresenter.h"
#include "Tavik/UI/Widgets/SystemSymbol.h"
#include "Tavik/UI/Widgets/ViewStyle.h"
#include "Tavik/UI/Window/NeighbourViews.h"

#include <QAbstractTextDocumentLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTextEdit>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace tavik {

namespace {

// The most lines selectable text shows before it scrolls.
constexpr int selectableLines = 8;

} // namespace

SheetBody::SheetBody(QWidget* parent) : QWidget(parent)
{
    connect(&Typography::shared(), &Typography::scaleChanged, this, &SheetBody::applyFonts);
}

QColor SheetBody::toneColor(Tone tone) const
{
    switch (tone) {
    case Tone::secondary:
        return ViewStyle::secondary(palette());
    case Tone::tertiary:
        return ViewStyle::tertiary(palette());
    case Tone::primary:
        break;
    }
    return ViewStyle::primary(palette());
}

// Labels draw with WindowText and text views with Text, so both roles are set and either kind of
// widget can be passed.
void SheetBody::setForeground(QWidget* widget, const QColor& color)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    widget->setPalette(palette);
}

// Records the size before scaling, so repeated scale changes do not build on each other. Call it
// once for a widget: a second call adds a second entry, and applyFonts() would go through both,
// the later one winning.
void SheetBody::scaled(QWidget* widget, double base, QFont::Weight weight, bool monospaced)
{
    m_fonts.append({widget, base, weight, monospaced});
    QFont font = Typography::shared().font(base, monospaced);
    font.setWeight(weight);
    widget->setFont(font);
}

void SheetBody::applyFonts()
{
    for (const auto& entry : m_fonts) {
        if (!entry.widget)
            continue;
        QFont font = Typography::shared().font(entry.base, entry.monospaced);
        font.setWeight(entry.weight);
        entry.widget->setFont(font);
    }
    // New fonts change the size the contents ask for. A sheet with a fixed size keeps it, as its
    // minimum and maximum bound the resize.
    adjustSize();
}

QLabel* SheetBody::text(const QString& content, double base, QFont::Weight weight, Tone tone, bool monospaced)
{
    auto* label = new QLabel(content, this);
    // Without this a label guesses the format, and a file name that looks like HTML would be drawn
    // as markup.
    label->setTextFormat(Qt::PlainText);
    // A sheet is only so wide: a sentence longer than a line goes on to the next, never past its edge.
    label->setWordWrap(true);
    scaled(label, base, weight, monospaced);
    setForeground(label, toneColor(tone));
    return label;
}

QString SheetBody::markupHtml(const QString& text)
{
    // Escaping comes first, so tags in the text stay text and only those added below take effect.
    // It leaves asterisks and backticks alone. The lazy match stops at the nearest closing mark:
    // "**a** and **b**" gives two bold words, not one bold run.
    QString html = text.toHtmlEscaped();
    static const QRegularExpression bold(QStringLiteral("\\*\\*(.+?)\\*\\*"));
    static const QRegularExpression code(QStringLiteral("`(.+?)`"));
    html.replace(bold, QStringLiteral("<b>\\1</b>"));
    html.replace(code, QStringLiteral("<code>\\1</code>"));
    return html;
}

QLabel* SheetBody::markup(const QString& content, double base, Tone tone)
{
    auto* label = new QLabel(this);
    label->setTextFormat(Qt::RichText);
    label->setText(markupHtml(content));
    label->setWordWrap(true);
    scaled(label, base);
    setForeground(label, toneColor(tone));
    return label;
}

QLabel* SheetBody::symbol(const QString& name, const QColor& color, double size, bool scaledSize)
{
    auto* label = new QLabel(this);
    // The scale is read once. A symbol is not recorded for applyFonts(), so it keeps this size
    // when the scale changes later.
    const double points = scaledSize ? Typography::shared().fontSize(size) : size;
    label->setPixmap(SystemSymbol::pixmap(name, color, points, devicePixelRatioF()));
    // Rounded up so that a fraction is not cut off: 16.5 points give a label 17 wide and high.
    label->setFixedSize(int(std::ceil(points)), int(std::ceil(points)));
    label->setObjectName(name);
    return label;
}

QTextEdit* SheetBody::selectable(const QString& content, double base, Tone tone, bool monospaced)
{
    auto* view = new QTextEdit(this);
    view->setReadOnly(true);
    view->setAcceptRichText(false);
    view->setPlainText(content);
    view->setFrameShape(QFrame::NoFrame);
    view->setLineWrapMode(QTextEdit::WidgetWidth);
    view->setWordWrapMode(QTextOption::WrapAnywhere);
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    view->viewport()->setAutoFillBackground(false);
    view->setStyleSheet(QStringLiteral("QTextEdit { background: transparent; }"));
    view->document()->setDocumentMargin(0);
    scaled(view, base, QFont::Normal, monospaced);
    setForeground(view, toneColor(tone));
    // Whole up to a few lines; a longer text (a path thousands of characters long) scrolls there,
    // so the sheet's buttons stay on the screen.
    const auto fit = [view] {
        // With a line spacing of 16 the limit is 8 * 16 + 2 = 130: a document 48 high gives a view
        // of 50, and one 320 high is held at 130 and scrolls.
        const int whole = int(std::ceil(view->document()->size().height())) + 2;
        view->setFixedHeight(std::min(whole, selectableLines * view->fontMetrics().lineSpacing() + 2));
    };
    // The height depends on where lines wrap, so it is worked out again when a new width or font
    // changes the document's size. The call after this sets the height for the text already there.
    connect(view->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, view, fit);
    fit();
    return view;
}

QWidget* SheetBody::riskMark(RiskLevel risk, SiteColor siteColor)
{
    // A mark from NeighbourViews is used when there is one; otherwise one is drawn below. Both
    // carry the same object name, so they can be looked up alike.
    if (QWidget* shared = NeighbourViews::riskMark(risk, siteColor, this)) {
        shared->setObjectName(QStringLiteral("riskMark"));
        return shared;
    }
    const QColor colour = color(siteColor);
    auto* mark = new QLabel(this);
    mark->setObjectName(QStringLiteral("riskMark"));
    mark->setFixedWidth(10);
    mark->setAlignment(Qt::AlignCenter);
    if (risk == RiskLevel::production) {
        // The triangle follows the type scale as it stands now, while the circle below has a fixed
        // size of 7 * 16 / 12, about 9.3 points.
        const double size = Typography::shared().fontSize(9);
        mark->setPixmap(
            SystemSymbol::pixmap(QStringLiteral("triangle.fill"), colour, size, devicePixelRatioF()));
    } else {
        mark->setPixmap(SystemSymbol::pixmap(QStringLiteral("circle.fill"), colour, 7 * 16.0 / 12.0,
                                             devicePixelRatioF()));
    }
    return mark;
}

QPushButton* SheetBody::button(const QString& title)
{
    auto* item = new QPushButton(title, this);
    // Push buttons in a dialog are auto-default unless told otherwise, and Return could then press
    // one that was not meant as the default.
    item->setAutoDefault(false);
    item->setDefault(false);
    return item;
}

QPushButton* SheetBody::cancelRoleButton(const QString& title)
{
    auto* item = button(title);
    item->setProperty(SheetPresenter::cancelRole, true);
    return item;
}

// A null button, or one that was never given the property, counts as having no cancel role.
bool SheetBody::hasCancelRole(const QPushButton* button)
{
    return button && button->property(SheetPresenter::cancelRole).toBool();
}

QPushButton* SheetBody::defaultButton(const QString& title)
{
    auto* item = button(title);
    item->setDefault(true);
    return item;
}

// Strips tabs and Unicode space separators, the no-break space among them, but keeps line breaks,
// which QString::trimmed() would remove. For a tab, a space, "a b" and a space, start stops at 2
// and end at 5, leaving "a b". In a text of blanks alone start reaches end, and the result is
// empty.
QString SheetBody::trimmedSpaces(const QString& text)
{
    const auto blank = [](QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; };
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && blank(text.at(start)))
        ++start;
    while (end > start && blank(text.at(end - 1)))
        --end;
    return text.mid(start, end - start);
}

QFrame* SheetBody::divider()
{
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    return line;
}

// Installs the layout on the sheet itself, so call it once for a sheet: a widget holds one layout,
// and Qt refuses a second.
QVBoxLayout* SheetBody::column(int margin, int spacing)
{
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(margin, margin, margin, margin);
    stack->setSpacing(spacing);
    return stack;
}

QHBoxLayout* SheetBody::row(std::initializer_list<QWidget*> widgets, int spacing)
{
    auto* line = new QHBoxLayout;
    line->setSpacing(spacing);
    for (QWidget* widget : widgets)
        line->addWidget(widget);
    // The stretch takes the spare width after the widgets and keeps them together at the leading
    // edge; buttonRow() puts it first, which pushes its buttons to the far edge.
    line->addStretch(1);
    return line;
}

QHBoxLayout* SheetBody::buttonRow(std::initializer_list<QPushButton*> buttons)
{
    auto* line = new QHBoxLayout;
    line->addStretch(1);
    for (QPushButton* button : buttons)
        line->addWidget(button);
    return line;
}

void SheetBody::onClick(QPushButton* button, std::function<void()> action)
{
    // With the sheet as context, the connection and the action it holds go when either the button
    // or the sheet does. An empty action is checked for because calling an empty std::function
    // throws.
    connect(button, &QPushButton::clicked, this, [action = std::move(action)] {
        if (action)
            action();
    });
}

} // namespace tavik
