#pragma once

#include "Tavik/Transport/InteractivePrompt.h"

#include <QFuture>
#include <QPromise>
#include <QStringList>
#include <QUuid>

#include <memory>
#include <optional>

namespace tavik {

// An authentication prompt waiting for the user. The asking connection holds the future; the
// answers (one per field, or none when cancelled) reach it exactly once. Main thread only.
class InteractivePromptRequest {
public:
    explicit InteractivePromptRequest(InteractivePrompt prompt);
    ~InteractivePromptRequest();
    InteractivePromptRequest(const InteractivePromptRequest&) = delete;
    InteractivePromptRequest& operator=(const InteractivePromptRequest&) = delete;

    const QUuid& id() const { return m_id; }
    const InteractivePrompt& prompt() const { return m_prompt; }
    QFuture<std::optional<QStringList>> future() const { return m_future; }
    bool isAnswered() const { return !m_promise; }

    // Answers once; later calls do nothing.
    void finish(std::optional<QStringList> answers);

private:
    const QUuid m_id = QUuid::createUuid();
    const InteractivePrompt m_prompt;
    std::unique_ptr<QPromise<std::optional<QStringList>>> m_promise;
    QFuture<std::optional<QStringList>> m_future;
};

} // namespace tavik
