#include "Tavik/Transport/EmbeddedTransportRegistry.h"

#include <QCoreApplication>
#include <QFutureWatcher>
#include <QPromise>

namespace tavik {

EmbeddedTransportRegistry::Factory EmbeddedTransportRegistry::factory;
EmbeddedTransportRegistry::InteractivePromptHook EmbeddedTransportRegistry::interactivePrompt;
EmbeddedTransportRegistry::HostKeyDecisionHook EmbeddedTransportRegistry::hostKeyDecision;

namespace {

// Asks `hook` on the main thread and forwards its one answer; anything but a proper answer
// (no hook, a throwing hook, a cancelled or failed future) becomes `refusal`.
template <typename T, typename Question, typename Hook>
QFuture<T> askOnMainThread(const Question& question, const Hook& hookRef, T refusal)
{
    auto promise = std::make_shared<QPromise<T>>();
    promise->start();
    QFuture<T> answer = promise->future();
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
    auto ask = [question, &hookRef, refusal, promise, settle]() {
        // Taken back before it could be put: nobody waits for an answer.
        if (promise->isCanceled()) {
            promise->finish();
            return;
        }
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
        auto* watcher = new QFutureWatcher<T>();
        // The asker taking its question back (its connection ended) takes it back from the hook.
        auto* asker = new QFutureWatcher<T>(watcher);
        QObject::connect(asker, &QFutureWatcherBase::canceled, watcher, [pending, promise]() mutable {
            pending.cancel();
            promise->finish();
        });
        QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, [watcher, settle]() {
            settle(watcher->future());
            watcher->deleteLater();
        });
        watcher->setFuture(pending);
        asker->setFuture(promise->future());
    };
    QMetaObject::invokeMethod(QCoreApplication::instance(), ask, Qt::QueuedConnection);
    return answer;
}

} // namespace

QFuture<bool> EmbeddedTransportRegistry::askHostKeyDecision(const HostKeyQuestion& question)
{
    return askOnMainThread<bool>(question, hostKeyDecision, false);
}

QFuture<std::optional<QStringList>>
EmbeddedTransportRegistry::askInteractivePrompt(const InteractivePrompt& prompt)
{
    return askOnMainThread<std::optional<QStringList>>(prompt, interactivePrompt, std::nullopt);
}

} // namespace tavik
