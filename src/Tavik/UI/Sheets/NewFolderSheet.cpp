/*
 * Specialises the shared name form for creating a folder: it supplies the wording for the local or
 * remote side, a default name and the standard name check. Typing, warnings and buttons are all
 * handled by the base class.
 */
#include "Tavik/UI/Sheets/NewFolderSheet.h"

#include "Tavik/Transport/DisplayName.h"

#include <QCoreApplication>

namespace tavik {

namespace {

NameSheet::Texts texts(const PendingNewFolder& pending)
{
    const bool remote = pending.source == FileTreeModel::Source::remote;
    return {remote ? QCoreApplication::translate("Tavik", "원격에 새 폴더")
                   : QCoreApplication::translate("Tavik", "로컬에 새 폴더"),
            DisplayName::of(pending.parent), QCoreApplication::translate("Tavik", "이름에 / 는 쓸 수 없다"),
            QCoreApplication::translate("Tavik", "이름은 . 이나 .. 일 수 없다"),
            QCoreApplication::translate("Tavik", "만들기")};
}

} // namespace

// The base is initialised before m_pending, so source and texts() read pending before it is moved
// from.
NewFolderSheet::NewFolderSheet(PendingNewFolder pending, std::function<void(const QString&)> onCreate,
                               std::function<void()> onCancel, QWidget* parent)
    : NameSheet(pending.source, texts(pending), QCoreApplication::translate("Tavik", "새 폴더"),
                &NameSheet::isValidName, std::move(onCreate), std::move(onCancel), parent),
      m_pending(std::move(pending))
{}

} // namespace tavik
