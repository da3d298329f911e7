#pragma once

#include "Tavik/Core/RiskLevel.h"

#include <QString>
#include <QVector>

namespace tavik {

// Decides whether a paste into a terminal needs the user's confirmation first: dangerous command
// patterns on staging and production sites, and several lines that would run at once on
// production sites. Pure: no state, no input or output.
class PasteGuard {
public:
    PasteGuard() = delete;

    struct Reason {
        QString title;   // localised
        QString excerpt; // the offending line(s) of the paste

        friend bool operator==(const Reason&, const Reason&) = default;
    };

    class Verdict {
    public:
        static Verdict pass() { return Verdict(); }
        // reasons must not be empty
        static Verdict confirm(QVector<Reason> reasons) { return Verdict(std::move(reasons)); }

        bool isPass() const { return m_reasons.isEmpty(); }
        bool isConfirm() const { return !m_reasons.isEmpty(); }
        const QVector<Reason>& reasons() const { return m_reasons; }

        friend bool operator==(const Verdict&, const Verdict&) = default;

    private:
        Verdict() = default;
        explicit Verdict(QVector<Reason> reasons) : m_reasons(std::move(reasons)) {}
        QVector<Reason> m_reasons;
    };

    // Judges the text as it reaches the program (PasteText::sendable); excerpts come from that.
    static Verdict inspect(const QString& text, RiskLevel risk);

    // Lines that would run at once when the text is pasted at a shell prompt. A terminal runs every
    // carriage return, so CR LF, a lone CR and LF all end a line, and so does ^O at a readline
    // prompt. The text is judged as it is sent (PasteText::sendable).
    static qint64 executableLineCount(const QString& text);

private:
    static QString excerpt(const QString& text, qsizetype matchStart, qsizetype matchEnd);
    static QString firstLine(const QString& text);
    static QVector<Reason> dedupe(const QVector<Reason>& reasons);
};

} // namespace tavik
