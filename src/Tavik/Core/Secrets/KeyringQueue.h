#pragma once

#include "Tavik/Core/Secrets/PasswordVault.h"

#include <QFuture>
#include <QString>
#include <QThreadPool>
#include <QUuid>

#include <memory>

namespace tavik {

// The keyring's calls made for the window, off the main thread: unlocking the keyring may put a
// prompt before the user for as long as they like, and the window must not freeze meanwhile. One
// worker thread, so the calls keep the order in which they were asked.
class KeyringQueue {
public:
    explicit KeyringQueue(std::shared_ptr<PasswordVault> vault);
    // Waits for what was asked: a removal the catalogue promised is carried out.
    ~KeyringQueue();

    KeyringQueue(const KeyringQueue&) = delete;
    KeyringQueue& operator=(const KeyringQueue&) = delete;

    // What the keyring answered (PasswordVault). The queue's copy of the password is wiped once
    // the keyring has had it.
    QFuture<PasswordVault::Refusal> save(QString password, const QUuid& id, const QString& label);
    QFuture<PasswordVault::Refusal> remove(const QUuid& id);
    // Blocks until every call asked so far has finished (tests, shutdown).
    void waitForDone();

private:
    std::shared_ptr<PasswordVault> m_vault;
    QThreadPool m_worker;
};

} // namespace tavik
