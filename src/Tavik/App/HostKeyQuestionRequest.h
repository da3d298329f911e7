#pragma once

#include "Tavik/Transport/HostKeyQuestion.h"

#include <QFuture>
#include <QPromise>
#include <QUuid>

#include <memory>
#include <optional>

namespace tavik {

// A host-key question waiting for the user. The asking connection holds the future; the answer
// reaches it exactly once. Main thread only.
class HostKeyQuestionRequest {
public:
    explicit HostKeyQuestionRequest(HostKeyQuestion question);
    ~HostKeyQuestionRequest();
    HostKeyQuestionRequest(const HostKeyQuestionRequest&) = delete;
    HostKeyQuestionRequest& operator=(const HostKeyQuestionRequest&) = delete;

    const QUuid& id() const { return m_id; }
    const HostKeyQuestion& question() const { return m_question; }
    QFuture<bool> future() const { return m_future; }
    bool isAnswered() const { return !m_promise; }

    // Answers once (true trusts the key); later calls do nothing.
    void finish(bool trust);

private:
    const QUuid m_id = QUuid::createUuid();
    const HostKeyQuestion m_question;
    std::unique_ptr<QPromise<bool>> m_promise;
    QFuture<bool> m_future;
};

} // namespace tavik
