/*
 * Passes a stream's output and its closing message to handlers that may be set later than the data
 * arrives. Both setters and deliverClose() end in replay(), which hands over whatever is held once
 * the matching handler exists.
 */
#include "Tavik/Transport/TerminalChannel.h"

namespace tavik {

void TerminalChannel::setOnOutput(OutputHandler handler)
{
    m_onOutput = std::move(handler);
    if (m_onOutput)
        m_outputHandlerSeen = true;
    replay();
}

void TerminalChannel::setOnClose(CloseHandler handler)
{
    m_onClose = std::move(handler);
    replay();
}

void TerminalChannel::deliverOutput(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return;
    // Chunks held here are not yet reported to outputConsumed(); replay() does that after handling
    // each one.
    if (!m_ended && !m_onOutput && !m_outputHandlerSeen) {
        // Only a channel that nobody has bound yet keeps its output; after an unbind it is dropped.
        m_heldOutput.append(bytes);
        return;
    }
    if (!m_ended && m_onOutput) {
        // A copy, so a handler that replaces itself through setOnOutput() does not destroy the
        // function still running.
        const OutputHandler handler = m_onOutput;
        handler(bytes);
    }
    outputConsumed(bytes.size());
}

void TerminalChannel::deliverClose(const QString& message, Ending ending)
{
    if (m_ended)
        return;
    m_ended = true;
    m_ending = ending;
    m_heldClose = message;
    replay();
}

void TerminalChannel::replay()
{
    if (!m_heldOutput.isEmpty() && m_onOutput) {
        // Emptied before the loop, so a nested replay() cannot deliver these chunks twice.
        const QList<QByteArray> held = std::exchange(m_heldOutput, {});
        const OutputHandler handler = m_onOutput;
        for (const QByteArray& chunk : held) {
            handler(chunk);
            outputConsumed(chunk.size());
        }
    }
    // The closing message never overtakes held output.
    if (m_heldClose && !m_closeReported && m_onClose && m_heldOutput.isEmpty()) {
        m_closeReported = true;
        const QString message = *std::exchange(m_heldClose, std::nullopt);
        const CloseHandler handler = m_onClose;
        handler(message);
    }
}

} // namespace tavik
