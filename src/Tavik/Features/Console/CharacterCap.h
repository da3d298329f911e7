#pragma once

#include <QString>
#include <QStringView>

namespace tavik {

// Keeps a growing text to its newest `cap` user-perceived characters (extended grapheme clusters)
// without segmenting what it already holds again: it remembers how many characters the text has
// and where the last one starts, and segments only what is appended (from that last character
// on, which new text may extend) and what it cuts off the front. A cluster longer than
// longestCluster code units is taken as ended there, so that no pathological run of combining
// marks makes each append re-read it.
class CharacterCap {
public:
    static constexpr qsizetype longestCluster = 32;

    // Appends text to held and drops its oldest characters beyond cap. held must be the text this
    // cap last returned; anything else (another entry, a changed text) is counted afresh.
    void append(QString& held, QStringView text, qsizetype cap);
    void reset();

    // Code units the counting has segmented so far (tests check that appends cost what they add).
    qint64 segmentedCodeUnits() const { return m_segmented; }

    // The last n user-perceived characters of text, segmenting only its end (from the last
    // control character that comes early enough; a cluster never spans one).
    static QString lastCharacters(const QString& text, qsizetype n);

private:
    // Counts the characters of held from `from` on (a character boundary) and notes where the last
    // one starts.
    qsizetype countFrom(const QString& held, qsizetype from);
    // The offset just after the first n characters of held.
    qsizetype prefixEnd(const QString& held, qsizetype n);

    qsizetype m_count = -1; // characters in the held text; -1 when not known
    qsizetype m_size = 0;   // the held text's size when last counted
    qsizetype m_lastStart = 0;
    qint64 m_segmented = 0;
};

} // namespace tavik
