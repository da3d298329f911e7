#include "Tavik/Embedded/SFTPTransferWorker.h"

#include "Korvane/SFTP/Client/SFTPClient.h"
#include "Korvane/SFTP/Client/SFTPFile.h"
#include "Korvane/SFTP/SFTPError.h"
#include "Korvane/SFTP/SFTPMessageSerializer.h"
#include "Korvane/SFTP/SFTPOpenFileFlags.h"
#include "Tavik/Embedded/EmbeddedSSHTransport.h"
#include "Tavik/Embedded/EmbeddedTransportError.h"
#include "Tavik/Embedded/FolderWalkBudget.h"
#include "Tavik/Embedded/LocalDownloadFile.h"
#include "Tavik/Embedded/LocalNameClaims.h"
#include "Tavik/Embedded/PathSentence.h"
#include "Tavik/Embedded/TemporaryName.h"
#include "Tavik/Embedded/TemporaryNamesInUse.h"
#include "Tavik/Embedded/TransferTurns.h"
#include "Tavik/Transport/DisplayName.h"
#include "Tavik/Transport/LocalPathBytes.h"
#include "Tavik/Transport/TransportError.h"

#include <QCoreApplication>
#include <QFile>
#include <QStringList>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <set>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace tavik {

using korvane::SFTPFileAttributes;
using korvane::SFTPOpenFileFlags;
using rendossh::ByteBuffer;

namespace {

// The last part of a remote path: the name a listing gave it.
std::string lastPart(const std::string& path)
{
    return path.substr(path.rfind('/') + 1);
}

// The folder a remote path names its item in.
std::string parentOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string joinLocal(const std::string& folder, const std::string& name)
{
    if (!folder.empty() && folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}

// A local file open for reading, closed on every way out.
class LocalReader {
public:
    explicit LocalReader(const std::string& path) : m_fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~LocalReader()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    LocalReader(const LocalReader&) = delete;
    LocalReader& operator=(const LocalReader&) = delete;

    bool isOpen() const { return m_fd >= 0; }
    // Reads on from `offset` (past the end, nothing more is read). Throws std::system_error.
    void seek(std::uint64_t offset, const std::string& path)
    {
        if (::lseek(m_fd, static_cast<off_t>(offset), SEEK_SET) < 0)
            throw std::system_error(errno, std::generic_category(), path);
    }
    // Appends up to `length` bytes to `into`, read straight into its storage; fewer only at the
    // end of the file. Throws std::system_error.
    std::size_t readInto(ByteBuffer& into, std::size_t length, const std::string& path)
    {
        return into.writeWith(length, [&](std::span<std::uint8_t> room) {
            std::size_t filled = 0;
            while (filled < room.size()) {
                const ssize_t got = ::read(m_fd, room.data() + filled, room.size() - filled);
                if (got < 0) {
                    if (errno == EINTR)
                        continue;
                    throw std::system_error(errno, std::generic_category(), path);
                }
                if (got == 0)
                    break;
                filled += static_cast<std::size_t>(got);
            }
            return filled;
        });
    }

private:
    int m_fd;
};

// A WRITE reply: only a status of ok completes it.
void expectWritten(const korvane::SFTPResponse& response)
{
    const auto* status = std::get_if<korvane::SFTPMessage::Status>(&response.payload);
    if (!status)
        throw korvane::SFTPError::invalidResponse();
    if (status->errorCode != korvane::SFTPStatusCode::ok)
        throw korvane::SFTPError::errorStatus(*status);
}

// A local file of a folder upload that is gone since the folder was read.
struct LocalFileGone {};

// The target was removed to make room and the upload, whole, could not take its place: it stays
// under its temporary name.
struct WholeUnderTemporaryName {
    std::exception_ptr reason;
};

enum class EntryKind { file, folder, other };

// What a listed entry is: its permission bits say, else the first letter of its long name.
EntryKind kindOf(const korvane::SFTPPathComponent& entry)
{
    if (entry.attributes.permissions) {
        const std::uint32_t type = *entry.attributes.permissions & 0xF000;
        return type == 0x8000 ? EntryKind::file : type == 0x4000 ? EntryKind::folder : EntryKind::other;
    }
    if (entry.longname.starts_with('-'))
        return EntryKind::file;
    return entry.longname.starts_with('d') ? EntryKind::folder : EntryKind::other;
}

// The code of the server's refusal a failure is, if it is one.
std::optional<korvane::SFTPStatusCode> refusalCode(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const korvane::SFTPMessage::Status& refused) {
        return refused.errorCode;
    } catch (const korvane::SFTPError& refused) {
        if (refused.status())
            return refused.status()->errorCode;
    } catch (...) {
    }
    return std::nullopt;
}

// Whether a failure is the server's answer to one request, not a lost session.
bool isRefusal(std::exception_ptr error)
{
    return refusalCode(error).has_value();
}

// The permission bits a folder made for a folder transfer gets: its source's read, write and execute
// bits for its group and others, so that a private folder stays private (as `sftp -r` makes it), and
// all three for its owner, who fills it.
std::uint32_t madeFolderMode(std::uint32_t source)
{
    return (source & 0777) | 0700;
}

// Makes a local folder a download lacks, and the folders above it that are missing as the system
// makes them: the folder itself with madeFolderMode() of `mode` (less the umask) when that is known.
// One that is there already is left as it is.
void makeLocalFolder(const std::string& folder, std::optional<std::uint32_t> mode, std::error_code& error)
{
    std::string path = folder;
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    struct stat there {};
    if (!mode || ::lstat(path.c_str(), &there) == 0) {
        std::filesystem::create_directories(folder, error);
        return;
    }
    if (const std::filesystem::path above = std::filesystem::path(path).parent_path(); !above.empty())
        std::filesystem::create_directories(above, error);
    if (!error && ::mkdir(path.c_str(), static_cast<mode_t>(madeFolderMode(*mode))) != 0 && errno != EEXIST)
        error = std::error_code(errno, std::generic_category());
}

// Why a local folder will not open for reading; 0 when it does.
int folderRefusal(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    ::close(fd);
    return 0;
}

// The link count an entry's long name states, where it is the `ls -l` line it should be: a mode whose
// type and permission bits agree with the entry's own, the count, and the entry's name last. A long
// name of any other form (only the name, as some servers send) states nothing: a name with blanks is
// not read as fields.
std::optional<std::uint32_t> linksInLongName(const korvane::SFTPPathComponent& entry)
{
    const std::string& line = entry.longname;
    if (line.size() < 13 || !line.ends_with(" " + entry.filename))
        return std::nullopt;
    static const std::map<char, std::uint32_t> types{{'-', 0x8000}, {'d', 0x4000}, {'l', 0xA000},
                                                     {'c', 0x2000}, {'b', 0x6000}, {'p', 0x1000},
                                                     {'s', 0xC000}};
    const auto type = types.find(line[0]);
    if (type == types.end())
        return std::nullopt;
    std::uint32_t bits = 0;
    for (std::size_t i = 0; i < 9; ++i) {
        const char shown = line[1 + i];
        const bool execute = i % 3 == 2;
        // The execute place also shows a set-id or sticky bit: lower case with execute, upper without.
        const char special = "sst"[i / 3];
        if (shown == "rwxrwxrwx"[i] || (execute && shown == special))
            bits |= 0400u >> i;
        else if (shown != '-' && !(execute && shown == special - ('a' - 'A')))
            return std::nullopt;
    }
    if (const auto& stated = entry.attributes.permissions;
        stated && ((*stated & 0xF000) != type->second || (*stated & 0777) != bits))
        return std::nullopt;
    std::size_t at = 10;
    if (line[at] == '.' || line[at] == '+' || line[at] == '@')
        ++at;
    if (line[at] != ' ')
        return std::nullopt;
    at = line.find_first_not_of(' ', at);
    const std::size_t stop = line.find(' ', at);
    if (at == std::string::npos || stop == std::string::npos || stop == at || stop - at > 9)
        return std::nullopt;
    std::uint32_t links = 0;
    for (std::size_t i = at; i < stop; ++i) {
        if (line[i] < '0' || line[i] > '9')
            return std::nullopt;
        links = links * 10 + static_cast<std::uint32_t>(line[i] - '0');
    }
    return links;
}

std::int64_t seconds(SFTPFileAttributes::Date date)
{
    return std::chrono::duration_cast<std::chrono::seconds>(date.time_since_epoch()).count();
}

} // namespace

