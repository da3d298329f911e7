#pragma once

#include "Tavik/Transport/TerminalChannel.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <memory>

namespace tavik::test {

// An in-memory shell channel. The test plays the remote side with emitOutput / emitClose,
// which are posted to the main thread like a real channel's deliveries (run the event loop to
// see them), or outputNow / closeNow, which deliver at once. Everything the holder sends is
// recorded.
class FakeTerminalChannel : public TerminalChannel, public std::enable_shared_from_this<FakeTerminalChannel> {
public:
    static std::shared_ptr<FakeTerminalChannel> create();

    // What close() reports through onClose.
    QString closeMessage = QStringLiteral("연결이 닫혔습니다.");

    void emitOutput(const QByteArray& bytes);
    void emitClose(const QString& message, Ending ending = Ending::broken);
    void outputNow(const QByteArray& bytes) { deliverOutput(bytes); }
    void closeNow(const QString& message, Ending ending = Ending::broken) { deliverClose(message, ending); }

    void write(const QByteArray& bytes) override;
    void resize(int columns, int rows) override;
    void close() override;

    // Every write() that reached the remote side (writes after the end are dropped).
    const QList<QByteArray>& writes() const { return m_writes; }
    QByteArray written() const;
    const QList<QPair<int, int>>& resizes() const { return m_resizes; }
    int closeCalls() const { return m_closeCalls; }

protected:
    FakeTerminalChannel() = default;

private:
    QList<QByteArray> m_writes;
    QList<QPair<int, int>> m_resizes;
    int m_closeCalls = 0;
    bool m_closing = false;
};

} // namespace tavik::test
