#include "Tavik/UI/Window/StatusBanner.h"

#include "Tavik/UI/Widgets/TextLines.h"

#include <QFontMetrics>
#include <QRegularExpression>

#include <algorithm>
#include <numeric>
#include <optional>

namespace tavik {

namespace {

// Where this application's sentences join their parts: a lead and the path or names it is about
// ("…: /srv/a"), and the pieces of a report ("전송을 마쳤다 · a.txt · …").
const QRegularExpression& partSeparator()
{
    static const QRegularExpression separator(QStringLiteral(": | · | — "));
    return separator;
}

// `text` laid out in lines of `width` at most, without the spaces where the lines break.
QStringList laidOut(const QString& text, const QFont& font, int width)
{
    QStringList lines = TextLines::laidOut(text, font, width);
    for (QString& line : lines)
        line = line.trimmed();
    return lines;
}

// As above, with every line also no wider than `width` as the label measures it on its own, which
// can come out a few pixels wider than within the layout.
QStringList wrapped(const QString& text, const QFont& font, int width)
{
    const QFontMetrics metrics(font);
    int layoutWidth = width;
    for (;;) {
        const QStringList lines = laidOut(text, font, layoutWidth);
        int widest = 0;
        for (const QString& line : lines)
            widest = std::max(widest, metrics.horizontalAdvance(line));
        if (widest <= width || layoutWidth <= 1)
            return lines;
        layoutWidth = std::max(1, layoutWidth - (widest - width));
    }
}

} // namespace

StatusBanner::StatusBanner(QWidget* parent) : PlainLabel(QString(), parent) {}

void StatusBanner::setSentence(const QString& sentence)
{
    m_sentence = sentence;
    fitWithin(m_width);
}

void StatusBanner::fitWithin(int width)
{
    m_width = width;
    const QMargins margins = contentsMargins();
    const int available = width - margins.left() - margins.right();
    if (available <= 0) {
        setText(m_sentence);
        adjustSize();
        return;
    }
    const QStringList shown = lines(m_sentence, font(), available);
    setText(shown.join(QLatin1Char('\n')));
    adjustSize();
    // The label's own measure of its lines can come out a little narrower than each line's advance.
    int widest = 0;
    for (const QString& line : shown)
        widest = std::max(widest, fontMetrics().horizontalAdvance(line));
    resize(std::min(std::max(widest + margins.left() + margins.right(), this->width()), width), height());
}

QStringList StatusBanner::lines(const QString& sentence, const QFont& font, int width)
{
    // The sentence's own line breaks stay; the layout takes only its own separator for one.
    QString text = sentence;
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    width = std::max(1, width);
    const auto fits = [&](const QString& candidate) {
        return wrapped(candidate, font, width).size() <= StatusBanner::maxLines;
    };
    if (fits(text))
        return wrapped(text, font, width);

    QStringList parts;
    QStringList separators;
    qsizetype from = 0;
    for (auto it = partSeparator().globalMatch(text); it.hasNext();) {
        const auto match = it.next();
        parts.append(text.mid(from, match.capturedStart() - from));
        separators.append(match.captured());
        from = match.capturedEnd();
    }
    parts.append(text.mid(from));
    const auto joined = [&] {
        QString out = parts.first();
        for (qsizetype i = 0; i < separators.size(); ++i)
            out += separators[i] + parts[i + 1];
        return out;
    };

    const QFontMetrics metrics(font);
    const QString ellipsis(QChar(0x2026));
    const auto shortened = [&](const QString& part, int pixels) {
        const QString elided = metrics.elidedText(part, Qt::ElideMiddle, pixels);
        return elided.isEmpty() ? ellipsis : elided;
    };
    // Longest first: a path or a list of names outweighs the words around it.
    QList<qsizetype> order(parts.size());
    std::iota(order.begin(), order.end(), 0);
    const QStringList original = parts;
    std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
        return metrics.horizontalAdvance(original[a]) > metrics.horizontalAdvance(original[b]);
    });
    for (const qsizetype index : order) {
        const QString part = original[index];
        // The widest shortening of this part with which the sentence fits.
        int low = 0;
        int high = metrics.horizontalAdvance(part);
        std::optional<QString> best;
        while (low <= high) {
            const int middle = low + (high - low) / 2;
            parts[index] = shortened(part, middle);
            if (fits(joined())) {
                best = parts[index];
                low = middle + 1;
            } else {
                high = middle - 1;
            }
        }
        if (best) {
            parts[index] = *best;
            return wrapped(joined(), font, width);
        }
        parts[index] = ellipsis;
    }
    // Not even the sentence's bare frame fits (a window narrower than a few words): one line, its
    // middle left out.
    return {metrics.elidedText(text, Qt::ElideMiddle, width)};
}

} // namespace tavik
