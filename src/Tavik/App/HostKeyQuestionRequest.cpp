#include "Tavik/App/HostKeyQuestionRequest.h"

namespace tavik {

HostKeyQuestionRequest::HostKeyQuestionRequest(HostKeyQuestion question, QString siteName)
    : m_question(std::move(question)), m_siteName(std::move(siteName)),
      m_promise(std::make_unique<QPromise<bool>>())
{
    m_future = m_promise->future();
    m_promise->start();
}

// A request released unanswered refuses, so the connection never waits forever.
HostKeyQuestionRequest::~HostKeyQuestionRequest()
{
    finish(false);
}

void HostKeyQuestionRequest::finish(bool trust)
{
    if (!m_promise)
        return;
    auto promise = std::move(m_promise);
    promise->addResult(trust);
    promise->finish();
}

} // namespace tavik
