// What an open folder costs an SFTP server: the library's server with the tests' folder delegate
// against OpenSSH's sftp-server under sshd, the same embedded client speaking to both. A folder of
// --entries names (100,000 by default): the time from OPENDIR to the first NAME (best of --rounds),
// and how much the server grows while the client holds --handles handles on it (64 by default), each
// read once.
//
//   bench_sftp_listing [--entries N] [--handles N] [--rounds N]
//
// The library's server runs in this process: its growth is this process's resident memory, the
// client's included; sftp-server's is its own process's.
#include "FolderSFTPDelegate.h"
#include "Korvane/Client/SSHClient.h"
#include "Korvane/SFTP/Client/SFTPClient.h"
#include "Korvane/SFTP/Client/SSHClientOpenSFTP.h"
#include "Korvane/Server/SSHServer.h"
#include "RendoSSH/KeysAndSignatures/Ed25519.h"
#include "Support/ClientSettings.h"
#include "Support/DriverMain.h"
#include "Support/OwnSshd.h"
#include "Support/PasswordOnly.h"
#include "Support/PeakResident.h"

#include <spdlog/sinks/null_sink.h>

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>

using namespace korvane;
using Clock = std::chrono::steady_clock;
using M = SFTPMessage;

namespace {

// Shared by both ends of the library server's run: PasswordOnly is built from this pair and the
// client logs in with it. The sshd run uses a key file instead.
const std::string user = "bench";
const std::string password = "bench password";

// Taken and raised by each request the helpers below send, and carried on from the first server's
// run into the second. Each helper waits for its reply before returning, so a plain counter is
// enough on the one thread that uses it.
std::uint32_t requestId = 1;

// Sends the bare OPENDIR so that the handle stays open afterwards; the caller has to pass it to
// closeHandle. A reply other than a handle, such as a status, throws.
M::Handle openDirectory(SFTPClient& sftp, const std::string& path)
{
    auto reply = sftp.sendRequest(M::OpenDir{requestId++, path}).wait();
    if (auto* handle = std::get_if<M::Handle>(&reply.payload))
        return *handle;
    throw std::runtime_error("OPENDIR " + path + " was refused");
}

// One READDIR only, so the result is the number of names in that single reply, not the size of the
// folder. A reply without names throws.
std::size_t readOnce(SFTPClient& sftp, const M::Handle& handle)
{
    auto reply = sftp.sendRequest(M::ReadDir{requestId++, handle.handle}).wait();
    if (auto* name = std::get_if<M::Name>(&reply.payload))
        return name->components.size();
    throw std::runtime_error("READDIR gave no names");
}

// Waits for the reply, so the close is over before the next request or timing starts.
void closeHandle(SFTPClient& sftp, const M::Handle& handle)
{
    sftp.sendRequest(M::CloseFile{requestId++, handle.handle}).wait();
}

// Seconds from OPENDIR to the first NAME, the best of `rounds`.
double firstReply(SFTPClient& sftp, const std::string& folder, int rounds)
{
    // Far above what a round can take, so the first round replaces it.
    double best = 1e9;
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        const auto handle = openDirectory(sftp, folder);
        readOnce(sftp, handle);
        // The clock is read before the close, which keeps CLOSE out of the figure. Closing in
        // every round also leaves no handle open when measure takes its baseline.
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
        closeHandle(sftp, handle);
    }
    return best;
}

// Takes the figure from the VmRSS line of the process's status, which Linux gives in kB. A process
// that has gone, or has no such line, counts as 0.
std::size_t residentKiB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stoul(line.substr(6));
    return 0;
}

// The stat line reads "pid (name) state parent ...", and the name may itself hold spaces or
// brackets, so fields are counted from the last ')'. A process that ended meanwhile leaves the
// text empty and gives 0, which ends the walk in sftpServerBelow.
pid_t parentOf(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    const auto close = text.rfind(')');
    if (close == std::string::npos)
        return 0;
    int parent = 0;
    // Skips ") ", drops the state letter and reads the number after it: "412 (sftp-server) S 398
    // ..." gives 398.
    std::sscanf(text.c_str() + close + 2, "%*c %d", &parent);
    return parent;
}

// The sftp-server running below `sshd`.
pid_t sftpServerBelow(pid_t sshd)
{
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const auto name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream comm(entry.path() / "comm");
        std::string command;
        std::getline(comm, command);
        if (command != "sftp-server")
            continue;
        const pid_t pid = std::stoi(name);
        // Climbs the whole chain of parents, since sshd puts processes of its own between itself
        // and sftp-server. Asking for this sshd among the ancestors passes over an sftp-server
        // that belongs to another one on the machine.
        for (pid_t p = parentOf(pid); p > 1; p = parentOf(p))
            if (p == sshd)
                return pid;
    }
    throw std::runtime_error("no sftp-server below sshd");
}

