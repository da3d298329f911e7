#include "Tavik/Features/Console/CharacterCap.h"

#include <QTextBoundaryFinder>

#include <algorithm>

namespace tavik {

namespace {

// Calls onBoundary with each character boundary after the start of text (which must be one), in
// order, until it answers false. Two ASCII characters in a row are always two characters (unless
// they are CR LF), and a character always ends after a control character, so only the stretches
// between such places go through the text engine, a few thousand code units at a time.
template <typename OnBoundary>
void forEachBoundary(const QChar* text, qsizetype length, OnBoundary onBoundary)
{
    constexpr qsizetype window = 4096;
    const auto plain = [&](qsizetype k) { return text[k].unicode() < 0x80; };
    // A boundary certainly lies before text[k] (0 < k < length).
    const auto certain = [&](qsizetype k) {
        const char16_t before = text[k - 1].unicode();
        return before != u'\r' && (before < 0x20 || (before < 0x80 && plain(k)));
    };
    qsizetype i = 0;
    while (i < length) {
        if (plain(i) && text[i] != u'\r' && (i + 1 == length || plain(i + 1))) {
            ++i;
            if (!onBoundary(i))
                return;
            continue;
        }
        const qsizetype limit = std::min(length, i + window);
        qsizetype end = i + 1;
        while (end < limit && !certain(end))
            ++end;
        const bool known = end == length || certain(end);
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text + i, end - i);
        qsizetype reached = i;
        for (qsizetype next = finder.toNextBoundary(); next > 0; next = finder.toNextBoundary()) {
            // The end of a window that cuts a character in two is no boundary.
            if (i + next == end && !known)
                break;
            if (!onBoundary(i + next))
                return;
            reached = i + next;
        }
        if (reached == i) {
            // One character of more than a window's length: taken as ended there.
            if (!onBoundary(end))
                return;
            reached = end;
        }
        i = reached;
    }
}

} // namespace

void CharacterCap::reset()
{
    m_count = -1;
    m_size = 0;
    m_lastStart = 0;
}

qsizetype CharacterCap::countFrom(const QString& held, qsizetype from)
{
    const qsizetype length = held.size() - from;
    if (length <= 0)
        return 0;
    m_segmented += length;
    qsizetype count = 0;
    qsizetype start = 0;
    forEachBoundary(held.constData() + from, length, [&](qsizetype next) {
        ++count;
        if (next >= length) {
            m_lastStart = from + start;
            return false;
        }
        start = next;
        return true;
    });
    return count;
}

qsizetype CharacterCap::prefixEnd(const QString& held, qsizetype n)
{
    qsizetype found = 0;
    qsizetype position = 0;
    forEachBoundary(held.constData(), held.size(), [&](qsizetype next) {
        m_segmented += next - position;
        position = next;
        return ++found < n;
    });
    return position;
}

void CharacterCap::append(QString& held, QStringView text, qsizetype cap)
{
    if (m_count < 0 || m_size != held.size()) {
        m_count = countFrom(held, 0);
        m_size = held.size();
    }
    const qsizetype oldSize = held.size();
    held.append(text);
    if (!text.isEmpty()) {
        // The new text may extend the last character (a combining mark, a second jamo): counting
        // starts again where that character starts.
        const bool reopen = m_count > 0 && oldSize - m_lastStart <= longestCluster;
        const qsizetype from = reopen ? m_lastStart : oldSize;
        m_count += countFrom(held, from) - (reopen ? 1 : 0);
    }
    if (cap <= 0) {
        held.clear();
        reset();
        m_count = 0;
        return;
    }
    if (m_count > cap) {
        const qsizetype cut = prefixEnd(held, m_count - cap);
        held.remove(0, cut);
        m_lastStart -= cut;
        m_count = cap;
        if (m_lastStart < 0) // the cut ran into the last character: count what is left afresh
            m_count = countFrom(held, 0);
    }
    m_size = held.size();
}

QString CharacterCap::lastCharacters(const QString& text, qsizetype n)
{
    if (text.size() <= n)
        return text;
    if (n <= 0)
        return QString();
    // A boundary follows every control character (line feed, tab), so segmenting may start just
    // after one; the window reaches back far enough for n characters of ordinary length.
    qsizetype reach = n * 4 + longestCluster;
    for (;;) {
        qsizetype start = std::max<qsizetype>(0, text.size() - reach);
        // Back to just after a control character (a carriage return only when no line feed
        // follows it: the pair is one character).
        while (start > 0 && (text.at(start - 1).unicode() >= 0x20 ||
                             (text.at(start - 1) == u'\r' && text.at(start) == u'\n')))
            --start;
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.constData() + start,
                                   text.size() - start);
        finder.toEnd();
        for (qsizetype k = 0; k < n; ++k) {
            const qsizetype position = finder.toPreviousBoundary();
            if (position > 0 && k == n - 1)
                return text.mid(start + position);
            if (position == 0 && k == n - 1)
                return text.mid(start);
            if (position <= 0)
                break;
        }
        if (start == 0)
            return text;
        reach *= 2;
    }
}

} // namespace tavik
