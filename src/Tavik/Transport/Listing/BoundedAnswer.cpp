#include "Tavik/Transport/Listing/BoundedAnswer.h"

#include "Tavik/Transport/FileSizeText.h"

#include <QCoreApplication>

namespace tavik {

namespace {

// Keeps the last `most` bytes, from the start of a line where one begins within them; trimmed
// only when twice that is held, so that each byte is moved a bounded number of times.
void keepLast(QByteArray& held, qsizetype most)
{
    if (held.size() <= 2 * most)
        return;
    qsizetype from = held.size() - most;
    const qsizetype lineStart = held.indexOf('\n', from);
    if (lineStart >= 0 && lineStart + 1 < held.size())
        from = lineStart + 1;
    held.remove(0, from);
}

} // namespace

QString BoundedAnswer::tooLarge(qsizetype bytes)
{
    return QCoreApplication::translate("Tavik", "서버의 답이 너무 커서 받다가 멈췄습니다 (한도 %1)")
        .arg(fileSizeText(bytes));
}

std::optional<QString> BoundedAnswer::take(Stream stream, QByteArrayView bytes)
{
    QByteArray& held = stream == Stream::output ? m_output : m_error;
    if (m_bound.past == AnswerBound::Past::keepLast) {
        // A single chunk larger than the bound is cut before it is copied.
        if (bytes.size() > m_bound.bytes) {
            held.clear();
            bytes = bytes.last(m_bound.bytes);
        }
        held.append(bytes);
        keepLast(held, m_bound.bytes);
        return std::nullopt;
    }
    if (bytes.size() > m_bound.bytes - m_output.size() - m_error.size()) {
        // Nothing of it is kept: the command fails as a whole.
        m_output.clear();
        m_error.clear();
        return tooLarge(m_bound.bytes);
    }
    held.append(bytes);
    return std::nullopt;
}

} // namespace tavik
