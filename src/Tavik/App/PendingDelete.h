/*
 * Holds what is needed to delete one local or remote path once the user confirms.
 */
#pragma once

#include "Tavik/Features/Files/FileTreeModel.h"

#include <QString>
#include <QUuid>

#include <memory>

namespace tavik {

class Session;

// A deletion waiting for confirmation.
struct PendingDelete {
    // Fresh for each new record, so two requests for one path differ.
    QUuid id = QUuid::createUuid();
    std::shared_ptr<Session> session;
    FileTreeModel::Source source = FileTreeModel::Source::local;
    QString path;
    bool isDirectory = false;
    bool goesToTrash = true;
};

} // namespace tavik