SFTPTransferWorker::OpenSentAhead::~OpenSentAhead()
{
    if (!m_opening)
        return;
    // Nobody waits for the handle to go back; a failure to close it changes nothing.
    m_opening->whenComplete([](const runtime::Result<std::shared_ptr<korvane::SFTPFile>>& opened) {
        if (opened.ok())
            opened.value()->close().whenFailure([](std::exception_ptr) {});
    });
}

SFTPTransferWorker::SFTPTransferWorker(std::shared_ptr<korvane::SFTPClient> sftp,
                                       FileTransferTransport::Progress progress, RemoteTextCodec codec,
                                       std::shared_ptr<LocalNameClaims> claims)
    : m_sftp(std::move(sftp)), m_progress(std::move(progress)), m_codec(codec),
      m_claims(claims ? std::move(claims) : std::make_shared<LocalNameClaims>())
{}

std::string SFTPTransferWorker::remoteNameFor(const std::string& local) const
{
    if (m_codec.encoding() == RemoteTextEncoding::utf8)
        return local;
    // The inverse of localNameFor: a byte kept raw on the way down goes back as that byte.
    const std::optional<QByteArray> encoded = m_codec.encode(localPathText(QByteArray::fromStdString(local)));
    if (!encoded)
        throw TransportError::commandFailed(
            pathSentence("서버의 파일명 인코딩으로 나타낼 수 없는 이름이라 올리지 않았습니다: ", local));
    return encoded->toStdString();
}

std::string SFTPTransferWorker::localNameFor(const std::string& remote) const
{
    return localNameBytes(QByteArray::fromStdString(remote), m_codec).toStdString();
}

void SFTPTransferWorker::keepNamed(std::vector<QString>& names, std::size_t& count, const std::string& remote,
                                   FolderWalkBudget& budget) const
{
    ++count;
    if (names.size() >= skippedNamesKept)
        return;
    QString shown = shownName(remote);
    budget.chargeKept(static_cast<std::size_t>(shown.size()) * sizeof(QChar));
    names.push_back(std::move(shown));
}

void SFTPTransferWorker::Tally::add(const QString& shown, const QString& why)
{
    if (count++ > 0)
        return;
    first = shown;
    reason = why;
}

QString SFTPTransferWorker::Tally::named() const
{
    if (count <= 1)
        return first;
    return QCoreApplication::translate("Tavik", "%1 외 %2개").arg(first, QString::number(count - 1));
}

std::optional<QString> SFTPTransferWorker::partSentence() const
{
    if (m_unreadFolders.count == 0 && m_goneFiles.count == 0)
        return std::nullopt;
    QStringList parts;
    if (m_unreadFolders.count > 0)
        parts << QCoreApplication::translate("Tavik", "폴더를 읽지 못했습니다: %1 — %2")
                     .arg(m_unreadFolders.named(), m_unreadFolders.reason);
    if (m_goneFiles.count > 0)
        parts << (m_uploading ? QCoreApplication::translate("Tavik", "파일을 올리지 못했습니다: %1 — %2")
                              : QCoreApplication::translate("Tavik", "파일을 받지 못했습니다: %1 — %2"))
                     .arg(m_goneFiles.named(), m_goneFiles.reason);
    const QString arrived = m_uploading ? QCoreApplication::translate("Tavik", "읽은 파일 %1개는 올렸습니다")
                                        : QCoreApplication::translate("Tavik", "읽은 파일 %1개는 받았습니다");
    parts << arrived.arg(m_filesArrived);
    return parts.join(QStringLiteral(" · "));
}

std::optional<QString> SFTPTransferWorker::incompleteSentence() const
{
    QStringList parts;
    if (m_leftInPlace.count > 0)
        parts << QCoreApplication::translate("Tavik", "다 올리지 못해 서버의 파일이 완성되지 않았습니다: %1")
                     .arg(m_leftInPlace.named());
    if (m_leftTailed.count > 0)
        parts << QCoreApplication::translate(
                     "Tavik", "서버의 파일은 이전 내용 그대로이지만 그 뒤에 새 내용 일부가 붙었습니다: %1")
                     .arg(m_leftTailed.named());
    if (m_leftNew.count > 0)
        parts << QCoreApplication::translate("Tavik", "서버의 파일은 새 내용으로 다 바뀌었습니다: %1")
                     .arg(m_leftNew.named());
    if (m_leftTemporary.count > 0)
        parts << QCoreApplication::translate("Tavik", "다 올리지 못한 임시 파일이 서버에 남았습니다: %1")
                     .arg(m_leftTemporary.named());
    if (m_leftCutHere.count > 0)
        parts << QCoreApplication::translate("Tavik", "다 받지 못해 로컬 파일이 완성되지 않았습니다: %1")
                     .arg(m_leftCutHere.named());
    if (parts.isEmpty())
        return std::nullopt;
    return parts.join(QStringLiteral(" · "));
}

std::optional<QString> SFTPTransferWorker::stoppedSentence() const
{
    const auto paths = [](const std::vector<QString>& left) {
        return QStringList(left.begin(), left.end()).join(QStringLiteral(", "));
    };
    QStringList parts;
    if (m_folderFiles) {
        const QString folder =
            m_uploading ? QCoreApplication::translate(
                              "Tavik", "폴더를 다 올리지 못했습니다: %1 — 파일 %2개 중 %3개를 올렸습니다")
                        : QCoreApplication::translate(
                              "Tavik", "폴더를 다 받지 못했습니다: %1 — 파일 %2개 중 %3개를 받았습니다");
        parts << folder.arg(m_folderShown, QString::number(*m_folderFiles), QString::number(m_filesArrived));
    }
    if (!m_leftInPlacePaths.empty())
        parts << QCoreApplication::translate("Tavik", "서버의 파일이 완성되지 않은 채 남았습니다: %1")
                     .arg(paths(m_leftInPlacePaths));
    if (!m_leftTailedPaths.empty())
        parts << QCoreApplication::translate(
                     "Tavik",
                     "서버의 파일은 이전 내용 그대로이지만 그 뒤에 새 내용 일부가 붙은 채 남았습니다: %1")
                     .arg(paths(m_leftTailedPaths));
    if (!m_leftNewPaths.empty())
        parts << QCoreApplication::translate("Tavik", "서버의 파일은 새 내용으로 다 바뀌었습니다: %1")
                     .arg(paths(m_leftNewPaths));
    // A removal whose answer the close did not wait for may still have been carried out: these are
    // what may be left, not what is.
    if (!m_leftTemporaryPaths.empty())
        parts << QCoreApplication::translate("Tavik", "임시 파일이 서버에 남았을 수 있습니다: %1")
                     .arg(paths(m_leftTemporaryPaths));
    if (!m_leftWholePaths.empty())
        parts << QCoreApplication::translate("Tavik",
                                             "다 올린 파일이 임시 이름으로 서버에 남았을 수 있습니다: %1")
                     .arg(paths(m_leftWholePaths));
    if (!m_leftFolderPaths.empty())
        parts << QCoreApplication::translate("Tavik", "임시 폴더가 서버에 남았을 수 있습니다: %1")
                     .arg(paths(m_leftFolderPaths));
    if (!m_leftCutHerePaths.empty())
        parts << QCoreApplication::translate("Tavik", "로컬 파일이 완성되지 않은 채 남았습니다: %1")
                     .arg(paths(m_leftCutHerePaths));
    if (parts.isEmpty())
        return std::nullopt;
    return parts.join(QStringLiteral(" · "));
}

QString SFTPTransferWorker::shownLeft(const std::string& remote) const
{
    return shownInFolder(remote).value_or(shownName(lastPart(remote)));
}

QString SFTPTransferWorker::shownName(const std::string& remote) const
{
    return DisplayName::of(m_codec.decode(QByteArray::fromStdString(remote)));
}

