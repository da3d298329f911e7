#include "Tavik/Features/Console/CharacterCap.h"

#include <QTextBoundaryFinder>

#include <algorithm>

namespace tavik {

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
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, held.constData() + from, length);
    qsizetype count = 0;
    qsizetype start = 0;
    for (qsizetype next = finder.toNextBoundary(); next > 0; next = finder.toNextBoundary()) {
        if (next >= length) {
            m_lastStart = from + start;
            ++count;
            break;
        }
        start = next;
        ++count;
    }
    return count;
}

qsizetype CharacterCap::prefixEnd(const QString& held, qsizetype n)
{
    // Segmented in a window that grows until it holds n boundaries short of its own end (the end
    // of a window cuts a cluster in two, so a boundary there proves nothing).
    qsizetype window = std::min(held.size(), n + longestCluster * 2);
    for (;;) {
        m_segmented += window;
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, held.constData(), window);
        qsizetype found = 0;
        qsizetype position = 0;
        while (found < n) {
            const qsizetype next = finder.toNextBoundary();
            if (next <= 0 || (next >= window && window < held.size()))
                break;
            position = next;
            ++found;
        }
        if (found == n || window == held.size())
            return position;
        window = std::min(held.size(), window * 2);
    }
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
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.constData() + start, text.size() - start);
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
