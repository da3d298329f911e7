/*
 * Carries the state one transfer's steps share and the conversions between local names, remote
 * names and what a row shows. Remote names are raw bytes that pass through the codec before
 * display or local use. UploadContent::send feeds confirmed byte counts to advance, which turns
 * them into a fraction for the progress sink.
 */
#include "Tavik/Embedded/Transfers/TransferRun.h"

#include "Tavik/Embedded/EmbeddedSSHTransport.h"
#include "Tavik/Embedded/FolderWalkBudget.h"
#include "Tavik/Embedded/LocalNameClaims.h"
#include "Tavik/Embedded/PathSentence.h"
#include "Tavik/Embedded/SFTPTransferWorker.h"
#include "Tavik/Embedded/Transfers/TransferIdioms.h"
#include "Tavik/Transport/DisplayName.h"
#include "Tavik/Transport/LocalPathBytes.h"
#include "Tavik/Transport/TransportError.h"

#include <QCoreApplication>

#include <algorithm>

namespace tavik {

// Without claims from the caller the run makes its own, so mayWrite can use the pointer unchecked.
TransferRun::TransferRun(std::shared_ptr<korvane::SFTPClient> session,
                         FileTransferTransport::Progress progressSink, RemoteTextCodec textCodec,
                         std::shared_ptr<LocalNameClaims> localClaims)
    : sftp(std::move(session)), progress(std::move(progressSink)), codec(textCodec),
      claims(localClaims ? std::move(localClaims) : std::make_shared<LocalNameClaims>())
{}

std::string TransferRun::remoteNameFor(const std::string& local) const
{
    // UTF-8 names skip decoding altogether, so their bytes reach the server exactly as they are on
    // disk.
    if (codec.encoding() == RemoteTextEncoding::utf8)
        return local;
    // The inverse of localNameFor: a byte kept raw on the way down goes back as that byte.
    const std::optional<QByteArray> encoded = codec.encode(localPathText(QByteArray::fromStdString(local)));
    // A name the encoding cannot express stops here instead of being sent under an altered one.
    if (!encoded)
        throw TransportError::commandFailed(
            pathSentence("서버의 파일명 인코딩으로 나타낼 수 없는 이름이라 올리지 않았습니다: ", local));
    return encoded->toStdString();
}

std::string TransferRun::localNameFor(const std::string& remote) const
{
    return localNameBytes(QByteArray::fromStdString(remote), codec).toStdString();
}

void TransferRun::keepNamed(std::vector<QString>& names, std::size_t& count, const std::string& remote,
                            FolderWalkBudget& budget) const
{
    // Counted before the limit is tested, so the count covers names that are not kept.
    ++count;
    if (names.size() >= SFTPTransferWorker::skippedNamesKept)
        return;
    QString shown = shownName(remote);
    // The charge is in bytes: a name of 10 UTF-16 units costs 20.
    budget.chargeKept(static_cast<std::size_t>(shown.size()) * sizeof(QChar));
    names.push_back(std::move(shown));
}

QString TransferRun::shownLeft(const std::string& remote) const
{
    return shownInFolder(remote).value_or(shownName(transfer::lastPart(remote)));
}

QString TransferRun::shownName(const std::string& remote) const
{
    return DisplayName::of(codec.decode(QByteArray::fromStdString(remote)));
}

std::optional<QString> TransferRun::shownInFolder(const std::string& remote) const
{
    // The length test rules out the folder itself and keeps the index in range; the slash test
    // keeps "/srv/ab/x" out of "/srv/a". For that folder, "/srv/a/b/c" is shown as "b/c".
    if (folder.empty() || remote.size() <= folder.size() + 1 || !remote.starts_with(folder) ||
        remote[folder.size()] != '/')
        return std::nullopt;
    return shownName(remote.substr(folder.size() + 1));
}

std::exception_ptr TransferRun::namedRefusal(const char* sentence, const std::string& remote,
                                             std::exception_ptr error) const
{
    const std::optional<QString> shown = shownInFolder(remote);
    // A lost session must pass unchanged, or it would read as one item's refusal.
    if (!shown || !transfer::isRefusal(error))
        return error;
    return std::make_exception_ptr(TransportError::commandFailed(
        QCoreApplication::translate("Tavik", sentence).arg(*shown, EmbeddedSSHTransport::describe(error))));
}

bool TransferRun::mayWrite(const std::string& remote, const std::string& local, bool twinned) const
{
    // The claim is made with the last part of the remote path, not the whole path.
    return claims->claim(local, transfer::lastPart(remote), codec,
                         twinned ? LocalNameClaims::Twins::some : LocalNameClaims::Twins::none);
}

void TransferRun::advance(std::uint64_t bytes)
{
    doneBytes += bytes;
    if (!progress)
        return;
    // An empty transfer counts as done, which also avoids dividing by zero. The cap holds when
    // more bytes come than were totalled: 150 of 100 reports 1.0.
    const double fraction = totalBytes == 0 ? 1.0 : std::min(1.0, double(doneBytes) / double(totalBytes));
    progress(fraction);
}

} // namespace tavik