std::optional<QString> SFTPTransferWorker::shownInFolder(const std::string& remote) const
{
    if (m_folder.empty() || remote.size() <= m_folder.size() + 1 || !remote.starts_with(m_folder) ||
        remote[m_folder.size()] != '/')
        return std::nullopt;
    return shownName(remote.substr(m_folder.size() + 1));
}

std::exception_ptr SFTPTransferWorker::namedRefusal(const char* sentence, const std::string& remote,
                                                    std::exception_ptr error) const
{
    const std::optional<QString> shown = shownInFolder(remote);
    if (!shown || !isRefusal(error))
        return error;
    return std::make_exception_ptr(TransportError::commandFailed(
        QCoreApplication::translate("Tavik", sentence).arg(*shown, EmbeddedSSHTransport::describe(error))));
}

bool SFTPTransferWorker::mayWrite(const std::string& remote, const std::string& local, bool twinned) const
{
    return m_claims->claim(local, lastPart(remote), m_codec,
                           twinned ? LocalNameClaims::Twins::some : LocalNameClaims::Twins::none);
}

runtime::Task<void> SFTPTransferWorker::claimOrRefuse(Self self, std::string remote, std::string local)
{
    const std::string name = lastPart(remote);
    auto twins = LocalNameClaims::Twins::unknown;
    // A file already there may be an earlier session's, written from another name of the folder.
    if (self->m_claims->hangsOnTwins(local, name, self->m_codec)) {
        const auto looking = runtime::spawn(self->m_sftp->eventLoop(), hasTwin(self, remote));
        const bool found = co_await looking;
        twins = found ? LocalNameClaims::Twins::some : LocalNameClaims::Twins::none;
    }
    if (!self->m_claims->claim(local, name, self->m_codec, twins))
        throw TransportError::commandFailed(
            QCoreApplication::translate("Tavik", "로컬 이름이 다른 파일과 겹쳐 받지 않았습니다: ") +
            self->shownName(name));
}

runtime::Task<bool> SFTPTransferWorker::hasTwin(Self self, std::string remote)
{
    const std::string name = lastPart(remote);
    const auto looking = runtime::spawn(self->m_sftp->eventLoop(), factsOf(self, parentOf(remote)));
    const std::shared_ptr<const ListedFolders::Facts> facts = co_await looking;
    const auto sharing = facts->strayForms.find(self->localNameFor(name));
    if (sharing == facts->strayForms.end())
        co_return false;
    co_return std::any_of(sharing->second.begin(), sharing->second.end(),
                          [&name](const std::string& other) { return other != name; });
}

SFTPTransferWorker::ListingTwins
SFTPTransferWorker::twinsOf(const std::vector<korvane::SFTPMessage::Name>& names) const
{
    // A name without stray bytes keeps its local form: no other such name has it. Of two names with
    // them, the first listed does. A link is received by no folder download, but a download of it
    // alone may have written its local name, so it still makes that name shared.
    struct Holders {
        const std::string* owner = nullptr; // the file or folder written there
        std::size_t names = 0;
    };
    std::map<std::string, Holders> holders; // by local name
    ListingTwins twins;
    auto strays = [&](const std::string& name) {
        return RemoteTextCodec::holdsEscapes(m_codec.decode(QByteArray::fromStdString(name)));
    };
    for (const auto& name : names) {
        for (const auto& entry : name.components) {
            if (entry.filename == "." || entry.filename == "..")
                continue;
            const auto held = holders.try_emplace(localNameFor(entry.filename)).first;
            if (++held->second.names == 2)
                twins.shared.insert(held->first);
            if (kindOf(entry) == EntryKind::other)
                continue;
            const std::string*& owner = held->second.owner;
            if (!owner) {
                owner = &entry.filename;
                continue;
            }
            // Only the same bytes twice are the server's doing; anything else is how names map here.
            if (*owner == entry.filename || twins.yielding.contains(entry.filename))
                throw TransportError::commandFailed(
                    QCoreApplication::translate("Tavik", "서버가 한 폴더에 같은 이름을 두 번 보냈습니다: ") +
                    shownName(entry.filename));
            if (strays(*owner) && !strays(entry.filename)) {
                twins.yielding.insert(*owner);
                owner = &entry.filename;
            } else {
                twins.yielding.insert(entry.filename);
            }
        }
    }
    return twins;
}

bool SFTPTransferWorker::isSafeName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

void SFTPTransferWorker::advance(std::uint64_t bytes)
{
    m_doneBytes += bytes;
    if (!m_progress)
        return;
    const double fraction =
        m_totalBytes == 0 ? 1.0 : std::min(1.0, double(m_doneBytes) / double(m_totalBytes));
    m_progress(fraction);
}

SFTPTransferWorker::LocalAttributes SFTPTransferWorker::localAttributes(const std::string& path)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        throw std::system_error(errno, std::generic_category(), path);
    return LocalAttributes{info.st_mode & S_IFMT, static_cast<std::uint64_t>(info.st_size),
                           static_cast<std::int64_t>(info.st_mtim.tv_sec),
                           static_cast<std::uint32_t>(info.st_mode & 07777)};
}

bool SFTPTransferWorker::isGone(std::exception_ptr error)
{
    return refusalCode(error) == korvane::SFTPStatusCode::noSuchFile;
}

runtime::Future<void> SFTPTransferWorker::uploadFile(std::string local, std::string remote)
{
    return runtime::spawn(m_sftp->eventLoop(),
                          uploadFileTask(shared_from_this(), std::move(local), std::move(remote)));
}

runtime::Future<void> SFTPTransferWorker::uploadDirectory(std::string local, std::string remote)
{
    return runtime::spawn(m_sftp->eventLoop(),
                          uploadDirectoryTask(shared_from_this(), std::move(local), std::move(remote)));
}

void SFTPTransferWorker::joinTurns(std::shared_ptr<TransferTurns> turns,
                                   std::function<void()> lastRequestSent)
{
    m_turns = std::move(turns);
    m_lastRequestSent = std::move(lastRequestSent);
}

runtime::Future<void> SFTPTransferWorker::downloadFile(std::string remote, std::string local)
{
    return runtime::spawn(m_sftp->eventLoop(),
                          downloadFileTask(shared_from_this(), std::move(remote), std::move(local)));
}

runtime::Future<void> SFTPTransferWorker::downloadDirectory(std::string remote, std::string local)
{
    return runtime::spawn(m_sftp->eventLoop(),
                          downloadDirectoryTask(shared_from_this(), std::move(remote), std::move(local)));
}

runtime::Task<void> SFTPTransferWorker::uploadFileTask(Self self, std::string local, std::string remote)
{
    const auto clearing = runtime::spawn(self->m_sftp->eventLoop(), removeEarlierTemporaries(self));
    co_await clearing;
    const LocalAttributes attributes = localAttributes(local);
    self->m_totalBytes = attributes.size;
    // Awaited futures are named locals: GCC 12 can destroy temporaries of a co_await twice.
    const auto copying = runtime::spawn(self->m_sftp->eventLoop(), copyUp(self, local, remote, attributes));
    co_await copying;
    const auto settling = runtime::spawn(self->m_sftp->eventLoop(), settleAttributes(self));
    co_await settling;
}

