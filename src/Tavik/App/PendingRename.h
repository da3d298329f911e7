#pragma once

#include "Tavik/Features/Files/FileTreeModel.h"

#include <QString>
#include <QUuid>

#include <memory>

namespace tavik {

class Session;

// A rename waiting for the new name.
struct PendingRename {
    QUuid id = QUuid::createUuid();
    std::shared_ptr<Session> session;
    FileTreeModel::Source source = FileTreeModel::Source::local;
    QString path;
    bool isDirectory = false;
};

} // namespace tavik
