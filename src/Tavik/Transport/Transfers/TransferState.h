#pragma once

#include <QString>

namespace tavik {

// Where one queued transfer stands. waiting and running are active; the rest are finished.
class TransferState {
public:
    enum class Kind { waiting, running, done, doneWithWarning, skipped, failed };

    static TransferState waiting() { return TransferState(Kind::waiting, -1, {}); }
    // progress: the fraction done, 0 to 1, or -1 while unknown.
    static TransferState running(double progress) { return TransferState(Kind::running, progress, {}); }
    static TransferState done() { return TransferState(Kind::done, -1, {}); }
    static TransferState doneWithWarning(QString message)
    {
        return TransferState(Kind::doneWithWarning, -1, std::move(message));
    }
    static TransferState skipped(QString reason)
    {
        return TransferState(Kind::skipped, -1, std::move(reason));
    }
    static TransferState failed(QString message)
    {
        return TransferState(Kind::failed, -1, std::move(message));
    }

    Kind kind() const { return m_kind; }
    // Meaningful for running only.
    double progress() const { return m_progress; }
    // The warning, reason or failure sentence; empty for the other states.
    const QString& message() const { return m_message; }

    bool isActive() const { return m_kind == Kind::waiting || m_kind == Kind::running; }
    bool isFinished() const { return !isActive(); }
    // Running with a progress figure (not the indeterminate -1).
    bool showsProgress() const { return m_kind == Kind::running && m_progress >= 0; }
    // From one progress figure to another: a live figure, not a new stage of the transfer.
    static bool isProgressStep(const TransferState& before, const TransferState& after)
    {
        return before.showsProgress() && after.showsProgress();
    }

    friend bool operator==(const TransferState& a, const TransferState& b)
    {
        if (a.m_kind != b.m_kind)
            return false;
        if (a.m_kind == Kind::running)
            return a.m_progress == b.m_progress;
        return a.m_message == b.m_message;
    }

private:
    TransferState(Kind kind, double progress, QString message)
        : m_kind(kind), m_progress(progress), m_message(std::move(message))
    {}

    Kind m_kind;
    double m_progress;
    QString m_message;
};

} // namespace tavik
