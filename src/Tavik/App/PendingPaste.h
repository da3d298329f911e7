#pragma once

#include "Tavik/Features/Terminal/PasteGuard.h"

#include <QString>
#include <QUuid>
#include <QVector>

#include <memory>

namespace tavik {

class Session;

// A risky paste waiting for the user's confirmation.
struct PendingPaste {
    QUuid id = QUuid::createUuid();
    std::shared_ptr<Session> session;
    QString text;
    QVector<PasteGuard::Reason> reasons;
};

} // namespace tavik
