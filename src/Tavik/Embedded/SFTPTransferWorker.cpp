/*
 * Starts each transfer by building a task from the shared run and two paths, then spawning it on
 * the SFTP session's event loop. Settings, byte counts and leftovers live in that run, which the
 * header's setters and getters reach directly. Settings such as the turns belong in it before a
 * transfer starts.
 */
#include "Tavik/Embedded/SFTPTransferWorker.h"

#include "Korvane/SFTP/Client/SFTPClient.h"
#include "Tavik/Embedded/Transfers/FileDownload.h"
#include "Tavik/Embedded/Transfers/FileUpload.h"
#include "Tavik/Embedded/Transfers/FolderDownload.h"
#include "Tavik/Embedded/Transfers/FolderUpload.h"

namespace tavik {

SFTPTransferWorker::SFTPTransferWorker(std::shared_ptr<korvane::SFTPClient> sftp,
                                       FileTransferTransport::Progress progress, RemoteTextCodec codec,
                                       std::shared_ptr<LocalNameClaims> claims)
    : m_run(std::make_shared<TransferRun>(std::move(sftp), std::move(progress), codec, std::move(claims)))
{}

void SFTPTransferWorker::joinTurns(std::shared_ptr<TransferTurns> turns,
                                   std::function<void()> lastRequestSent)
{
    m_run->turns = std::move(turns);
    m_run->lastRequestSent = std::move(lastRequestSent);
}

runtime::Future<void> SFTPTransferWorker::uploadFile(std::string local, std::string remote)
{
    // The run is passed without a move: the worker's getters still read it afterwards.
    return start(FileUpload::uploadFile(m_run, std::move(local), std::move(remote)));
}

runtime::Future<void> SFTPTransferWorker::uploadDirectory(std::string local, std::string remote)
{
    return start(FolderUpload::uploadDirectory(m_run, std::move(local), std::move(remote)));
}

runtime::Future<void> SFTPTransferWorker::downloadFile(std::string remote, std::string local)
{
    return start(FileDownload::downloadFile(m_run, std::move(remote), std::move(local)));
}

runtime::Future<void> SFTPTransferWorker::downloadDirectory(std::string remote, std::string local)
{
    return start(FolderDownload::downloadDirectory(m_run, std::move(remote), std::move(local)));
}

bool SFTPTransferWorker::isSafeName(const std::string& name)
{
    // "." and ".." would name the folder itself or its parent, a slash would add a path level, and
    // a NUL would cut the path short in system calls. "a..b" passes; "../x" fails on its slash.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

} // namespace tavik