runtime::Task<void> SFTPTransferWorker::uploadDirectoryTask(Self self, std::string local, std::string remote)
{
    const auto clearing = runtime::spawn(self->m_sftp->eventLoop(), removeEarlierTemporaries(self));
    co_await clearing;
    self->m_folder = remote;
    self->m_uploading = true;
    // Its files' replacements are not its last requests.
    self->m_lastRequestSent = nullptr;
    std::vector<std::string> folders{remote};
    // The permission bits of the local folder each remote one is made from.
    std::map<std::string, std::uint32_t> folderModes;
    if (struct stat root{}; ::stat(local.c_str(), &root) == 0)
        folderModes.emplace(remote, root.st_mode & 07777);
    std::vector<UploadEntry> files;
    // The whole tree is read before anything is sent.
    {
        std::error_code error;
        const std::filesystem::path root(local);
        std::filesystem::recursive_directory_iterator walk(root, error);
        if (error)
            throw TransportError::commandFailed(pathSentence("폴더를 읽지 못했습니다: ", local));
        // A folder below that cannot be read is named by its path in the one sent, with the reason.
        auto shown = [&root, &local](const std::filesystem::path& folder) {
            const std::string relative = folder.lexically_relative(root).generic_string();
            return shownLocalPath(relative == "." ? local : relative);
        };
        auto unreadable = [&shown](const std::filesystem::path& folder, int reason) {
            return TransportError::commandFailed(
                QCoreApplication::translate("Tavik", "폴더를 읽지 못했습니다: %1 — %2")
                    .arg(shown(folder), localReason(reason)));
        };
        for (const std::filesystem::recursive_directory_iterator end; walk != end;) {
            const std::filesystem::path path = walk->path();
            const std::string relative = self->remoteNameFor(path.lexically_relative(root).generic_string());
            LocalAttributes attributes;
            int refusal = 0;
            try {
                attributes = localAttributes(path.string());
            } catch (const std::system_error& failure) {
                refusal = failure.code().value();
            }
            if (refusal) {
                // Listed, but not to be looked at: its folder may be read and not entered. Below the
                // chosen folder, that folder is passed over with what it holds, and not made there.
                if (walk.depth() == 0)
                    throw unreadable(path.parent_path(), refusal);
                self->m_unreadFolders.add(shown(path.parent_path()), localReason(refusal));
                if (folders.back() == parentOf(remote + "/" + relative))
                    folders.pop_back();
                walk.pop(error);
                if (error)
                    throw unreadable(path.parent_path().parent_path(), error.value());
                continue;
            }
            if (attributes.type == S_IFDIR) {
                // One that will not open is passed over with what it holds; the rest still goes.
                if (const int refused = folderRefusal(path.string())) {
                    self->m_unreadFolders.add(shown(path), localReason(refused));
                    walk.disable_recursion_pending();
                } else {
                    folders.push_back(remote + "/" + relative);
                    folderModes.emplace(folders.back(), attributes.permissions);
                }
            } else if (attributes.type == S_IFREG) {
                files.push_back(UploadEntry{path.string(), remote + "/" + relative, attributes});
                self->m_totalBytes += attributes.size;
            }
            walk.increment(error);
            if (error)
                throw unreadable(attributes.type == S_IFDIR ? path : path.parent_path(), error.value());
        }
    }
    // Every folder is asked for at once and every answer awaited before the first file opens.
    std::vector<runtime::Future<void>> making;
    making.reserve(folders.size());
    for (const auto& folder : folders) {
        SFTPFileAttributes made;
        if (const auto mode = folderModes.find(folder); mode != folderModes.end())
            made.permissions = madeFolderMode(mode->second);
        making.push_back(self->m_sftp->createDirectory(folder, made));
    }
    for (const auto& folder : making) {
        try {
            co_await folder;
        } catch (...) {
            // An existing folder is fine; one that could not be made fails its first file.
        }
    }
    // Several files are on their way at once, so small files do not each wait for their open,
    // write and close in turn. Copies are awaited in file order: the failure reported is the
    // first file's that failed, the files before it are complete, and no copy is left running.
    std::deque<std::pair<runtime::Future<void>, const UploadEntry*>> copies;
    std::exception_ptr failure;
    // A file removed here since the folder was read is passed over; any other failure ends the upload.
    auto settled = [&](const UploadEntry& file, std::exception_ptr error) {
        if (!error) {
            ++self->m_filesArrived;
            return;
        }
        try {
            std::rethrow_exception(error);
        } catch (const LocalFileGone&) {
            self->m_goneFiles.add(self->shownLeft(file.remote), localReason(ENOENT));
        } catch (...) {
            if (!failure)
                failure = self->namedRefusal("파일을 올리지 못했습니다: %1 — %2", file.remote, error);
        }
    };
    self->m_folderFiles = files.size();
    self->m_folderShown = self->shownName(remote);
    for (const auto& file : files) {
        // Stopped: the files under way end by themselves, the rest are not begun.
        if (self->isCut()) {
            if (!failure)
                failure = std::make_exception_ptr(TransportError::notConnected());
            break;
        }
        if (copies.size() >= filesInFlight) {
            const auto oldest = copies.front();
            copies.pop_front();
            std::exception_ptr error;
            try {
                co_await oldest.first;
            } catch (...) {
                error = std::current_exception();
            }
            settled(*oldest.second, error);
            if (failure)
                break;
        }
        copies.emplace_back(
            runtime::spawn(self->m_sftp->eventLoop(), copyUp(self, file.local, file.remote, file.attributes)),
            &file);
    }
    while (!copies.empty()) {
        const auto oldest = copies.front();
        copies.pop_front();
        std::exception_ptr error;
        try {
            co_await oldest.first;
        } catch (...) {
            error = std::current_exception();
        }
        settled(*oldest.second, error);
    }
    if (failure)
        std::rethrow_exception(failure);
    const auto settling = runtime::spawn(self->m_sftp->eventLoop(), settleAttributes(self));
    co_await settling;
}

