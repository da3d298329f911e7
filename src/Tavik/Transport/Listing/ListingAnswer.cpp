#include "Tavik/Transport/Listing/ListingAnswer.h"

#include "Tavik/Transport/Listing/BoundedAnswer.h"

#include <QCoreApplication>

#include <algorithm>

namespace tavik {

ListingAnswer::ListingAnswer(QString path, ListingForm form, ListingNames names, RemoteTextCodec codec,
                             Limits limits)
    : m_path(std::move(path)), m_limits(limits), m_reader(form, names, codec, limits.window, limits.held)
{}

QString ListingAnswer::tooManyEntries(const QString& path)
{
    return QCoreApplication::translate("Tavik", "폴더에 든 항목이 너무 많아 목록을 보여 주지 않습니다: ") +
           path;
}

std::optional<QString> ListingAnswer::take(Stream stream, QByteArrayView bytes)
{
    m_received += bytes.size();
    if (m_received > m_limits.received) {
        m_reader.letGo();
        return BoundedAnswer::tooLarge(m_limits.received);
    }
    if (stream == Stream::error) {
        // Only its start says why a listing failed; the rest (a line per unreadable entry) is not kept.
        const qsizetype kept = std::min(bytes.size(), m_limits.errorKept - m_error.size());
        m_error.append(bytes.first(kept));
        if (kept == bytes.size())
            return std::nullopt;
        if (!m_errorCut) {
            m_errorCut = true;
            m_keptEndsMidLine = !m_error.isEmpty() && !m_error.endsWith('\n');
        }
        qsizetype lines = bytes.sliced(kept).count('\n');
        if (m_keptEndsMidLine && lines > 0) {
            // That line's end: it is a kept line, not one left out.
            --lines;
            m_keptEndsMidLine = false;
        }
        m_errorLinesLeftOut += lines;
        return std::nullopt;
    }
    if (!m_reader.feed(bytes))
        return tooManyEntries(m_path);
    return std::nullopt;
}

} // namespace tavik
