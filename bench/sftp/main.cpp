// SFTP throughput and folder work of the embedded transfers next to OpenSSH's sftp, against the
// same server and cipher: a 512 MiB file down and up, a listing of a 100,000-entry folder, an
// upload of a folder of 10,000 small files, and 1,000 small selected files queued one item each
// through a session's transfer queue, up and down (against sftp's put * and get *).
//
//   bench_sftp [HOST PORT USER KEYFILE CIPHER] [--size BYTES] [--entries N] [--files N] [--queued N]
//              [--rounds N]   (the queued lines: the best of N runs each, in turn; 3 by default)
//
// Without the first five arguments it starts its own sshd on 127.0.0.1 (ed25519 keys, cipher
// aes128-gcm@openssh.com). KEYFILE is an unencrypted OpenSSH ed25519, ECDSA or RSA key. The
// files are made in a temporary folder that the server sees under the same path, so run it against a
// server on this machine.
#include "Korvane/Client/SSHClient.h"
#include "Korvane/SFTP/Client/SFTPClient.h"
#include "Korvane/SFTP/Client/SSHClientOpenSFTP.h"
#include "Support/ClientSettings.h"
#include "Support/OpenSSHArguments.h"
#include "Support/OwnSshd.h"
#include "Support/ProcessorTime.h"
#include "Support/ReadFile.h"
#include "Support/RunProgram.h"
#include "Tavik/Core/MemoryPasswordVault.h"
#include "Tavik/Embedded/EmbeddedSSHTransport.h"
#include "Tavik/Embedded/SFTPTransferWorker.h"
#include "Tavik/Embedded/SSHClientConnection.h"
#include "Tavik/Transport/Transfers/TransferQueue.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>

#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

using namespace korvane;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

struct Options {
    std::string host, user, keyFile, cipher = "aes128-gcm@openssh.com";
    int port = 22;
    std::size_t size = std::size_t(512) << 20;
    std::size_t entries = 100'000;
    std::size_t files = 10'000;
    std::size_t queued = 1'000;
    int rounds = 3;
};

std::vector<std::string> sftpArgs(const Options& o, const std::string& batch)
{
    std::vector<std::string> args{"sftp", "-q", "-b", batch, "-P", std::to_string(o.port)};
    for (auto& argument : peers::openSSHArguments(o.keyFile, o.cipher, {}, o.user, o.host))
        args.push_back(std::move(argument));
    return args;
}

// Wall and processor seconds of one piece of work.
struct Cost {
    double seconds = 0;
    double cpu = 0;
};

// One sftp run; its processor time is that of sftp and the ssh it starts.
Cost runSftp(const Options& o, const std::string& scratch, const std::string& command)
{
    const std::string batch = scratch + "/batch";
    std::ofstream(batch) << command << "\n";
    const auto t0 = Clock::now();
    const double cpu0 = peers::childrenProcessorSeconds();
    if (peers::runProgram(sftpArgs(o, batch)) != 0)
        std::fprintf(stderr, "sftp failed: %s\n", command.c_str());
    return Cost{std::chrono::duration<double>(Clock::now() - t0).count(),
                peers::childrenProcessorSeconds() - cpu0};
}

// What OpenSSH's sftp takes for one batch command, without its connect and login (the best of
// three runs of an empty batch), which our figures do not include either.
Cost costSftp(const Options& o, const std::string& scratch, const std::string& command)
{
    static Cost setup{-1, -1};
    if (setup.seconds < 0) {
        setup = Cost{1e9, 1e9};
        for (int i = 0; i < 3; ++i) {
            const Cost empty = runSftp(o, scratch, "pwd");
            setup.seconds = std::min(setup.seconds, empty.seconds);
            setup.cpu = std::min(setup.cpu, empty.cpu);
        }
        std::printf("sftp connect and login: %.0f ms, cpu %.0f ms (taken off its figures)\n",
                    setup.seconds * 1e3, setup.cpu * 1e3);
    }
    const Cost run = runSftp(o, scratch, command);
    return Cost{std::max(run.seconds - setup.seconds, 1e-6), std::max(run.cpu - setup.cpu, 0.0)};
}