runtime::Task<void> SFTPTransferWorker::copyUp(Self self, std::string local, std::string remote,
                                               LocalAttributes localAttributes)
{
    LocalReader reader(local);
    if (!reader.isOpen()) {
        const int reason = errno;
        if (const auto shown = self->shownInFolder(remote)) {
            if (reason == ENOENT)
                throw LocalFileGone{};
            throw TransportError::commandFailed(
                QCoreApplication::translate("Tavik", "읽을 수 없습니다: %1 — %2")
                    .arg(*shown, localReason(reason)));
        }
        throw TransportError::commandFailed(pathSentence("읽을 수 없습니다: ", local));
    }
    // The content goes to a temporary name beside the target (see temporaryName), made only where
    // nothing has it, and takes the target's place once whole: a transfer cut short leaves the
    // earlier file as it was. What the target is comes back in the same turn.
    const auto slash = remote.rfind('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const std::string tail = QUuid::createUuid().toString(QUuid::Id128).left(8).toUpper().toStdString();
    const std::string temporaryLeaf = temporaryName(remote.substr(nameStart), tail);
    const std::string temporary = remote.substr(0, nameStart) + temporaryLeaf;
    const auto inUse =
        self->m_temporaries
            ? self->m_temporaries->hold(self->m_codec.decode(QByteArray::fromStdString(temporaryLeaf)))
            : TemporaryNamesInUse::Hold();
    SFTPFileAttributes creation;
    // Never open to more than the finished file will be.
    creation.permissions = (localAttributes.permissions & 0077) | 0600;
    const auto creating = self->m_sftp->openFile(
        temporary, SFTPOpenFileFlags::write | SFTPOpenFileFlags::create | SFTPOpenFileFlags::forceCreate,
        creation);
    const auto looking = self->m_sftp->getLinkAttributes(remote);
    // Asked after the OPEN in the same turn, the temporary file's own attributes tell whose a new file
    // there is (a server that takes one session's requests in order answers it once the file is made),
    // so a file over an earlier one costs no round trip more than a new one.
    const auto made = self->m_sftp->getLinkAttributes(temporary);
    made.whenFailure([](std::exception_ptr) {});
    std::shared_ptr<korvane::SFTPFile> file;
    std::exception_ptr refused;
    try {
        file = co_await creating;
    } catch (...) {
        refused = std::current_exception();
    }
    std::optional<SFTPFileAttributes> existing;
    try {
        existing = co_await looking;
    } catch (...) {
        // Not there, or not to be looked at: nothing to keep either way.
    }
    if (refused && refusalCode(refused) != korvane::SFTPStatusCode::permissionDenied)
        std::rethrow_exception(refused);
    // The rename asks only the folder's leave, so it would put the account's own file in place of one
    // it may not write, and take a shared file from its owner and group. Only a new file, or a file of
    // this account's own that its owner may write, is replaced; anything else (another's file, a
    // link, one whose owner or mode is not told) is written in place, where the server judges the
    // write as it always did. A folder that refuses the temporary name may still let its file be
    // written, in place too.
    bool replaceable = !existing;
    if (file && existing && existing->uidgid && existing->permissions &&
        (*existing->permissions & 0xF000) == 0x8000 && (*existing->permissions & 0200) != 0) {
        // A new file is the account's and of the group the folder gives it (the temporary file just
        // made says which); one of another group, or with another name, would be parted from it.
        std::optional<SFTPFileAttributes::UserGroupId> owner;
        try {
            const SFTPFileAttributes temporaryFile = co_await made;
            owner = temporaryFile.uidgid;
        } catch (...) {
            // Not there yet for a server that answered out of order: its handle is asked.
        }
        if (!owner) {
            const auto account = runtime::spawn(self->m_sftp->eventLoop(), newFileOwner(file));
            owner = co_await account;
        }
        replaceable =
            owner && owner->userId == existing->uidgid->userId && owner->groupId == existing->uidgid->groupId;
        if (replaceable) {
            const auto counting = runtime::spawn(self->m_sftp->eventLoop(), linkCount(self, remote));
            const std::optional<std::uint32_t> links = co_await counting;
            replaceable = links == 1u;
        }
    }
    // A target an earlier try of this transfer began writing in place is finished (or given back) so.
    const bool inPlace = refused || !replaceable || self->m_tries->writesInPlace(remote);
    if (file && inPlace) {
        file->close().whenFailure([](std::exception_ptr) {});
        const auto removing = self->m_sftp->remove(temporary);
        // Stopped: the connection may go once this ends, so the removal is seen through first.
        if (self->isCut()) {
            bool removed = false;
            try {
                co_await removing;
                removed = true;
            } catch (...) {
            }
            if (!removed)
                self->m_leftTemporaryPaths.push_back(self->shownName(temporary));
            throw TransportError::notConnected();
        }
        removing.whenFailure([](std::exception_ptr) {});
    }
    // Written in place, the target is not cut on opening: its earlier bytes stay until the room for
    // the new ones is held (see below). What it was is what it was before this transfer's first try:
    // bytes an earlier try sent past its end are not its content.
    EarlierTries::Before before;
    if (inPlace) {
        // Stopped before the target was opened: it is still whole.
        if (self->isCut())
            throw TransportError::notConnected();
        const auto opening = self->m_sftp->openFile(
            remote, SFTPOpenFileFlags::write | SFTPOpenFileFlags::create, SFTPFileAttributes::none);
        file = co_await opening;
        const auto reading = file->readAttributes();
        const SFTPFileAttributes opened = co_await reading;
        before = self->m_tries->before(remote, {existing.has_value(), opened.size.value_or(0)});
    }
    const std::uint64_t earlierSize = before.size;
    // The file that takes the target's place has the permission bits the target had, as a write over
    // it would leave them (and as `sftp put` does); a new file has the local file's. Set-id bits are
    // never carried: a write by the file's owner clears them. Narrowed before any content goes, so
    // the temporary file is never open to more than the finished one.
    std::optional<std::uint32_t> finalMode;
    if (!inPlace) {
        finalMode =
            (existing && existing->permissions ? *existing->permissions : localAttributes.permissions) & 0777;
        if ((*creation.permissions & ~*finalMode) != 0) {
            SFTPFileAttributes narrowed;
            narrowed.permissions = *finalMode;
            self->m_settingAttributes.push_back(file->setAttributes(narrowed));
        }
    }
    const ByteBuffer handle = file->handle();

    // Each piece is read into a buffer of its own with room for the WRITE's header in front, so
    // the request is made around the content where it was read.
    const std::size_t header = korvane::SFTPMessageSerializer::writeHeaderLength(handle.readableBytes());
    std::deque<runtime::Future<korvane::SFTPResponse>> pending;
    std::deque<std::size_t> inFlight; // the lengths of the pieces pending, oldest first
    std::uint64_t acknowledged = 0;   // bytes whose WRITE the server confirmed
    std::uint64_t reported = 0;
    // Progress is reported per chunk's worth of confirmed content, and at the end.
    auto confirmed = [&](std::size_t bytes, bool last) {
        acknowledged += bytes;
        if (acknowledged - reported >= chunk || (last && acknowledged > reported)) {
            self->advance(acknowledged - reported);
            reported = acknowledged;
        }
    };
    std::exception_ptr failure;
    // Every byte was confirmed: what is left under the temporary name is the whole file.
    bool whole = false;
    // A target written in place no longer holds its earlier content: a byte went over it.
    bool cut = false;
    // A target written in place holds the new content: every byte and its length were confirmed.
    bool newWhole = false;
    bool allConfirmed = false;
    // Written in place, the bytes past the target's end go first: they take the room the new content
    // needs beyond the earlier one's without touching it, and a server out of room refuses them while
    // the target is still whole (its length is then given back). Only then are its earlier bytes
    // written over. A server's room cannot be held otherwise (a room query need not be answered, and
    // its answer would not hold), and this costs no byte more on the wire.
    struct Range {
        std::uint64_t from;
        std::uint64_t to;
    };
    const std::vector<Range> ranges = inPlace
                                          ? std::vector<Range>{{earlierSize, UINT64_MAX}, {0, earlierSize}}
                                          : std::vector<Range>{{0, UINT64_MAX}};
    std::uint64_t end = 0; // the end of the content sent
    try {
        for (std::size_t part = 0; part < ranges.size(); ++part) {
            const Range range = ranges[part];
            if (part > 0) {
                // Every byte of the part before is confirmed before the earlier content is written over.
                while (!pending.empty()) {
                    const auto oldest = pending.front();
                    pending.pop_front();
                    expectWritten(co_await oldest);
                    confirmed(inFlight.front(), false);
                    inFlight.pop_front();
                }
            }
            if (part > 0 || range.from > 0)
                reader.seek(range.from, local);
            for (std::uint64_t offset = range.from; offset < range.to;) {
                if (self->isCut())
                    throw TransportError::notConnected();
                const std::size_t wanted =
                    static_cast<std::size_t>(std::min<std::uint64_t>(writePiece, range.to - offset));
                ByteBuffer piece = ByteBuffer::withCapacity(header + wanted);
                piece.moveWriterIndex(header);
                piece.moveReaderIndex(header);
                const std::size_t got = reader.readInto(piece, wanted, local);
                if (got == 0)
                    break;
                korvane::SFTPMessage::WriteFile write{self->m_sftp->nextRequestId(), ByteBuffer(handle),
                                                      offset, std::move(piece)};
                if (inPlace) {
                    self->m_tries->sentInto(remote);
                    cut = cut || part > 0;
                }
                pending.push_back(self->m_sftp->sendRequest(std::move(write)));
                inFlight.push_back(got);
                offset += got;
                end = std::max(end, offset);
                while (pending.size() >= writesInFlight) {
                    const auto oldest = pending.front();
                    pending.pop_front();
                    expectWritten(co_await oldest);
                    confirmed(inFlight.front(), false);
                    inFlight.pop_front();
                }
                if (got < wanted)
                    break;
            }
        }
        // Times and permissions, then the close, follow the last WRITE on the same handle at once: the
        // server takes one handle's requests in order, so they cost no round trip of their own. The
        // attributes are a courtesy whose answer the next file need not wait for. A file written in
        // place keeps its mode, as the owner set it, and loses what lay past the new content's end.
        std::optional<runtime::Future<void>> shortening;
        if (inPlace) {
            SFTPFileAttributes length;
            length.size = end;
            shortening = file->setAttributes(length);
        }
        SFTPFileAttributes carried;
        const auto modified =
            SFTPFileAttributes::Date(std::chrono::seconds(localAttributes.modificationTime));
        carried.accessModificationTime = SFTPFileAttributes::AccessModificationTime{modified, modified};
        carried.permissions = finalMode;
        self->m_settingAttributes.push_back(file->setAttributes(carried));
        const auto closing = file->close();
        if (inPlace && self->m_lastRequestSent)
            self->m_lastRequestSent();
        while (!pending.empty()) {
            const auto oldest = pending.front();
            pending.pop_front();
            expectWritten(co_await oldest);
            confirmed(inFlight.front(), pending.empty());
            inFlight.pop_front();
        }
        allConfirmed = true;
        if (shortening) {
            const runtime::Future<void> shortened = *shortening;
            co_await shortened;
        }
        newWhole = inPlace;
        co_await closing;
        whole = true;
        // The rename waits for every answer: it names a path, not the handle, and a server carries it
        // out whatever became of the WRITEs before it, so sent with them it would put a file the server
        // refused to finish (a full disk) in the target's place.
        if (!inPlace) {
            const auto replacing = runtime::spawn(
                self->m_sftp->eventLoop(), replaceTarget(self, temporary, remote, existing.has_value()));
            co_await replacing;
        }
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }

    // Ended before the file was in place. What is left on the server is named, or removed.
    try {
        std::rethrow_exception(failure);
    } catch (const WholeUnderTemporaryName& kept) {
        throw TransportError::commandFailed(
            QCoreApplication::translate("Tavik",
                                        "올린 파일을 제자리에 놓지 못해 임시 이름으로 남겼습니다: %1 — %2")
                .arg(self->shownLeft(temporary), EmbeddedSSHTransport::describe(kept.reason)));
    } catch (...) {
    }
    if (inPlace) {
        // No earlier byte is left past the new content's end: it is whole, its length aside.
        newWhole = newWhole || (allConfirmed && end >= earlierSize);
        // Every byte and the length confirmed, the session went before the close was answered: the
        // server closes the file with it, and the file arrived.
        if (newWhole && !isRefusal(failure))
            co_return;
        // Refused before its earlier content was written over: the target gets its length back, or a
        // file made for this goes, and it is as it was.
        bool restored = !cut && !newWhole && self->m_sftp->isActive();
        if (restored) {
            try {
                if (before.existed) {
                    SFTPFileAttributes length;
                    length.size = earlierSize;
                    const auto restoring = file->setAttributes(length);
                    co_await restoring;
                } else {
                    const auto removing = self->m_sftp->remove(remote);
                    co_await removing;
                }
            } catch (...) {
                restored = false;
            }
        }
        file->close().whenFailure([](std::exception_ptr) {});
        // What is there is told: the new content, its earlier content cut, or its earlier content whole
        // with new bytes after it; a target as it was needs no word.
        const auto tell = [&](Tally& tally, std::vector<QString>& paths) {
            tally.add(self->shownLeft(remote));
            paths.push_back(self->shownName(remote));
        };
        if (newWhole)
            tell(self->m_leftNew, self->m_leftNewPaths);
        else if (cut)
            tell(self->m_leftInPlace, self->m_leftInPlacePaths);
        else if (!restored && self->m_tries->wasSentInto(remote))
            tell(self->m_leftTailed, self->m_leftTailedPaths);
        std::rethrow_exception(failure);
    }
    // A stopped transfer's session answers until this is done, within the close's bound.
    bool removed = false;
    if (self->m_sftp->isActive()) {
        try {
            const auto removing = self->m_sftp->remove(temporary);
            co_await removing;
            removed = true;
        } catch (...) {
        }
    }
    if (!removed) {
        // A try after this one, on a new session, removes it.
        self->m_tries->leftTemporary(temporary);
        self->m_leftTemporary.add(self->shownLeft(temporary));
        (whole ? self->m_leftWholePaths : self->m_leftTemporaryPaths).push_back(self->shownName(temporary));
    }
    // An ordinary failure leaves the folder to whoever made it; once stopped, nobody else can.
    if (self->m_ownFolder && self->isCut()) {
        bool folderRemoved = false;
        if (removed && self->m_sftp->isActive()) {
            try {
                const auto removing = self->m_sftp->rmdir(parentOf(remote));
                co_await removing;
                folderRemoved = true;
            } catch (...) {
            }
        }
        if (!folderRemoved)
            self->m_leftFolderPaths.push_back(self->shownName(parentOf(remote)));
    }
    std::rethrow_exception(failure);
}

runtime::Task<std::optional<SFTPFileAttributes::UserGroupId>>
SFTPTransferWorker::newFileOwner(std::shared_ptr<korvane::SFTPFile> made)
{
    // Each folder may give its new files a group of its own (set-group-id), so it is read each time.
    try {
        const auto reading = made->readAttributes();
        const SFTPFileAttributes attributes = co_await reading;
        co_return attributes.uidgid;
    } catch (...) {
        // Not told: the account owns nothing as far as the upload knows.
    }
    co_return std::nullopt;
}

runtime::Task<std::optional<std::uint32_t>> SFTPTransferWorker::linkCount(Self self, std::string remote)
{
    const auto looking = runtime::spawn(self->m_sftp->eventLoop(), factsOf(self, parentOf(remote)));
    std::shared_ptr<const ListedFolders::Facts> facts;
    try {
        facts = co_await looking;
    } catch (...) {
        // Not listed (refused, or past what a listing may hold): nothing is stated.
        co_return std::nullopt;
    }
    const auto found = facts->links.find(lastPart(remote));
    if (found == facts->links.end())
        co_return 1u;
    if (found->second == 0)
        co_return std::nullopt;
    co_return found->second;
}

runtime::Task<std::shared_ptr<const ListedFolders::Facts>> SFTPTransferWorker::factsOf(Self self,
                                                                                       std::string folder)
{
    const ListedFolders::Asked asked = self->m_listed->of(
        folder, [&] { return runtime::spawn(self->m_sftp->eventLoop(), listFacts(self, folder)); });
    std::exception_ptr failure;
    try {
        const ListedFolders::Listing listing = asked.listing;
        co_return co_await listing;
    } catch (...) {
        failure = std::current_exception();
    }
    // The server's answer stands for the run; a session that went leaves the next ask to list again.
    if (!self->m_sftp->isActive())
        self->m_listed->forget(folder, asked.serial);
    std::rethrow_exception(failure);
}

runtime::Task<std::shared_ptr<const ListedFolders::Facts>> SFTPTransferWorker::listFacts(Self self,
                                                                                         std::string folder)
{
    // SFTP's attributes carry no link count; the long name of a listing's entry states it, as `ls -l`
    // shows it ("-rw-r--r--    2 user group …"). Only the names not known to have one link are kept,
    // and, where names can share a local form, the forms of the names that can.
    const auto budget = std::make_shared<FolderWalkBudget>(self->shownName(folder));
    const auto listing = runtime::spawn(self->m_sftp->eventLoop(), listFolder(self, folder, budget));
    const std::vector<korvane::SFTPMessage::Name> names = co_await listing;
    auto facts = std::make_shared<ListedFolders::Facts>();
    std::vector<std::pair<const std::string*, std::string>> plain; // names of no stray bytes, by local form
    const bool formsDiffer = self->m_codec.encoding() != RemoteTextEncoding::utf8;
    for (const auto& reply : names) {
        for (const auto& entry : reply.components) {
            if (entry.filename == "." || entry.filename == "..")
                continue;
            if (const std::optional<std::uint32_t> links = linksInLongName(entry); links != 1u)
                facts->links.emplace(entry.filename, links.value_or(0));
            if (!formsDiffer)
                continue;
            const QString shown = self->m_codec.decode(QByteArray::fromStdString(entry.filename));
            if (RemoteTextCodec::holdsEscapes(shown))
                facts->strayForms[self->localNameFor(entry.filename)].push_back(entry.filename);
            else
                plain.emplace_back(&entry.filename, self->localNameFor(entry.filename));
        }
    }
    for (const auto& [name, form] : plain)
        if (const auto sharing = facts->strayForms.find(form); sharing != facts->strayForms.end())
            sharing->second.push_back(*name);
    co_return facts;
}

runtime::Task<void> SFTPTransferWorker::replaceTarget(Self self, std::string temporary, std::string target,
                                                      bool targetExists)
{
    const auto& sftp = self->m_sftp;
    // Once the transport is closed nothing takes the target's place; a replacement already asked
    // for is let finish, so the close knows whether the file arrived.
    const std::optional<TransferTurns::Commit> commit =
        self->m_turns ? self->m_turns->commit() : std::nullopt;
    if (self->m_turns && !commit)
        throw TransportError::notConnected();
    if (sftp->offers("posix-rename@openssh.com", "1")) {
        const auto renaming = sftp->posixRename(temporary, target);
        if (self->m_lastRequestSent)
            self->m_lastRequestSent();
        co_await renaming;
        co_return;
    }
    std::exception_ptr refused;
    try {
        const auto renaming = sftp->rename(temporary, target, 0);
        co_await renaming;
        co_return;
    } catch (...) {
        refused = std::current_exception();
    }
    // A plain RENAME is refused over an existing file by most servers: the target goes first. Its
    // refusal leaves the target as it was.
    if (!targetExists || !refusalCode(refused))
        std::rethrow_exception(refused);
    const auto removing = sftp->remove(target);
    co_await removing;
    try {
        const auto renaming = sftp->rename(temporary, target, 0);
        co_await renaming;
    } catch (...) {
        throw WholeUnderTemporaryName{std::current_exception()};
    }
}

runtime::Task<void> SFTPTransferWorker::removeEarlierTemporaries(Self self)
{
    for (const std::string& temporary : self->m_tries->takeTemporaries()) {
        std::exception_ptr refused;
        try {
            const auto removing = self->m_sftp->remove(temporary);
            co_await removing;
        } catch (...) {
            refused = std::current_exception();
        }
        // Still there: named with whatever this try leaves, and left to the next try.
        if (refused && !isGone(refused)) {
            self->m_tries->leftTemporary(temporary);
            self->m_leftTemporary.add(self->shownLeft(temporary));
            self->m_leftTemporaryPaths.push_back(self->shownName(temporary));
        }
    }
}

runtime::Task<void> SFTPTransferWorker::settleAttributes(Self self)
{
    auto pending = std::exchange(self->m_settingAttributes, {});
    for (const auto& setting : pending) {
        try {
            co_await setting;
        } catch (...) {
            // A refusal changes nothing about the copy.
        }
    }
}

runtime::Task<void> SFTPTransferWorker::downloadFileTask(Self self, std::string remote, std::string local)
{
    // The OPEN goes out with the STAT, so a small file costs one round trip fewer; what turns out
    // not to be read is closed unread.
    const auto stat = self->m_sftp->getAttributes(remote);
    OpenSentAhead opened(self->m_sftp->openFile(remote, SFTPOpenFileFlags::read, SFTPFileAttributes::none));
    const SFTPFileAttributes attributes = co_await stat;
    // A link to a folder reads as a folder: it cannot become one local file.
    if (attributes.permissions && (*attributes.permissions & 0xF000) == 0x4000)
        throw EmbeddedTransportError::failed(
            QCoreApplication::translate(
                "Tavik", "폴더라서 파일로 받을 수 없습니다 (폴더를 가리키는 링크일 수 있습니다): ") +
            self->shownName(remote));
    const auto claiming = runtime::spawn(self->m_sftp->eventLoop(), claimOrRefuse(self, remote, local));
    co_await claiming;
    self->m_totalBytes = attributes.size.value_or(0);
    const auto copying = runtime::spawn(self->m_sftp->eventLoop(),
                                        copyDown(self, remote, local, attributes, std::move(opened)));
    co_await copying;
}

runtime::Task<void> SFTPTransferWorker::copyDown(Self self, std::string remote, std::string local,
                                                 SFTPFileAttributes remoteAttributes, OpenSentAhead sentAhead)
{
    // A local refusal names the file, as its row shows it, with the system's reason.
    auto refusedHere = [&](const std::system_error& refused) {
        const QString shown = self->shownInFolder(remote).value_or(shownLocalPath(local));
        if (dynamic_cast<const LocalDownloadFile::NotAFile*>(&refused))
            return TransportError::commandFailed(
                QCoreApplication::translate(
                    "Tavik", "그 자리에 파일이 아닌 것(파이프, 소켓, 장치)이 있어 받지 않았습니다: %1")
                    .arg(shown));
        return TransportError::commandFailed(QCoreApplication::translate("Tavik", "쓸 수 없습니다: %1 — %2")
                                                 .arg(shown, localReason(refused.code().value())));
    };
    std::optional<LocalDownloadFile> target;
    try {
        target.emplace(local, remoteAttributes.size);
    } catch (const std::system_error& refused) {
        throw refusedHere(refused);
    }
    // Whatever ends the copy once the target itself was being written leaves it cut, and says so.
    std::exception_ptr failure;
    try {
        const auto copying =
            runtime::spawn(self->m_sftp->eventLoop(),
                           copyInto(self, remote, *target, remoteAttributes, std::move(sentAhead)));
        co_await copying;
    } catch (const std::system_error& refused) {
        failure = std::make_exception_ptr(refusedHere(refused));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return;
    if (target->leftCut()) {
        self->m_leftCutHere.add(self->shownInFolder(remote).value_or(shownLocalPath(local)));
        self->m_leftCutHerePaths.push_back(shownLocalPath(local));
    }
    std::rethrow_exception(failure);
}

runtime::Task<void> SFTPTransferWorker::copyInto(Self self, std::string remote, LocalDownloadFile& target,
                                                 SFTPFileAttributes remoteAttributes, OpenSentAhead sentAhead)
{
    auto open = [&] {
        return self->m_sftp->openFile(remote, SFTPOpenFileFlags::read, SFTPFileAttributes::none);
    };
    const OpenedFile opening = sentAhead ? sentAhead.take() : open();
    std::shared_ptr<korvane::SFTPFile> file = co_await opening;

    const std::optional<std::uint64_t> size = remoteAttributes.size;
    struct Pending {
        std::uint64_t offset;
        std::uint32_t length;
        runtime::Future<ByteBuffer> reply;
    };
    std::deque<Pending> pending;
    std::uint64_t requested = 0; // the end of the requested range
    std::uint32_t length = chunk;
    auto request = [&](std::uint64_t offset, std::uint32_t bytes) {
        return Pending{offset, bytes, file->read(offset, bytes)};
    };
    auto refill = [&] {
        while (pending.size() < readsInFlight && (!size || requested < *size)) {
            const auto bytes = static_cast<std::uint32_t>(
                size ? std::min<std::uint64_t>(length, *size - requested) : length);
            pending.push_back(request(requested, bytes));
            requested += bytes;
        }
    };
    // Once every byte is asked for in pieces any server answers whole, the CLOSE follows the READs
    // at once: the server takes one handle's requests in order, so it costs no round trip of its own.
    std::optional<runtime::Future<void>> closing;
    auto closeWhenAllAsked = [&] {
        if (closing || !size || requested < *size)
            return;
        for (const auto& piece : pending)
            if (piece.length > readServedWhole)
                return;
        closing = file->close();
    };
    refill();
    closeWhenAllAsked();
    // Replies are taken in file order, so the bytes are appended as they come.
    while (!pending.empty()) {
        if (self->isCut())
            throw TransportError::notConnected();
        const auto head = pending.front();
        pending.pop_front();
        const ByteBuffer bytes = co_await head.reply;
        const auto view = bytes.readableBytesView();
        if (view.empty())
            break; // the end of the file, wherever it turned out to be
        const auto got = static_cast<std::uint32_t>(std::min<std::size_t>(view.size(), head.length));
        target.append(view.first(got));
        self->advance(got);
        if (got < head.length) {
            // A server that sends less than asked has a limit of its own: ask for that much from
            // now on, and for the rest of this piece before anything else.
            length = std::max<std::uint32_t>(got, 1);
            if (closing) {
                // Closed too soon after all: the rest is read through the file opened again.
                std::exchange(closing, std::nullopt)->whenFailure([](std::exception_ptr) {});
                const OpenedFile reopening = open();
                file = co_await reopening;
            }
            pending.push_front(request(head.offset + got, head.length - got));
        }
        refill();
        closeWhenAllAsked();
    }
    if (!closing)
        closing = file->close();
    const runtime::Future<void> closed = *closing;
    co_await closed;

    const std::optional<std::uint32_t> permissions = remoteAttributes.permissions;
    std::optional<std::int64_t> modified;
    if (remoteAttributes.accessModificationTime)
        modified = seconds(remoteAttributes.accessModificationTime->modificationTime);
    // The local file may still refuse the download (not the user's to write, no room, no file at all).
    target.commit(permissions, modified);
}

runtime::Task<std::vector<korvane::SFTPMessage::Name>>
SFTPTransferWorker::listFolder(Self self, std::string remote, std::shared_ptr<FolderWalkBudget> budget)
{
    std::vector<korvane::SFTPMessage::Name> names;
    try {
        // Each reply is charged as it arrives: a listing of huge names ends before it is held whole.
        const auto listing = self->m_sftp->listDirectory(
            remote, [budget](const korvane::SFTPMessage::Name& reply) { budget->chargeReply(reply); });
        names = co_await listing;
    } catch (const korvane::SFTPError& e) {
        if (e.kind() != korvane::SFTPError::Kind::responseTooLarge)
            throw;
        throw TransportError::commandFailed(
            QCoreApplication::translate("Tavik", "폴더 목록이 너무 길어 내려받지 않습니다: ") +
            self->shownName(remote));
    }
    co_return names;
}

runtime::Task<void> SFTPTransferWorker::walkRemote(Self self, std::string remote, std::string local,
                                                   std::size_t depth,
                                                   std::shared_ptr<std::vector<DownloadEntry>> files,
                                                   std::shared_ptr<std::vector<std::string>> folders,
                                                   std::shared_ptr<FolderWalkBudget> budget)
{
    // A server can present a folder inside itself, or a listing that never ends: the walk has a
    // floor, each listing a length it will not pass, and all of them together a budget.
    if (depth > maximumFolderDepth)
        throw TransportError::commandFailed(
            QCoreApplication::translate("Tavik", "폴더가 너무 깊어 내려받지 않습니다: ") +
            self->shownName(remote));
    const auto listing = runtime::spawn(self->m_sftp->eventLoop(), listFolder(self, remote, budget));
    std::vector<korvane::SFTPMessage::Name> names;
    std::exception_ptr failure;
    try {
        names = co_await listing;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // A folder below the chosen one that the server will not list is passed over with what it
        // holds, and not made here: the rest still arrives, and the transfer names it.
        const std::optional<QString> shown = self->shownInFolder(remote);
        if (!shown || !isRefusal(failure))
            std::rethrow_exception(failure);
        self->m_unreadFolders.add(*shown, EmbeddedSSHTransport::describe(failure));
        if (!folders->empty() && folders->back() == local)
            folders->pop_back();
        co_return;
    }
    const ListingTwins twins = self->twinsOf(names);
    for (const auto& name : names) {
        for (const auto& entry : name.components) {
            if (entry.filename == "." || entry.filename == "..")
                continue;
            // A name that is empty or holds a separator would put a file somewhere else than in
            // this folder: the server is not trusted with that.
            const std::string localName = self->localNameFor(entry.filename);
            if (!isSafeName(entry.filename) || !isSafeName(localName))
                throw TransportError::commandFailed(
                    QCoreApplication::translate("Tavik", "서버가 보낸 이름을 받아들일 수 없습니다: ") +
                    self->shownName(entry.filename));
            const std::string remoteChild = remote + "/" + entry.filename;
            const std::string localChild = joinLocal(local, localName);
            const EntryKind kind = kindOf(entry);
            const bool isFolder = kind == EntryKind::folder;
            const bool isFile = kind == EntryKind::file;
            const bool twinned = twins.shared.contains(localName);
            // A folder's files would join those of another remote folder of the same local name.
            if (twins.yielding.contains(entry.filename) ||
                (isFolder && !self->mayWrite(remoteChild, localChild, twinned))) {
                self->keepNamed(self->m_refused, self->m_refusedCount, entry.filename, *budget);
                continue;
            }
            if (isFolder || isFile)
                budget->chargeEntry(remoteChild, localChild);
            if (isFolder) {
                folders->push_back(localChild);
                if (entry.attributes.permissions) {
                    budget->chargeKept(localChild.size() + sizeof(std::uint32_t));
                    self->m_folderModes.emplace(localChild, *entry.attributes.permissions);
                }
                const auto walking =
                    runtime::spawn(self->m_sftp->eventLoop(), walkRemote(self, remoteChild, localChild,
                                                                         depth + 1, files, folders, budget));
                co_await walking;
            } else if (isFile) {
                // Nothing of a download reads the extended attributes; they are not kept.
                DownloadEntry kept{remoteChild, localChild, entry.attributes, twinned};
                kept.attributes.extendedData.clear();
                files->push_back(std::move(kept));
            } else {
                // Links are not followed and devices are not read; the transfer says how many and
                // names the first few.
                self->keepNamed(self->m_skipped, self->m_skippedCount, entry.filename, *budget);
            }
        }
    }
    budget->releaseListing(names);
}

runtime::Task<void> SFTPTransferWorker::downloadDirectoryTask(Self self, std::string remote,
                                                              std::string local)
{
    // The chosen folder's own bits, for a local one made for it; asked beside the rest.
    const auto rootStat = self->m_sftp->getAttributes(remote);
    rootStat.whenFailure([](std::exception_ptr) {});
    const auto claiming = runtime::spawn(self->m_sftp->eventLoop(), claimOrRefuse(self, remote, local));
    co_await claiming;
    self->m_folder = remote;
    auto files = std::make_shared<std::vector<DownloadEntry>>();
    auto folders = std::make_shared<std::vector<std::string>>(std::vector<std::string>{local});
    const auto budget = std::make_shared<FolderWalkBudget>(self->shownName(remote));
    const auto walking =
        runtime::spawn(self->m_sftp->eventLoop(), walkRemote(self, remote, local, 0, files, folders, budget));
    co_await walking;
    // A file an earlier download, of this session or another, wrote from another remote name of the
    // same local name stays.
    std::erase_if(*files, [&](const DownloadEntry& file) {
        if (self->mayWrite(file.remote, file.local, file.twinned))
            return false;
        self->keepNamed(self->m_refused, self->m_refusedCount, lastPart(file.remote), *budget);
        return true;
    });
    for (const auto& file : *files)
        self->m_totalBytes += file.attributes.size.value_or(0);
    try {
        const SFTPFileAttributes root = co_await rootStat;
        if (root.permissions)
            self->m_folderModes.emplace(local, *root.permissions);
    } catch (...) {
        // Not told: a folder made for it gets the system's bits.
    }
    for (std::size_t index = 0; index < folders->size(); ++index) {
        const std::string& folder = (*folders)[index];
        std::error_code error;
        const auto mode = self->m_folderModes.find(folder);
        makeLocalFolder(folder,
                        mode == self->m_folderModes.end() ? std::nullopt
                                                          : std::optional<std::uint32_t>(mode->second),
                        error);
        // Below the chosen folder every step must be a real folder: a link there, left by anyone,
        // would carry the files elsewhere.
        struct stat info {};
        const bool realFolder =
            ::lstat(folder.c_str(), &info) == 0 &&
            (index == 0 ? S_ISDIR(info.st_mode) || S_ISLNK(info.st_mode) : S_ISDIR(info.st_mode));
        if (error || !realFolder || (index == 0 && !std::filesystem::is_directory(folder)))
            throw TransportError::commandFailed(pathSentence("쓸 수 없습니다: ", folder));
    }
    self->m_folderFiles = files->size();
    self->m_folderShown = shownLocalPath(local);
    for (const auto& file : *files) {
        if (self->isCut())
            throw TransportError::notConnected();
        const auto copying = runtime::spawn(self->m_sftp->eventLoop(),
                                            copyDown(self, file.remote, file.local, file.attributes));
        std::exception_ptr refused;
        try {
            co_await copying;
        } catch (...) {
            refused = std::current_exception();
        }
        if (!refused) {
            ++self->m_filesArrived;
            continue;
        }
        // A file removed on the server since its folder was read is passed over: the rest still arrives.
        if (isGone(refused)) {
            self->m_goneFiles.add(self->shownLeft(file.remote), EmbeddedSSHTransport::describe(refused));
            continue;
        }
        std::rethrow_exception(self->namedRefusal("파일을 받지 못했습니다: %1 — %2", file.remote, refused));
    }
}

} // namespace tavik
