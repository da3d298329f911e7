#include "Tavik/Transport/EmbeddedTransportRegistry.h"

#include "Tavik/Core/Threads/MainThreadPromise.h"

#include <QCoreApplication>
#include <QFutureWatcher>
#include <QPromise>

namespace tavik {

EmbeddedTransportRegistry::Factory EmbeddedTransportRegistry::factory;
EmbeddedTransportRegistry::InteractivePromptHook EmbeddedTransportRegistry::interactivePrompt;
EmbeddedTransportRegistry::HostKeyDecisionHook EmbeddedTransportRegistry::hostKeyDecision;

namespace {

// Asks `hook` on the main thread and forwards its one answer; anything but a proper answer
// (no hook, a throwing hook, a cancelled or failed future) becomes `refusal`, and so does the
// withdrawal of `owner`.
template <typename T, typename Question, typename Hook>
QFuture<T> askOnMainThread(Question question, const Hook& hookRef, T refusal,
                           const std::shared_ptr<QuestionOwner>& owner)
{
    if (owner && owner->asker())
        question.sessionID = owner->asker();
    const auto promise = startedMainThreadPromise<T>();
    QFuture<T> answer = promise->future();
    // The hook's future once the question is put, held while it is open. Main thread only.
    auto put = std::make_shared<QFuture<T>>();
    auto settle = [promise, refusal](const QFuture<T>& future) {
        // Taken back already: finishing twice would run the asker's continuation twice.
        if (promise->future().isFinished())
            return;
        T value = refusal;
        if (future.isValid() && !future.isCanceled() && future.resultCount() > 0) {
            try {
                value = future.result();
            } catch (...) {
                value = refusal;
            }
        }
        promise->addResult(value);
        promise->finish();
    };
    auto ask = [question, &hookRef, refusal, promise, settle, put]() {
        // Taken back before it could be put: nobody waits for an answer.
        if (promise->isCanceled()) {
            promise->finish();
            return;
        }
        // Withdrawn by its owner before it could be put: refused already, never shown.
        if (promise->future().isFinished())
            return;
        if (!hookRef) {
            promise->addResult(refusal);
            promise->finish();
            return;
        }
        QFuture<T> pending;
        try {
            pending = hookRef(question);
        } catch (...) {
            promise->addResult(refusal);
            promise->finish();
            return;
        }
        if (!pending.isValid() || pending.isFinished()) {
            settle(pending);
            return;
        }
        *put = pending;
        auto* watcher = new QFutureWatcher<T>();
        // The asker taking its question back (its connection ended) takes it back from the hook.
        auto* asker = new QFutureWatcher<T>(watcher);
        QObject::connect(asker, &QFutureWatcherBase::canceled, watcher, [pending, promise]() mutable {
            pending.cancel();
            promise->finish();
        });
        QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, [watcher, settle, put]() {
            settle(watcher->future());
            *put = QFuture<T>();
            watcher->deleteLater();
        });
        watcher->setFuture(pending);
        asker->setFuture(promise->future());
    };
    // On the main thread, where questions are put: a sheet the question opened closes, and a
    // question not yet put never is. Held weakly: the owner outlives its questions, and an answered
    // one (a password) is not kept for it.
    auto takeBack = [weakPromise = std::weak_ptr(promise), weakPut = std::weak_ptr(put), refusal] {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [weakPromise, weakPut, refusal] {
                const auto promise = weakPromise.lock();
                if (!promise || promise->future().isFinished())
                    return;
                if (const auto pending = weakPut.lock())
                    pending->cancel();
                promise->addResult(refusal);
                promise->finish();
            },
            Qt::QueuedConnection);
    };
    if (owner && !owner->hold(std::move(takeBack))) {
        promise->addResult(refusal);
        promise->finish();
        return answer;
    }
    QMetaObject::invokeMethod(QCoreApplication::instance(), ask, Qt::QueuedConnection);
    return answer;
}

} // namespace

QFuture<bool> EmbeddedTransportRegistry::askHostKeyDecision(const HostKeyQuestion& question,
                                                            const std::shared_ptr<QuestionOwner>& owner)
{
    return askOnMainThread<bool>(question, hostKeyDecision, false, owner);
}

QFuture<std::optional<QStringList>>
EmbeddedTransportRegistry::askInteractivePrompt(const InteractivePrompt& prompt,
                                                const std::shared_ptr<QuestionOwner>& owner)
{
    return askOnMainThread<std::optional<QStringList>>(prompt, interactivePrompt, std::nullopt, owner);
}

} // namespace tavik
