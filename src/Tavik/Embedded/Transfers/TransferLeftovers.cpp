/*
 * Turns what a transfer recorded about passed-over and unfinished files into sentences for the
 * user. The recording side fills tallies, path lists and counters; three const methods read them,
 * for a transfer that went on past some files, one that failed, and one that was stopped. Each
 * gathers its parts in a fixed order and joins them with a dot, or returns nullopt when it has
 * nothing to tell. The first two name one item per tally, while the stopped one lists whole paths,
 * so a leftover must be recorded in the form its sentence reads.
 */
#include "Tavik/Embedded/Transfers/TransferLeftovers.h"

#include "Tavik/Embedded/EmbeddedSSHTransport.h"
#include "Tavik/Embedded/Transfers/TransferIdioms.h"

#include <QCoreApplication>
#include <QStringList>

namespace tavik {

void TransferLeftovers::Tally::add(const QString& shown, const QString& why)
{
    // The old count is tested, so only the first call stores a name and reason; later ones just
    // raise the count and their reasons are dropped.
    if (count++ > 0)
        return;
    first = shown;
    reason = why;
}

QString TransferLeftovers::Tally::named() const
{
    // An empty tally gives an empty name, and the subtraction below never runs at 0, where the
    // unsigned count would wrap.
    if (count <= 1)
        return first;
    // With a count of 3 and "a" first, this reads "a 외 2개".
    return QCoreApplication::translate("Tavik", "%1 외 %2개").arg(first, QString::number(count - 1));
}

void TransferLeftovers::refuseFile(const QString& shown, std::exception_ptr error)
{
    // The server's refusal gives only its reason; a refusal here is a sentence that names the file.
    const QString reason = EmbeddedSSHTransport::describe(error);
    // Both values go in through one arg() call: with chained calls, a file name holding "%2" would
    // be taken for the reason's place.
    refusedFiles.push_back(transfer::isRefusal(error)
                               ? QCoreApplication::translate("Tavik", "%1 — %2").arg(shown, reason)
                               : reason);
}

std::optional<QString> TransferLeftovers::partSentence() const
{
    // The number of files that arrived is not tested: it is only told along with something passed
    // over.
    if (unreadFolders.count == 0 && goneFiles.count == 0 && refusedFiles.empty())
        return std::nullopt;
    QStringList parts;
    // The reason is that of the first folder; the others may have failed for different ones.
    if (unreadFolders.count > 0)
        parts << QCoreApplication::translate("Tavik", "폴더를 읽지 못했습니다: %1 — %2")
                     .arg(unreadFolders.named(), unreadFolders.reason);
    if (goneFiles.count > 0)
        parts << (uploading ? QCoreApplication::translate("Tavik", "파일을 올리지 못했습니다: %1 — %2")
                            : QCoreApplication::translate("Tavik", "파일을 받지 못했습니다: %1 — %2"))
                     .arg(goneFiles.named(), goneFiles.reason);
    // Unlike the tallies, every refused file is listed with its own reason, so this part grows
    // with their number.
    if (!refusedFiles.empty())
        parts << (uploading ? QCoreApplication::translate("Tavik", "올리지 못한 파일 %1개: %2")
                            : QCoreApplication::translate("Tavik", "받지 못한 파일 %1개: %2"))
                     .arg(QString::number(refusedFiles.size()),
                          QStringList(refusedFiles.begin(), refusedFiles.end()).join(QStringLiteral(", ")));
    const QString arrived = uploading ? QCoreApplication::translate("Tavik", "읽은 파일 %1개는 올렸습니다")
                                      : QCoreApplication::translate("Tavik", "읽은 파일 %1개는 받았습니다");
    // Added even when no file arrived, so the user then reads a plain 0.
    parts << arrived.arg(filesArrived);
    return parts.join(QStringLiteral(" · "));
}

std::optional<QString> TransferLeftovers::incompleteSentence() const
{
    // Each kind is told apart because the state of the target differs: cut short, old content with
    // a tail, new content, or a temporary file beside it.
    QStringList parts;
    if (leftInPlace.count > 0)
        parts << QCoreApplication::translate("Tavik", "다 올리지 못해 서버의 파일이 완성되지 않았습니다: %1")
                     .arg(leftInPlace.named());
    if (leftTailed.count > 0)
        parts << QCoreApplication::translate(
                     "Tavik", "서버의 파일은 이전 내용 그대로이지만 그 뒤에 새 내용 일부가 붙었습니다: %1")
                     .arg(leftTailed.named());
    if (leftNew.count > 0)
        parts << QCoreApplication::translate("Tavik", "서버의 파일은 새 내용으로 다 바뀌었습니다: %1")
                     .arg(leftNew.named());
    if (leftTemporary.count > 0)
        parts << QCoreApplication::translate("Tavik", "다 올리지 못한 임시 파일이 서버에 남았습니다: %1")
                     .arg(leftTemporary.named());
    if (leftCutHere.count > 0)
        parts << QCoreApplication::translate("Tavik", "다 받지 못해 로컬 파일이 완성되지 않았습니다: %1")
                     .arg(leftCutHere.named());
    // No sentence is nullopt rather than an empty string, so a caller can test for it.
    if (parts.isEmpty())
        return std::nullopt;
    return parts.join(QStringLiteral(" · "));
}

std::optional<QString> TransferLeftovers::stoppedSentence() const
{
    // Joins every path in full; nothing is shortened to a count here.
    const auto paths = [](const std::vector<QString>& left) {
        return QStringList(left.begin(), left.end()).join(QStringLiteral(", "));
    };
    QStringList parts;
    // Set only once the walk has listed everything, so a folder of 0 files still differs from an
    // unknown total. When set, there is always a sentence, even if nothing was left behind.
    if (folderFiles) {
        const QString folder =
            uploading ? QCoreApplication::translate(
                            "Tavik", "폴더를 다 올리지 못했습니다: %1 — 파일 %2개 중 %3개를 올렸습니다")
                      : QCoreApplication::translate(
                            "Tavik", "폴더를 다 받지 못했습니다: %1 — 파일 %2개 중 %3개를 받았습니다");
        // The numbers are made strings so that all three values go in one call, and a "%2" in the
        // folder's name stays as it is. With 10 files listed and 4 arrived, the sentence says 4 of
        // 10.
        parts << folder.arg(folderShown, QString::number(*folderFiles), QString::number(filesArrived));
    }
    if (!leftInPlacePaths.empty())
        parts << QCoreApplication::translate("Tavik", "서버의 파일이 완성되지 않은 채 남았습니다: %1")
                     .arg(paths(leftInPlacePaths));
    if (!leftTailedPaths.empty())
        parts << QCoreApplication::translate(
                     "Tavik",
                     "서버의 파일은 이전 내용 그대로이지만 그 뒤에 새 내용 일부가 붙은 채 남았습니다: %1")
                     .arg(paths(leftTailedPaths));
    if (!leftNewPaths.empty())
        parts << QCoreApplication::translate("Tavik", "서버의 파일은 새 내용으로 다 바뀌었습니다: %1")
                     .arg(paths(leftNewPaths));
    // A removal whose answer the close did not wait for may still have been carried out: these are
    // what may be left, not what is.
    if (!leftTemporaryPaths.empty())
        parts << QCoreApplication::translate("Tavik", "임시 파일이 서버에 남았을 수 있습니다: %1")
                     .arg(paths(leftTemporaryPaths));
    // Kept apart from the temporary files above, since the content of these is complete and only
    // the name is not the final one.
    if (!leftWholePaths.empty())
        parts << QCoreApplication::translate("Tavik",
                                             "다 올린 파일이 임시 이름으로 서버에 남았을 수 있습니다: %1")
                     .arg(paths(leftWholePaths));
    if (!leftFolderPaths.empty())
        parts << QCoreApplication::translate("Tavik", "임시 폴더가 서버에 남았을 수 있습니다: %1")
                     .arg(paths(leftFolderPaths));
    if (!leftCutHerePaths.empty())
        parts << QCoreApplication::translate("Tavik", "로컬 파일이 완성되지 않은 채 남았습니다: %1")
                     .arg(paths(leftCutHerePaths));
    if (parts.isEmpty())
        return std::nullopt;
    return parts.join(QStringLiteral(" · "));
}

} // namespace tavik
