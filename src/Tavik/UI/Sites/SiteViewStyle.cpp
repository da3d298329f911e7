/*
 * Builds the fonts, colours, labels and divider lines the catalogue's widgets share, and keeps no
 * state between calls. Tones are worked out from the application palette at each call, so a widget
 * keeps the colours it was given until its tone is set again. Text reaches a label by two paths:
 * plain labels show it literally, while markup labels turn a small inline markup into HTML, and
 * values inserted there must be escaped first.
 */
#include "Tavik/UI/Sites/SiteViewStyle.h"

#include "Tavik/App/Typography.h"
#include "Tavik/UI/Widgets/ElidedLabel.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFrame>
#include <QLabel>
#include <QPalette>

namespace tavik {

QString SiteViewStyle::text(const char* key)
{
    return QCoreApplication::translate("Tavik", key);
}

QFont SiteViewStyle::font(double base, QFont::Weight weight, bool monospaced)
{
    QFont f = Typography::shared().font(base, monospaced);
    f.setWeight(weight);
    return f;
}

QColor SiteViewStyle::warning()
{
    return QColor::fromRgbF(0.79f, 0.63f, 0.23f, 1.0f);
}

QColor SiteViewStyle::color(Tone tone)
{
    const QPalette palette = QApplication::palette();
    // The secondary and tertiary tones are this same colour at 55% and 30% opacity, so they follow
    // a light or dark palette.
    QColor c = palette.color(QPalette::WindowText);
    switch (tone) {
    case Tone::primary:
        break;
    case Tone::secondary:
        c.setAlphaF(0.55f);
        break;
    case Tone::tertiary:
        c.setAlphaF(0.3f);
        break;
    case Tone::accent:
        c = palette.color(QPalette::Highlight);
        break;
    case Tone::warning:
        c = warning();
        break;
    }
    return c;
}

// The text flag only decides whether WindowText changes too; Text and ButtonText take the tone
// either way.
void SiteViewStyle::setTone(QWidget* widget, Tone tone, bool text)
{
    QPalette palette = widget->palette();
    const QColor c = color(tone);
    palette.setColor(text ? QPalette::WindowText : QPalette::ButtonText, c);
    palette.setColor(QPalette::Text, c);
    palette.setColor(QPalette::ButtonText, c);
    widget->setPalette(palette);
}

void SiteViewStyle::setTone(QLabel* label, Tone tone)
{
    // The third argument selects the QWidget overload; without it this function would call itself.
    setTone(label, tone, true);
    label->setProperty("tone", int(tone));
}

QLabel* SiteViewStyle::label(const QString& text, double base, Tone tone, QFont::Weight weight,
                             QWidget* parent)
{
    auto* l = new QLabel(parent);
    l->setTextFormat(Qt::PlainText);
    l->setText(text);
    l->setFont(font(base, weight));
    setTone(l, tone);
    return l;
}

QLabel* SiteViewStyle::elidedLabel(const QString& text, Qt::TextElideMode mode, double base, Tone tone,
                                   QFont::Weight weight, bool monospaced)
{
    auto* l = new ElidedLabel(mode);
    l->setText(text);
    l->setFont(font(base, weight, monospaced));
    setTone(l, tone);
    return l;
}

QString SiteViewStyle::markupEscaped(const QString& value)
{
    // HTML escaping has to come first: run after the replacements, it would escape the ampersand
    // of &#42; and the entity would show as text.
    QString out = value.toHtmlEscaped();
    // Keep an inserted value from closing or opening the text's own emphasis.
    out.replace(QLatin1Char('*'), QStringLiteral("&#42;"));
    out.replace(QLatin1Char('`'), QStringLiteral("&#96;"));
    return out;
}

QString SiteViewStyle::markupToHtml(const QString& markup)
{
    QString html;
    bool bold = false;
    bool code = false;
    // A single pass with one open/closed flag per mark. A lone asterisk is copied as it stands,
    // and so is an ampersand, which keeps the entities made by markupEscaped() intact.
    for (qsizetype i = 0; i < markup.size(); ++i) {
        const QChar c = markup.at(i);
        if (c == QLatin1Char('*') && i + 1 < markup.size() && markup.at(i + 1) == QLatin1Char('*')) {
            html += bold ? QStringLiteral("</b>") : QStringLiteral("<b>");
            bold = !bold;
            ++i;
        } else if (c == QLatin1Char('`')) {
            html += code ? QStringLiteral("</code>") : QStringLiteral("<code>");
            code = !code;
        } else if (c == QLatin1Char('<')) {
            html += QStringLiteral("&lt;");
        } else if (c == QLatin1Char('>')) {
            html += QStringLiteral("&gt;");
        } else {
            html += c;
        }
    }
    // A mark left open is closed at the end of the text, so an unpaired backquote sets the rest of
    // the label in code.
    if (code)
        html += QStringLiteral("</code>");
    if (bold)
        html += QStringLiteral("</b>");
    return html;
}

QLabel* SiteViewStyle::markupLabel(const QString& markup, double base, Tone tone, QWidget* parent)
{
    auto* l = new QLabel(parent);
    l->setTextFormat(Qt::RichText);
    l->setText(markupToHtml(markup));
    l->setWordWrap(true);
    l->setFont(font(base));
    l->setTextInteractionFlags(Qt::NoTextInteraction);
    l->setOpenExternalLinks(false);
    setTone(l, tone);
    return l;
}

QFrame* SiteViewStyle::divider()
{
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setFixedHeight(1);
    return line;
}

} // namespace tavik