double timeSftp(const Options& o, const std::string& scratch, const std::string& command)
{
    return costSftp(o, scratch, command).seconds;
}

// Our processor time is the whole process's: the caller's thread and the connection's loop.
template <class F> Cost costOurs(F fn)
{
    const auto t0 = Clock::now();
    const double cpu0 = peers::ownProcessorSeconds();
    fn();
    return Cost{std::chrono::duration<double>(Clock::now() - t0).count(),
                peers::ownProcessorSeconds() - cpu0};
}

template <class F> double timeOurs(F fn)
{
    return costOurs(std::move(fn)).seconds;
}

void writeRandom(const std::string& path, std::size_t size)
{
    std::ofstream out(path, std::ios::binary);
    std::mt19937_64 random(42);
    std::vector<std::uint64_t> block(1 << 16);
    for (std::size_t written = 0; written < size;) {
        for (auto& word : block)
            word = random();
        const std::size_t n = std::min(size - written, block.size() * 8);
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
        written += n;
    }
}

bool sameFile(const std::string& a, const std::string& b)
{
    return peers::runProgram({"cmp", "-s", a, b}) == 0;
}

void line(const char* what, const std::string& unit, double ours, double theirs, bool higherIsBetter)
{
    std::printf("%-26s ours %10.2f %-5s | sftp %10.2f %-5s | ratio %.2f\n", what, ours, unit.c_str(), theirs,
                unit.c_str(), higherIsBetter ? ours / theirs : theirs / ours);
}

void throughputLine(const char* what, double megabytes, const Cost& ours, const Cost& theirs)
{
    std::printf("%-26s ours %10.2f MB/s  cpu %5.2f s | sftp %10.2f MB/s  cpu %5.2f s | ratio %.2f\n", what,
                megabytes / ours.seconds, ours.cpu, megabytes / theirs.seconds, theirs.cpu,
                theirs.seconds / ours.seconds);
}

template <class T> T finished(const QFuture<T>& future)
{
    while (!future.isFinished())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    if constexpr (!std::is_void_v<T>)
        return future.result();
}

// A session's transport, connected beforehand.
std::shared_ptr<tavik::EmbeddedSSHTransport> connectedTransport(const Options& o)
{
    tavik::EmbeddedTransportConfig config;
    config.host = QString::fromStdString(o.host);
    config.port = o.port;
    config.user = QString::fromStdString(o.user);
    config.auth = tavik::AuthMethod::keyFile;
    config.identityFile = QString::fromStdString(o.keyFile);
    config.skipsHostKeyCheck = true;
    auto transport = tavik::EmbeddedSSHTransport::create(config, [](const tavik::EmbeddedTransportConfig& c) {
        return tavik::SSHClientConnection::connect(c, std::make_shared<tavik::MemoryPasswordVault>(),
                                                   QDir::homePath());
    });
    finished(transport->run("true"));
    return transport;
}

// The transport's own listing (the server's ls over a command channel), connected beforehand.
double timeTransportListing(const Options& o, const std::string& folder, std::size_t expected)
{
    const auto transport = connectedTransport(o);
    std::size_t listed = 0;
    const double seconds = timeOurs([&] {
        listed = static_cast<std::size_t>(
            finished(transport->listDirectory(QString::fromStdString(folder))).size());
    });
    if (listed != expected)
        std::fprintf(stderr, "the transport listed %zu entries of %zu\n", listed, expected);
    finished(transport->disconnect());
    return seconds;
}

// Selected files queued as one item each, as the file panes queue them, until the queue drains.
double timeQueued(const std::shared_ptr<tavik::EmbeddedSSHTransport>& transport,
                  const QList<tavik::TransferItemPtr>& items)
{
    auto queue = std::make_shared<tavik::TransferQueue>();
    queue->embedded = transport;
    QEventLoop drained;
    queue->onQueueDrained = [&drained] { drained.quit(); };
    const double seconds = timeOurs([&] {
        queue->enqueue(items);
        drained.exec();
    });
    const auto failed = std::count_if(items.begin(), items.end(), [](const tavik::TransferItemPtr& item) {
        return item->state().kind() != tavik::TransferState::Kind::done;
    });
    if (failed > 0)
        std::fprintf(stderr, "%lld queued transfers did not end done: %s\n", static_cast<long long>(failed),
                     qPrintable(items.first()->state().message()));
    return seconds;
}

