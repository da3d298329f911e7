#include "Tavik/Features/Files/FileNode.h"

#include "Tavik/Transport/DisplayName.h"
#include "Tavik/Transport/PathWords.h"

#include <QCoreApplication>

#include <utility>

namespace tavik {

namespace {

const std::optional<QString> noText;
const QList<FileNodePtr> noChildren;

} // namespace

FileNode::FileNode(Fixed fixed)
    : m_id(QUuid::createUuid()), m_name(std::move(fixed.name)), m_depth(qint32(fixed.depth)),
      m_isDirectory(fixed.isDirectory), m_isRoot(fixed.isRoot), m_exactName(fixed.exactName)
{
    rare().path = std::move(fixed.path);
}

FileNode::FileNode(EntryTag, QString name, bool isDirectory, bool exactName, qint64 depth)
    : m_id(QUuid::createUuid()), m_name(std::move(name)), m_depth(qint32(depth)), m_isDirectory(isDirectory),
      m_exactName(exactName)
{
    // Decoding leaves room to spare; a big folder would pay for it on every row.
    m_name.squeeze();
}

FileNodePtr FileNode::makeEntry(QString name, bool isDirectory, bool exactName, qint64 depth, qint64 size,
                                std::optional<QDateTime> modified)
{
    auto node = std::make_shared<FileNode>(EntryTag(), std::move(name), isDirectory, exactName, depth);
    node->m_size = size;
    node->m_modified = std::move(modified);
    return node;
}

// A child that nobody else holds goes with this node; one still held elsewhere (a selection, a
// listing under way) keeps its path, and so does a folder whose own children may need it.
FileNode::~FileNode()
{
    if (m_rare)
        letGo(m_rare->children);
}

// A row still held elsewhere (a selection, a listing under way), or with rows below it, keeps the
// path it had here; the rest only lose their folder. Rows marked as kept stay.
void FileNode::letGo(const QList<FileNodePtr>& children)
{
    std::optional<QString> mine;
    for (const auto& child : children) {
        if (child->m_kept || child->m_parent != this)
            continue;
        if (child.use_count() > 1 || !child->children().isEmpty()) {
            if (!mine)
                mine = path();
            child->leave(*mine);
        } else {
            child->m_parent = nullptr;
        }
    }
}

QString FileNode::path() const
{
    if (m_rare && m_rare->path)
        return *m_rare->path;
    if (!m_parent)
        return m_name;
    return PathWords::join(m_parent->path(), m_name);
}

QString FileNode::shownName() const
{
    const QString shown = DisplayName::of(m_name);
    if (m_exactName)
        return shown;
    return shown + QStringLiteral("  ⚠ ") +
           QCoreApplication::translate("Tavik",
                                       "이 서버의 목록으로는 이름을 정확히 알 수 없어 손대지 않는다");
}

const std::optional<QString>& FileNode::loadError() const
{
    return m_rare ? m_rare->loadError : noText;
}

const std::optional<QString>& FileNode::listingNote() const
{
    return m_rare ? m_rare->listingNote : noText;
}

const QList<FileNodePtr>& FileNode::children() const
{
    return m_rare ? m_rare->children : noChildren;
}

FileNode::Rare& FileNode::rare()
{
    if (!m_rare)
        m_rare = std::make_unique<Rare>();
    return *m_rare;
}

void FileNode::notify(Change change)
{
    const FileNode* top = this;
    while (top->m_parent)
        top = top->m_parent;
    if (!top->m_rare)
        return;
    if (const auto watcher = top->m_rare->watcher.lock())
        watcher->onNodeChanged(*this, change);
}

void FileNode::leave(const QString& folderPath)
{
    if (!m_rare || !m_rare->path)
        rare().path = PathWords::join(folderPath, m_name);
    m_parent = nullptr;
}

void FileNode::setSize(qint64 size)
{
    if (m_size == size)
        return;
    m_size = size;
    notify(Change::size);
}

void FileNode::setModified(const std::optional<QDateTime>& modified)
{
    if (m_modified == modified)
        return;
    m_modified = modified;
    notify(Change::modified);
}

void FileNode::setExpanded(bool expanded)
{
    if (m_isExpanded == expanded)
        return;
    m_isExpanded = expanded;
    notify(Change::expanded);
}

void FileNode::setLoading(bool loading)
{
    if (m_isLoading == loading)
        return;
    m_isLoading = loading;
    notify(Change::loading);
}

void FileNode::setLoadError(const std::optional<QString>& error)
{
    if (loadError() == error)
        return;
    rare().loadError = error;
    notify(Change::loadError);
}

void FileNode::setListingNote(const std::optional<QString>& note)
{
    if (listingNote() == note)
        return;
    rare().listingNote = note;
    notify(Change::listingNote);
}

// The rows that stay keep their node; the watcher hears of the change while the rows that go are
// still below this folder, so it can tell which of its rows they were.
void FileNode::setChildren(QList<FileNodePtr> children)
{
    if (this->children() == children)
        return;
    const QList<FileNodePtr> old = std::exchange(rare().children, std::move(children));
    for (const auto& child : std::as_const(m_rare->children)) {
        child->m_parent = this;
        child->m_kept = true;
    }
    notify(Change::children);
    letGo(old);
    for (const auto& child : std::as_const(m_rare->children))
        child->m_kept = false;
}

void FileNode::setDidLoad(bool didLoad)
{
    if (m_didLoad == didLoad)
        return;
    m_didLoad = didLoad;
    notify(Change::didLoad);
}

void FileNode::setWatcher(std::weak_ptr<Watcher> watcher)
{
    rare().watcher = std::move(watcher);
}

} // namespace tavik
