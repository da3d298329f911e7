#include "Tavik/App/InteractivePromptRequest.h"

namespace tavik {

InteractivePromptRequest::InteractivePromptRequest(InteractivePrompt prompt, QString siteName)
    : m_prompt(std::move(prompt)), m_siteName(std::move(siteName)),
      m_promise(std::make_unique<QPromise<std::optional<QStringList>>>())
{
    m_future = m_promise->future();
    m_promise->start();
}

// A request released unanswered counts as cancelled, so the connection never waits forever.
InteractivePromptRequest::~InteractivePromptRequest()
{
    finish(std::nullopt);
}

void InteractivePromptRequest::finish(std::optional<QStringList> answers)
{
    if (!m_promise)
        return;
    auto promise = std::move(m_promise);
    promise->addResult(std::move(answers));
    promise->finish();
}

} // namespace tavik