struct Figures {
    double firstReplySeconds = 0;
    double growthKiB = 0;
};

// `measure`: the server's resident memory in KiB now.
Figures measure(const std::shared_ptr<SSHClient>& client, const std::string& folder, int handles, int rounds,
                const std::function<std::size_t()>& resident)
{
    auto sftp = openSFTP(client, nullptr).wait();
    Figures f;
    f.firstReplySeconds = firstReply(*sftp, folder, rounds);
    // Taken after the timed rounds, so what the server set up for its first listings is already in
    // the baseline and only the held handles count as growth.
    const auto before = resident();
    std::vector<M::Handle> held;
    for (int i = 0; i < handles; ++i) {
        held.push_back(openDirectory(*sftp, folder));
        readOnce(*sftp, held.back());
    }
    // Both readings become doubles before the subtraction; as unsigned values they would wrap if
    // the memory had shrunk.
    f.growthKiB = static_cast<double>(resident()) - static_cast<double>(before);
    for (const auto& handle : held)
        closeHandle(*sftp, handle);
    sftp->close().wait();
    return f;
}

} // namespace

int main(int argc, char** argv)
{
    return peers::runReportingErrors("sftp_listing", [&] {
        int entries = 100000, handles = 64, rounds = 3;
        if (!peers::readIntegerOptions(
                argc, argv, {{"--entries", &entries}, {"--handles", &handles}, {"--rounds", &rounds}},
                "[--entries N] [--handles N] [--rounds N]"))
            return 2;
        char pattern[] = "/tmp/bench-sftp-listing-XXXXXX";
        if (!mkdtemp(pattern))
            throw std::runtime_error("no temporary folder");
        const std::string top = pattern, folder = top + "/many";
        std::filesystem::create_directory(folder);
        for (int i = 0; i < entries; ++i) {
            const int fd = ::open((folder + "/entry-" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT, 0644);
            if (fd < 0)
                throw std::runtime_error("cannot make the folder's entries");
            ::close(fd);
        }

        // Each server lives in a block of its own, so sshd and its client are gone before the
        // library's server starts.
        Figures theirs;
        {
            peers::OwnSshd sshd;
            auto client = SSHClient::connect(peers::clientSettings("127.0.0.1", sshd.port(),
                                                                   getpwuid(getuid())->pw_name,
                                                                   sshd.keyFile(), "aes128-gcm@openssh.com"))
                              .wait();
            // Looked up at the first reading, because sftp-server runs only once measure has
            // opened SFTP. Keeping the pid makes both readings concern the same process.
            pid_t server = 0;
            theirs = measure(client, folder, handles, rounds, [&] {
                if (server == 0)
                    server = sftpServerBelow(sshd.pid());
                return residentKiB(server);
            });
            client->close().wait();
        }

        Figures ours;
        {
            SSHServerSettings settings;
            // Leaves room above the held handles: 64 of them give a limit of 72.
            settings.maxOpenSFTPHandles = static_cast<std::size_t>(handles) + 8;
            auto logger =
                std::make_shared<spdlog::logger>("bench", std::make_shared<spdlog::sinks::null_sink_mt>());
            auto server =
                SSHServer::host("127.0.0.1", 0,
                                {rendossh::RendoSSHPrivateKey(rendossh::Ed25519PrivateKey::generate())}, {},
                                {}, logger, std::make_shared<peers::PasswordOnly>(user, password),
                                runtime::EventLoopGroup::shared(), settings)
                    .wait();
            server->enableSFTP(std::make_shared<test::FolderSFTPDelegate>("/"));
            auto client = SSHClient::connect("127.0.0.1", server->port(),
                                             SSHAuthenticationMethod::passwordBased(user, password),
                                             SSHHostKeyValidator::acceptAnything(), SSHReconnectMode::never)
                              .wait();
            ours = measure(client, folder, handles, rounds, [] { return residentKiB(getpid()); });
            client->close().wait();
            server->close().wait();
        }
        std::filesystem::remove_all(top);

        // The ratio is ours over theirs, so below 1 the library's server answered sooner: 20 ms
        // against 40 ms prints 0.50.
        std::printf("first READDIR of a %d-name folder: %.1f ms, sftp-server %.1f ms: ratio %.2f\n", entries,
                    ours.firstReplySeconds * 1000, theirs.firstReplySeconds * 1000,
                    ours.firstReplySeconds / theirs.firstReplySeconds);
        std::printf("%d handles held on it, each read once: server grew %.0f KiB, sftp-server %.0f KiB\n",
                    handles, ours.growthKiB, theirs.growthKiB);
        return 0;
    });
}
