// The remote make-folder, rename and delete: one command each, run at once beside the item queue.
#include "Tavik/Transport/Transfers/TransferQueue.h"

#include "Tavik/Transport/PathWords.h"
#include "Tavik/Transport/RemoteFileCommands.h"
#include "Tavik/Transport/RemoteSafety.h"

namespace tavik {

namespace {

// The rename command's refusal when the new name is taken.
constexpr int nameTakenStatus = 17;

} // namespace

QCoro::Task<std::optional<QString>> TransferQueue::deleteRemote(QString path)
{
    QString command = RemoteFileCommands::deleteCommand(path);
    // With the trash on, the delete command is replaced before anything is sent, and a refusal
    // ends here with its own sentence, so no command runs. stampProvider must be set in this mode,
    // since calling an empty std::function throws.
    if (useRemoteTrash) {
        const RemoteSafetyCommand trash = RemoteSafety::trashCommand(path, stampProvider());
        if (trash.isRefused())
            co_return trash.refusal;
        command = *trash.command;
    }
    co_return co_await remoteOperation(command, PathWords::parent(path), tr("지우지 못했다"), false);
}

QCoro::Task<std::optional<QString>> TransferQueue::makeRemoteDirectory(QString path)
{
    co_return co_await remoteOperation(RemoteFileCommands::makeDirectoryCommand(path),
                                       PathWords::parent(path), tr("폴더를 만들지 못했다"), false);
}

QCoro::Task<std::optional<QString>> TransferQueue::renameRemote(QString from, QString to)
{
    co_return co_await remoteOperation(RemoteFileCommands::renameCommand(from, to), PathWords::parent(from),
                                       tr("이름을 바꾸지 못했습니다"), true);
}

// Each outcome maps to one banner sentence, and nothing is returned on success.
QCoro::Task<std::optional<QString>> TransferQueue::remoteOperation(QString command, QString changedPath,
                                                                   QString fallback, bool refusesExisting)
{
    // Held in the coroutine frame so that the queue outlives the wait; members are still used
    // after it.
    auto self = weak_from_this().lock();
    const auto result = co_await run(command);
    if (!result)
        co_return tr("서버에 명령을 보내지 못했다");
    // Tested before the general failure, because 17 is nonzero too and would otherwise show the
    // command's error text. Delete and make-folder pass false, so a 17 from them is an ordinary
    // failure.
    if (refusesExisting && result->exitStatus == nameTakenStatus)
        co_return tr("그 이름은 이미 있습니다");
    if (result->exitStatus != 0)
        co_return failureText(*result).value_or(fallback);
    // Reached only after exit status 0, so a failed command reports no changed folder.
    if (onPathChanged)
        onPathChanged(changedPath);
    co_return std::nullopt;
}

} // namespace tavik
