#pragma once

#include "Tavik/Transport/Transfers/TransferItem.h"
#include "Tavik/Transport/Transfers/TransferScope.h"

#include <QUuid>

#include <memory>
#include <optional>

namespace tavik {

class Session;

// One prepared transfer waiting for confirmation; a folder's scope arrives later under a new id.
struct PendingTransfer {
    QUuid id = QUuid::createUuid();
    std::shared_ptr<Session> session;
    TransferItemPtr item;
    std::optional<TransferScope> scope;
    bool overwrites = false;
};

} // namespace tavik
