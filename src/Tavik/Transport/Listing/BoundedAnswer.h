#pragma once

#include "Tavik/Transport/Listing/AnswerBound.h"
#include "Tavik/Transport/Listing/CommandAnswer.h"

#include <QByteArray>

namespace tavik {

// A command's two streams as bytes, held within a bound: past it the command fails with a
// sentence, or, for the user's own commands, only the last part of each stream is kept.
class BoundedAnswer final : public CommandAnswer {
public:
    explicit BoundedAnswer(AnswerBound bound) : m_bound(bound) {}

    std::optional<QString> take(Stream stream, QByteArrayView bytes) override;

    const QByteArray& output() const { return m_output; }
    const QByteArray& error() const { return m_error; }

    // The sentence of an answer that passed `bytes`.
    static QString tooLarge(qsizetype bytes);

private:
    AnswerBound m_bound;
    QByteArray m_output;
    QByteArray m_error;
};

} // namespace tavik