void queuedLine(const char* direction, std::size_t files, double ours, double theirs, int rounds)
{
    std::printf("queued files %s: %zu files  ours %7.2f s | sftp %7.2f s | ratio %.2f  (best of %d each)\n",
                direction, files, ours, theirs, theirs / ours, rounds);
}

std::size_t filesIn(const std::string& folder)
{
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

// Small files picked one by one in a pane and queued, up and then down, against sftp's put * and get *
// of the same files.
void runQueued(const Options& o, const std::string& scratch)
{
    const std::string picked = scratch + "/picked";
    const std::string upOurs = scratch + "/queued-up-ours";
    const std::string upSftp = scratch + "/queued-up-sftp";
    const std::string downOurs = scratch + "/queued-down-ours";
    const std::string downSftp = scratch + "/queued-down-sftp";
    for (const auto* folder : {&picked, &upOurs, &upSftp, &downOurs, &downSftp})
        fs::create_directories(*folder);
    const std::string content(2048, 'q');
    for (std::size_t i = 0; i < o.queued; ++i)
        std::ofstream(picked + "/file-" + std::to_string(i)) << content;

    const auto transport = connectedTransport(o);
    auto items = [&](tavik::TransferDirection direction, const std::string& local,
                     const std::string& remote) {
        QList<tavik::TransferItemPtr> list;
        for (std::size_t i = 0; i < o.queued; ++i) {
            const std::string name = "/file-" + std::to_string(i);
            list.append(tavik::TransferItem::make(direction, QString::fromStdString(local + name),
                                                  QString::fromStdString(remote + name), false));
        }
        return list;
    };
    // Ours, then sftp on the same files, in turn, each round writing over the last; the best of each
    // is kept, so a moment of load on the machine counts for neither. The files ours sent up are the
    // ones both fetch back.
    auto race = [&](tavik::TransferDirection direction, const char* label, const std::string& local,
                    const std::string& sftpCommand, const std::string& oursTo, const std::string& sftpTo) {
        double ours = 1e9;
        double sftp = 1e9;
        for (int round = 0; round < o.rounds; ++round) {
            ours = std::min(ours, timeQueued(transport, items(direction, local, upOurs)));
            sftp = std::min(sftp, timeSftp(o, scratch, sftpCommand));
        }
        if (filesIn(oursTo) != o.queued || filesIn(sftpTo) != o.queued)
            std::fprintf(stderr, "queued %s: %zu files arrived, sftp's %zu\n", label, filesIn(oursTo),
                         filesIn(sftpTo));
        queuedLine(label, o.queued, ours, sftp, o.rounds);
    };
    race(tavik::TransferDirection::upload, "up", picked, "lcd " + picked + "\ncd " + upSftp + "\nput *",
         upOurs, upSftp);
    race(tavik::TransferDirection::download, "down", downOurs,
         "lcd " + downSftp + "\ncd " + upOurs + "\nget *", downOurs, downSftp);
    finished(transport->disconnect());
}

void runAll(const Options& o)
{
    char pattern[] = "/tmp/bench-sftp-XXXXXX";
    const std::string scratch = mkdtemp(pattern);
    auto client =
        SSHClient::connect(peers::clientSettings(o.host, o.port, o.user, o.keyFile, o.cipher)).wait();
    auto sftp = openSFTP(client, nullptr).wait();
    auto worker = [&sftp] { return std::make_shared<tavik::SFTPTransferWorker>(sftp, nullptr); };

    // 512 MiB up and down.
    const std::string source = scratch + "/source.bin";
    writeRandom(source, o.size);
    const double mb = double(o.size) / 1e6;
    const Cost up = costOurs([&] { worker()->uploadFile(source, scratch + "/up-ours.bin").wait(); });
    const Cost sftpUp = costSftp(o, scratch, "put " + source + " " + scratch + "/up-sftp.bin");
    if (!sameFile(source, scratch + "/up-ours.bin"))
        std::fprintf(stderr, "our upload differs from the source\n");
    throughputLine("upload", mb, up, sftpUp);
    fs::remove(scratch + "/up-sftp.bin");
    const Cost down = costOurs([&] { worker()->downloadFile(source, scratch + "/down-ours.bin").wait(); });
    const Cost sftpDown = costSftp(o, scratch, "get " + source + " " + scratch + "/down-sftp.bin");
    if (!sameFile(source, scratch + "/down-ours.bin"))
        std::fprintf(stderr, "our download differs from the source\n");
    throughputLine("download", mb, down, sftpDown);
    for (const char* name : {"/source.bin", "/up-ours.bin", "/down-ours.bin", "/down-sftp.bin"})
        fs::remove(scratch + name);

    // A listing of a large folder.
    const std::string big = scratch + "/big";
    fs::create_directories(big);
    for (std::size_t i = 0; i < o.entries; ++i)
        std::ofstream(big + "/entry-" + std::to_string(i));
    std::size_t listed = 0;
    const double list = timeOurs([&] {
        for (const auto& name : sftp->listDirectory(big).wait())
            listed += name.components.size();
    });
    if (listed != o.entries + 2)
        std::fprintf(stderr, "listed %zu entries of %zu\n", listed, o.entries + 2);
    const double sftpList = timeSftp(o, scratch, "ls -la " + big);
    line(("list " + std::to_string(o.entries) + " entries").c_str(), "s", list, sftpList, false);
    line("  the same through ls", "s", timeTransportListing(o, big, o.entries), sftpList, false);
    fs::remove_all(big);

    // A folder of many small files.
    const std::string many = scratch + "/many";
    fs::create_directories(many);
    for (std::size_t i = 0; i < o.files; ++i)
        std::ofstream(many + "/file-" + std::to_string(i)) << "content of file " << i << "\n";
    const double folder = timeOurs([&] { worker()->uploadDirectory(many, scratch + "/many-ours").wait(); });
    const double sftpFolder = timeSftp(o, scratch, "put -r " + many + " " + scratch + "/many-sftp");
    line(("upload " + std::to_string(o.files) + " files").c_str(), "s", folder, sftpFolder, false);
    fs::remove_all(many);

    runQueued(o, scratch);

    sftp->close().wait();
    client->close().wait();
    fs::remove_all(scratch);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    Options o;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--size" && i + 1 < argc)
            o.size = std::stoull(argv[++i]);
        else if (arg == "--entries" && i + 1 < argc)
            o.entries = std::stoull(argv[++i]);
        else if (arg == "--files" && i + 1 < argc)
            o.files = std::stoull(argv[++i]);
        else if (arg == "--queued" && i + 1 < argc)
            o.queued = std::stoull(argv[++i]);
        else if (arg == "--rounds" && i + 1 < argc)
            o.rounds = std::max(1, std::stoi(argv[++i]));
        else
            positional.push_back(arg);
    }
    if (!positional.empty() && positional.size() != 5) {
        std::fprintf(stderr,
                     "usage: %s [HOST PORT USER KEYFILE CIPHER] [--size BYTES] [--entries N] [--files N] "
                     "[--queued N] [--rounds N]\n",
                     argv[0]);
        return 2;
    }
    try {
        std::optional<peers::OwnSshd> own;
        if (positional.empty()) {
            own.emplace();
            o.host = "127.0.0.1";
            o.port = own->port();
            o.user = getpwuid(getuid())->pw_name;
            o.keyFile = own->keyFile();
        } else {
            o.host = positional[0];
            o.port = std::stoi(positional[1]);
            o.user = positional[2];
            o.keyFile = positional[3];
            o.cipher = positional[4];
        }
        std::printf("cipher %s, %zu bytes, %zu entries, %zu files, %zu queued (load %s)\n", o.cipher.c_str(),
                    o.size, o.entries, o.files, o.queued,
                    peers::readFile("/proc/loadavg").substr(0, 14).c_str());
        runAll(o);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_sftp: %s\n", e.what());
        return 1;
    }
    return 0;
}
