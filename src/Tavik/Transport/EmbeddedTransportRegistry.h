#pragma once

#include "Tavik/Transport/EmbeddedTransportConfig.h"
#include "Tavik/Transport/HostKeyQuestion.h"
#include "Tavik/Transport/InteractivePrompt.h"
#include "Tavik/Transport/QuestionOwner.h"
#include "Tavik/Transport/ServerTransport.h"

#include <QFuture>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace tavik {

// The three process-wide hooks, set once at start-up on the main thread before any session
// exists and never cleared.
class EmbeddedTransportRegistry {
public:
    using Factory = std::function<std::shared_ptr<ServerTransport>(const EmbeddedTransportConfig&)>;
    // Run on the main thread; the future finishes once, with one answer per field, or none
    // when the user cancelled. A future that is cancelled or fails counts as cancelled.
    using InteractivePromptHook =
        std::function<QFuture<std::optional<QStringList>>(const InteractivePrompt&)>;
    // Run on the main thread; true trusts the offered key. Cancelled or failed counts as false.
    using HostKeyDecisionHook = std::function<QFuture<bool>(const HostKeyQuestion&)>;

    EmbeddedTransportRegistry() = delete;

    static Factory factory;
    static InteractivePromptHook interactivePrompt;
    static HostKeyDecisionHook hostKeyDecision;

    // For transports, from any thread: puts the question to the hook on the main thread and
    // finishes exactly once, on the main thread. An unset hook refuses / cancels. Cancelling the
    // returned future withdraws the question: the hook's future is cancelled as well. So does
    // withdrawing its `owner`, which also finishes the returned future refused / cancelled; an
    // owner withdrawn already has the question refused without putting it.
    static QFuture<bool> askHostKeyDecision(const HostKeyQuestion& question,
                                            const std::shared_ptr<QuestionOwner>& owner = nullptr);
    static QFuture<std::optional<QStringList>>
    askInteractivePrompt(const InteractivePrompt& prompt,
                         const std::shared_ptr<QuestionOwner>& owner = nullptr);
};

} // namespace tavik
