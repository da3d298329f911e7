#pragma once

#include "Tavik/Transport/InteractivePrompt.h"

#include <QFuture>
#include <QPromise>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <memory>
#include <optional>

namespace tavik {

// An authentication prompt waiting for the user. The asking connection holds the future; the
// answers (one per field, or none when cancelled) reach it exactly once. Main thread only.
class InteractivePromptRequest {
public:
    // `siteName`: the asking site as the catalogue names it, empty when none is known.
    explicit InteractivePromptRequest(InteractivePrompt prompt, QString siteName = {});
    ~InteractivePromptRequest();
    InteractivePromptRequest(const InteractivePromptRequest&) = delete;
    InteractivePromptRequest& operator=(const InteractivePromptRequest&) = delete;

    const QUuid& id() const { return m_id; }
    const InteractivePrompt& prompt() const { return m_prompt; }
    const QString& siteName() const { return m_siteName; }
    QFuture<std::optional<QStringList>> future() const { return m_future; }
    bool isAnswered() const { return !m_promise; }

    // Answers once; later calls do nothing.
    void finish(std::optional<QStringList> answers);

private:
    const QUuid m_id = QUuid::createUuid();
    const InteractivePrompt m_prompt;
    const QString m_siteName;
    std::unique_ptr<QPromise<std::optional<QStringList>>> m_promise;
    QFuture<std::optional<QStringList>> m_future;
};

} // namespace tavik
