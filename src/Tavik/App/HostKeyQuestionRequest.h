#pragma once

#include "Tavik/Transport/HostKeyQuestion.h"

#include <QFuture>
#include <QPromise>
#include <QString>
#include <QUuid>

#include <memory>
#include <optional>

namespace tavik {

// A host-key question waiting for the user. The asking connection holds the future; the answer
// reaches it exactly once. Main thread only.
class HostKeyQuestionRequest {
public:
    // `siteName`: the asking site as the catalogue names it, empty when none is known.
    explicit HostKeyQuestionRequest(HostKeyQuestion question, QString siteName = {});
    ~HostKeyQuestionRequest();
    HostKeyQuestionRequest(const HostKeyQuestionRequest&) = delete;
    HostKeyQuestionRequest& operator=(const HostKeyQuestionRequest&) = delete;

    const QUuid& id() const { return m_id; }
    const HostKeyQuestion& question() const { return m_question; }
    const QString& siteName() const { return m_siteName; }
    QFuture<bool> future() const { return m_future; }
    bool isAnswered() const { return !m_promise; }

    // Answers once (true trusts the key); later calls do nothing.
    void finish(bool trust);

private:
    const QUuid m_id = QUuid::createUuid();
    const HostKeyQuestion m_question;
    const QString m_siteName;
    std::unique_ptr<QPromise<bool>> m_promise;
    QFuture<bool> m_future;
};

} // namespace tavik
