/*
 * Builds remote entries by hand, wraps a fake transport or the local disk in a tree model, and
 * turns nodes into plain lists of text to compare. A test usually starts an action on a tree,
 * calls settle so that queued work can finish, and then looks up rows or children by name.
 */
#pragma once
// Entries, trees and event-loop helpers shared by the file tree and comparison tests.

#include "Support/AwaitFuture.h"
#include "Support/FakeTransport.h"
#include "Tavik/Features/Files/FileTreeModel.h"

#include <QCoreApplication>
#include <QDateTime>

#include <memory>
#include <ostream>

// Readable failures for Qt texts.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

// GoogleTest finds PrintTo by the argument's namespace, so these overloads must stay global like
// the Qt types, outside tavik::test.
inline void PrintTo(const QStringList& texts, std::ostream* os)
{
    *os << '[' << texts.join(QStringLiteral(", ")).toStdString() << ']';
}

namespace tavik::test {

inline RemoteEntry fileEntry(const QString& name, qint64 size = 0, std::optional<QDateTime> modified = {})
{
    RemoteEntry entry;
    entry.name = name;
    entry.kind = RemoteEntry::Kind::file();
    entry.size = size;
    entry.modified = modified;
    return entry;
}

inline RemoteEntry folderEntry(const QString& name)
{
    RemoteEntry entry;
    entry.name = name;
    entry.kind = RemoteEntry::Kind::directory();
    return entry;
}

inline RemoteEntry linkEntry(const QString& name, const QString& target)
{
    RemoteEntry entry;
    entry.name = name;
    entry.kind = RemoteEntry::Kind::symlink(target);
    return entry;
}

inline std::shared_ptr<FileTreeModel> makeRemoteTree(const std::shared_ptr<FakeTransport>& transport)
{
    return std::make_shared<FileTreeModel>(FileTreeModel::Source::remote, transport);
}

inline std::shared_ptr<FileTreeModel> makeLocalTree()
{
    // A local tree is given no transport.
    return std::make_shared<FileTreeModel>(FileTreeModel::Source::local, nullptr);
}

// Lets queued tasks and the fake transport's answers run until nothing is left to do.
inline void settle(int rounds = 200)
{
    // Each round handles what is pending and returns without waiting. Work queued meanwhile may
    // need a later round, and a timer not yet due can be left over.
    for (int i = 0; i < rounds; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

inline QStringList names(const QList<FileNodePtr>& nodes)
{
    QStringList result;
    for (const auto& node : nodes)
        result.append(node->name());
    return result;
}

inline QStringList paths(const QList<FileNodePtr>& nodes)
{
    QStringList result;
    for (const auto& node : nodes)
        result.append(node->path());
    return result;
}

// Searches the flattened rows at any depth; the first match wins, and null means no such row.
inline FileNodePtr rowNamed(const FileTreeModel& tree, const QString& name)
{
    for (const auto& row : tree.flattened())
        if (row->name() == name)
            return row;
    return nullptr;
}

// Looks at direct children only, and the folder must not be null.
inline FileNodePtr childNamed(const FileNodePtr& folder, const QString& name)
{
    for (const auto& child : folder->children())
        if (child->name() == name)
            return child;
    return nullptr;
}

} // namespace tavik::test
