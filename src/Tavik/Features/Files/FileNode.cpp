#include "Tavik/Features/Files/FileNode.h"

#include "Tavik/Transport/DisplayName.h"

#include <QCoreApplication>

namespace tavik {

FileNode::FileNode(Fixed fixed) : m_id(QUuid::createUuid()), m_fixed(std::move(fixed)) {}

QString FileNode::shownName() const
{
    const QString shown = DisplayName::of(m_fixed.name);
    if (m_fixed.exactName)
        return shown;
    return shown + QStringLiteral("  ⚠ ") +
           QCoreApplication::translate("Tavik",
                                       "이 서버의 목록으로는 이름을 정확히 알 수 없어 손대지 않는다");
}

void FileNode::setSize(qint64 size)
{
    if (m_size == size)
        return;
    m_size = size;
    emit sizeChanged();
}

void FileNode::setModified(const std::optional<QDateTime>& modified)
{
    if (m_modified == modified)
        return;
    m_modified = modified;
    emit modifiedChanged();
}

void FileNode::setExpanded(bool expanded)
{
    if (m_isExpanded == expanded)
        return;
    m_isExpanded = expanded;
    emit isExpandedChanged();
}

void FileNode::setLoading(bool loading)
{
    if (m_isLoading == loading)
        return;
    m_isLoading = loading;
    emit isLoadingChanged();
}

void FileNode::setLoadError(const std::optional<QString>& error)
{
    if (m_loadError == error)
        return;
    m_loadError = error;
    emit loadErrorChanged();
}

void FileNode::setListingNote(const std::optional<QString>& note)
{
    if (m_listingNote == note)
        return;
    m_listingNote = note;
    emit listingNoteChanged();
}

void FileNode::setChildren(QList<FileNodePtr> children)
{
    if (m_children == children)
        return;
    m_children = std::move(children);
    emit childrenChanged();
}

void FileNode::setDidLoad(bool didLoad)
{
    if (m_didLoad == didLoad)
        return;
    m_didLoad = didLoad;
    emit didLoadChanged();
}

} // namespace tavik
