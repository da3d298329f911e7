#pragma once

#include "Tavik/Features/Files/FileTreeModel.h"

#include <QString>
#include <QUuid>

#include <memory>

namespace tavik {

class Session;

// A new folder waiting for its name.
struct PendingNewFolder {
    QUuid id = QUuid::createUuid();
    std::shared_ptr<Session> session;
    FileTreeModel::Source source = FileTreeModel::Source::local;
    QString parent;
};

} // namespace tavik
