#include "Tavik/Embedded/Transfers/RemoteListings.h"

#include "Korvane/SFTP/Client/SFTPClient.h"
#include "Korvane/SFTP/SFTPError.h"
#include "Tavik/Embedded/FolderWalkBudget.h"
#include "Tavik/Embedded/Transfers/TransferIdioms.h"
#include "Tavik/Transport/TransportError.h"

#include <QCoreApplication>

#include <algorithm>
#include <map>

namespace tavik {

using transfer::lastPart;
using transfer::parentOf;

namespace {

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

} // namespace

runtime::Task<std::vector<korvane::SFTPMessage::Name>>
RemoteListings::listFolder(Run run, std::string remote, std::shared_ptr<FolderWalkBudget> budget)
{
    std::vector<korvane::SFTPMessage::Name> names;
    try {
        // Each reply is charged as it arrives: a listing of huge names ends before it is held whole.
        const auto listing = run->sftp->listDirectory(
            remote, [budget](const korvane::SFTPMessage::Name& reply) { budget->chargeReply(reply); });
        names = co_await listing;
    } catch (const korvane::SFTPError& e) {
        if (e.kind() != korvane::SFTPError::Kind::responseTooLarge)
            throw;
        throw TransportError::commandFailed(
            QCoreApplication::translate("Tavik", "폴더 목록이 너무 길어 내려받지 않습니다: ") +
            run->shownName(remote));
    }
    co_return names;
}

runtime::Task<std::optional<std::uint32_t>> RemoteListings::linkCount(Run run, std::string remote)
{
    const auto looking = runtime::spawn(run->sftp->eventLoop(), factsOf(run, parentOf(remote)));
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

runtime::Task<std::shared_ptr<const ListedFolders::Facts>> RemoteListings::factsOf(Run run,
                                                                                   std::string folder)
{
    const ListedFolders::Asked asked = run->listed->of(
        folder, [&] { return runtime::spawn(run->sftp->eventLoop(), listFacts(run, folder)); });
    std::exception_ptr failure;
    try {
        const ListedFolders::Listing listing = asked.listing;
        co_return co_await listing;
    } catch (...) {
        failure = std::current_exception();
    }
    // The server's answer stands for the run; a session that went leaves the next ask to list again.
    if (!run->sftp->isActive())
        run->listed->forget(folder, asked.serial);
    std::rethrow_exception(failure);
}

runtime::Task<std::shared_ptr<const ListedFolders::Facts>> RemoteListings::listFacts(Run run,
                                                                                     std::string folder)
{
    // SFTP's attributes carry no link count; the long name of a listing's entry states it, as `ls -l`
    // shows it ("-rw-r--r--    2 user group …"). Only the names not known to have one link are kept,
    // and, where names can share a local form, the forms of the names that can.
    const auto budget = std::make_shared<FolderWalkBudget>(run->shownName(folder));
    const auto listing = runtime::spawn(run->sftp->eventLoop(), listFolder(run, folder, budget));
    const std::vector<korvane::SFTPMessage::Name> names = co_await listing;
    auto facts = std::make_shared<ListedFolders::Facts>();
    std::vector<std::pair<const std::string*, std::string>> plain; // names of no stray bytes, by local form
    const bool formsDiffer = run->codec.encoding() != RemoteTextEncoding::utf8;
    for (const auto& reply : names) {
        for (const auto& entry : reply.components) {
            if (entry.filename == "." || entry.filename == "..")
                continue;
            if (const std::optional<std::uint32_t> links = linksInLongName(entry); links != 1u)
                facts->links.emplace(entry.filename, links.value_or(0));
            if (!formsDiffer)
                continue;
            const QString shown = run->codec.decode(QByteArray::fromStdString(entry.filename));
            if (RemoteTextCodec::holdsEscapes(shown))
                facts->strayForms[run->localNameFor(entry.filename)].push_back(entry.filename);
            else
                plain.emplace_back(&entry.filename, run->localNameFor(entry.filename));
        }
    }
    for (const auto& [name, form] : plain)
        if (const auto sharing = facts->strayForms.find(form); sharing != facts->strayForms.end())
            sharing->second.push_back(*name);
    co_return facts;
}

runtime::Task<bool> RemoteListings::hasTwin(Run run, std::string remote)
{
    const std::string name = lastPart(remote);
    const auto looking = runtime::spawn(run->sftp->eventLoop(), factsOf(run, parentOf(remote)));
    const std::shared_ptr<const ListedFolders::Facts> facts = co_await looking;
    const auto sharing = facts->strayForms.find(run->localNameFor(name));
    if (sharing == facts->strayForms.end())
        co_return false;
    co_return std::any_of(sharing->second.begin(), sharing->second.end(),
                          [&name](const std::string& other) { return other != name; });
}

} // namespace tavik
