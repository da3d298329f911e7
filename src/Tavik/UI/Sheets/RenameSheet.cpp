/*
 * Fits the general name sheet to renaming, giving it the texts for a file or a folder, the item's
 * present name to start from and a check that refuses a name which would change nothing.
 */
#include "Tavik/UI/Sheets/RenameSheet.h"

#include "Tavik/Transport/DisplayName.h"
#include "Tavik/Transport/PathWords.h"

#include <QCoreApplication>

namespace tavik {

namespace {

NameSheet::Texts texts(const PendingRename& pending)
{
    return {pending.isDirectory ? QCoreApplication::translate("Tavik", "폴더 이름 바꾸기")
                                : QCoreApplication::translate("Tavik", "파일 이름 바꾸기"),
            DisplayName::of(PathWords::parent(pending.path)),
            QCoreApplication::translate("Tavik", "이름에 / 는 쓸 수 없습니다"),
            QCoreApplication::translate("Tavik", "이름은 . 이나 .. 일 수 없습니다"),
            QCoreApplication::translate("Tavik", "바꾸기")};
}

} // namespace

bool RenameSheet::isValidRename(const QString& name, const QString& path)
{
    if (!isValidName(name))
        return false;
    // "é" as one code point equals "e" with a combining accent. Only the typed name is trimmed, so
    // adding a space at the end is no rename.
    const QString current = PathWords::lastComponent(path);
    return trimmedSpaces(name).normalized(QString::NormalizationForm_C) !=
           current.normalized(QString::NormalizationForm_C);
}

// The base is built before m_pending, so `pending` is still whole while its parts are read; the
// check keeps its own copy of the path.
RenameSheet::RenameSheet(PendingRename pending, std::function<void(const QString&)> onRename,
                         std::function<void()> onCancel, QWidget* parent)
    : NameSheet(
          pending.source, texts(pending), PathWords::lastComponent(pending.path),
          [path = pending.path](const QString& name) { return isValidRename(name, path); },
          std::move(onRename), std::move(onCancel), parent),
      m_pending(std::move(pending))
{}

} // namespace tavik
