// SFTP throughput and folder work of the embedded transfers next to OpenSSH's sftp, against the
// same server and cipher: a 512 MiB file down and up, a listing of a 100,000-entry folder, an
// upload of a folder of 10,000 small files, and 1,000 small selected files queued one item each
// the window's way, up and down (against sftp's put * and get *): the real window offscreen with
// the status bar and both file panes shown, the remote pane rooted under "~/", the files selected
// in a pane and the batch confirmed, timed from the confirmation until the queue has drained; and the
// same files sent up again over the copies they left (against sftp's put * over its own); and the
// queued upload with the manifest suggestion open over the window against the same with it closed.
//
//   bench_sftp [HOST PORT USER KEYFILE CIPHER] [--size BYTES] [--entries N] [--files N] [--queued N]
//              [--rounds N]   (the queued lines: the best of N runs each, in turn; 3 by default)
//
// Without the first five arguments it starts its own sshd on 127.0.0.1 (ed25519 keys, cipher
// aes128-gcm@openssh.com) whose SFTP sessions take the temporary folder as their home. KEYFILE is an
// unencrypted OpenSSH ed25519, ECDSA or RSA key. The files are made in a temporary folder that the
// server sees under the same path, and the queued ones in a folder of the server's home, so run it
// against a server on this machine.
#include "Korvane/Client/SSHClient.h"
#include "Korvane/SFTP/Client/SFTPClient.h"
#include "Korvane/SFTP/Client/SSHClientOpenSFTP.h"
#include "Support/ClientSettings.h"
#include "Support/NoFolderPanels.h"
#include "Support/OffscreenEnvironment.h"
#include "Support/OpenSSHArguments.h"
#include "Support/OwnSshd.h"
#include "Support/ProcessorTime.h"
#include "Support/ReadFile.h"
#include "Support/RunProgram.h"
#include "Tavik/App/AppState.h"
#include "Tavik/Core/Secrets/MemoryPasswordVault.h"
#include "Tavik/Core/SiteStore.h"
#include "Tavik/Embedded/EmbeddedSSHTransport.h"
#include "Tavik/Embedded/SFTPTransferWorker.h"
#include "Tavik/Embedded/SSHClientConnection.h"
#include "Tavik/Features/Files/FileTreeModel.h"
#include "Tavik/Sessions/Session.h"
#include "Tavik/Sessions/SessionManager.h"
#include "Tavik/Transport/EmbeddedTransportRegistry.h"
#include "Tavik/Transport/Transfers/TransferQueue.h"
#include "Tavik/UI/Window/RootView.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QTimer>

#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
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

// A session's transport to the benchmark's server, not yet connected.
std::shared_ptr<tavik::EmbeddedSSHTransport> transportTo(const Options& o)
{
    tavik::EmbeddedTransportConfig config;
    config.host = QString::fromStdString(o.host);
    config.port = o.port;
    config.user = QString::fromStdString(o.user);
    config.auth = tavik::AuthMethod::keyFile;
    config.identityFile = QString::fromStdString(o.keyFile);
    config.skipsHostKeyCheck = true;
    return tavik::EmbeddedSSHTransport::create(config, [](const tavik::EmbeddedTransportConfig& c) {
        return tavik::SSHClientConnection::connect(c, std::make_shared<tavik::MemoryPasswordVault>(),
                                                   QDir::homePath());
    });
}

// A session's transport, connected beforehand.
std::shared_ptr<tavik::EmbeddedSSHTransport> connectedTransport(const Options& o)
{
    auto transport = transportTo(o);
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

// Runs the event loop until `done` holds; false when it did not within the limit, which only bounds
// a hang.
bool processUntil(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(900))
{
    const auto start = Clock::now();
    while (!done()) {
        if (Clock::now() - start > limit)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

// What the last change left the window to do (frame-timed updates, relistings, painting).
void settle()
{
    const auto until = Clock::now() + std::chrono::milliseconds(300);
    processUntil([&] { return Clock::now() >= until; });
}

std::size_t filesIn(const std::string& folder)
{
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

// The window of a session on the benchmark's server: the real application state and root view,
// offscreen, with the remote pane rooted at `remoteRoot` and the local one at `localRoot`.
class QueuedWindow {
public:
    QueuedWindow(const Options& o, const std::string& scratch, const QString& remoteRoot,
                 const QString& localRoot)
        : m_store(std::make_shared<tavik::SiteStore>(std::make_shared<tavik::MemoryPasswordVault>(),
                                                     QString::fromStdString(scratch + "/sites.json")))
    {
        tavik::EmbeddedTransportRegistry::factory = [&o](const tavik::EmbeddedTransportConfig&) {
            return transportTo(o);
        };
        tavik::AppStateEnvironment environment;
        environment.sessions.sshConfigPath = QString::fromStdString(scratch + "/no-ssh-config");
        environment.sessions.localRootPath = [localRoot] { return localRoot; };
        environment.sessions.loginName = QString::fromStdString(o.user);
        environment.sessions.scanSerialDevices = [] { return QList<tavik::SerialDeviceInfo>{}; };
        environment.sessions.clock = [] { return QDateTime::currentDateTimeUtc(); };
        environment.manifestFilePath = QString::fromStdString(scratch + "/manifests.json");
        environment.memoFilePath = QString::fromStdString(scratch + "/memos.json");
        environment.fileZillaPath = QString::fromStdString(scratch + "/sitemanager.xml");
        environment.folderGrants = &m_panels;
        m_state = std::make_unique<tavik::AppState>(m_store, environment);

        tavik::Site site;
        site.name = QStringLiteral("bench");
        site.host = QString::fromStdString(o.host);
        site.lastPath = remoteRoot;
        m_store->add(site);
        m_root = std::make_unique<tavik::RootView>(*m_state, [](const QString&) {});
        m_root->resize(1280, 820);
        m_root->show();
        m_state->open(*m_store->site(site.id), false);
        m_session = m_state->sessions().active();
        if (!m_session ||
            !processUntil([&] { return m_session->state().isConnected(); }, std::chrono::seconds(60)))
            throw std::runtime_error("the window's session did not connect");
        settle();
    }
    ~QueuedWindow()
    {
        m_root.reset();
        if (m_session)
            m_state->sessions().close(m_session->id());
        m_session.reset();
        settle();
        m_state.reset();
        tavik::EmbeddedTransportRegistry::factory = nullptr;
    }

    const std::shared_ptr<tavik::Session>& session() const { return m_session; }

    // The manifest suggestion of the session's last batch opened over the window, or closed.
    void suggest(bool open)
    {
        m_state->setManifestSuggestion(open ? m_session : nullptr);
        settle();
    }

    // The pane's first root shows `count` files, listed again until it does.
    void waitListed(tavik::FileTreeModel& tree, std::size_t count)
    {
        const auto shown = [&] {
            std::size_t files = 0;
            for (const auto& node : tree.flattened())
                files += node->isDirectory() ? 0 : 1;
            return files;
        };
        for (int attempt = 0; attempt < 100 && shown() != count; ++attempt) {
            tree.reloadRoots();
            processUntil([&] { return shown() == count; }, std::chrono::seconds(5));
        }
        if (shown() != count)
            throw std::runtime_error("a pane does not show the files to send");
    }

    // Every file of the source pane selected, sent the other way and confirmed as one batch: the
    // seconds from the confirmation until the queue has drained.
    double send(tavik::TransferDirection direction, std::size_t count)
    {
        const bool up = direction == tavik::TransferDirection::upload;
        tavik::FileTreeModel& source = up ? *m_session->localTree() : *m_session->remoteTree();
        waitListed(source, count);
        QSet<QUuid> files;
        for (const auto& node : source.flattened())
            if (!node->isDirectory())
                files.insert(node->id());
        source.setSelectedIDs(files);
        settle();
        m_state->transfer(direction);
        if (!m_state->pendingBatchTransfer())
            throw std::runtime_error("the selection did not become a batch to confirm");
        const auto queue = m_session->transfers();
        queue->clearFinished();
        const double seconds = timeOurs([&] {
            m_state->confirmBatchTransfer(tavik::BatchTransferMode::wholeFolder);
            if (!processUntil([&] { return !queue->isRunning(); }))
                throw std::runtime_error("the queue did not drain");
        });
        const auto failed = std::count_if(queue->items().begin(), queue->items().end(), [](const auto& item) {
            return item->state().kind() != tavik::TransferState::Kind::done;
        });
        if (failed > 0 || std::size_t(queue->items().size()) != count)
            std::fprintf(
                stderr, "%lld of %zu queued transfers did not end done: %s\n", static_cast<long long>(failed),
                count,
                qPrintable(queue->items().isEmpty() ? QString() : queue->items().first()->state().message()));
        source.setSelectedIDs({});
        settle();
        return seconds;
    }

private:
    peers::NoFolderPanels m_panels;
    std::shared_ptr<tavik::SiteStore> m_store;
    std::unique_ptr<tavik::AppState> m_state;
    std::unique_ptr<tavik::RootView> m_root;
    std::shared_ptr<tavik::Session> m_session;
};

void queuedLine(const char* direction, std::size_t files, double ours, double theirs, int rounds)
{
    std::printf("queued files %s: %zu files  ours %7.2f s | sftp %7.2f s | ratio %.2f  (best of %d each, "
                "load %s)\n",
                direction, files, ours, theirs, theirs / ours, rounds,
                peers::readFile("/proc/loadavg").substr(0, 14).c_str());
}

void suggestionLine(std::size_t files, double open, double closed, int rounds)
{
    std::printf(
        "queued files up, suggestion open: %zu files  open %7.2f s | closed %7.2f s | ratio %.2f  (best of "
        "%d each, load %s)\n",
        files, open, closed, closed / open, rounds, peers::readFile("/proc/loadavg").substr(0, 14).c_str());
}

void updateLine(std::size_t files, double ours, double theirs, int rounds)
{
    std::printf("update %zu files over own copies  ours %7.2f s | sftp put %7.2f s | ratio %.2f  (best of %d "
                "each, load %s)\n",
                files, ours, theirs, theirs / ours, rounds,
                peers::readFile("/proc/loadavg").substr(0, 14).c_str());
}

// Small files picked in a pane and queued through the window, up and then down, against sftp's put *
// and get * of the same files; then sent up again over the copies each left (a deploy's update), as
// the account's own files. `home` is the server's home folder, here seen under the same path.
void runQueued(const Options& o, const std::string& scratch, const std::string& home)
{
    const std::string name = "bench-sftp-queued-" + std::to_string(getpid());
    const std::string remote = home + "/" + name;
    const std::string picked = scratch + "/picked";
    const std::string upOurs = remote + "/up-ours";
    const std::string upSftp = remote + "/up-sftp";
    const std::string downOurs = scratch + "/queued-down-ours";
    const std::string downSftp = scratch + "/queued-down-sftp";
    for (const auto* folder : {&picked, &upOurs, &upSftp, &downOurs, &downSftp})
        fs::create_directories(*folder);
    const std::string content(2048, 'q');
    for (std::size_t i = 0; i < o.queued; ++i)
        std::ofstream(picked + "/file-" + std::to_string(i)) << content;

    QueuedWindow window(o, scratch, QString::fromStdString("~/" + name + "/up-ours"),
                        QString::fromStdString(picked));
    // Ours, then sftp on the same files, in turn, each round writing over the last; the best of each
    // is kept, so a moment of load on the machine counts for neither. The files ours sent up are the
    // ones both fetch back.
    auto race = [&](tavik::TransferDirection direction, const char* label, const std::string& sftpCommand,
                    const std::string& oursTo, const std::string& sftpTo, bool update = false) {
        double ours = 1e9;
        double sftp = 1e9;
        for (int round = 0; round < o.rounds; ++round) {
            ours = std::min(ours, window.send(direction, o.queued));
            sftp = std::min(sftp, timeSftp(o, scratch, sftpCommand));
        }
        if (filesIn(oursTo) != o.queued || filesIn(sftpTo) != o.queued)
            std::fprintf(stderr, "queued %s: %zu files arrived, sftp's %zu\n", label, filesIn(oursTo),
                         filesIn(sftpTo));
        if (update)
            updateLine(o.queued, ours, sftp, o.rounds);
        else
            queuedLine(label, o.queued, ours, sftp, o.rounds);
    };
    const std::string putAll = "lcd " + picked + "\ncd " + upSftp + "\nput *";
    race(tavik::TransferDirection::upload, "up", putAll, upOurs, upSftp);
    // The same uploads with the manifest suggestion open over the window, which lists each upload as it
    // finishes, against the same without it, in turn; which goes first changes every round, so neither
    // always finds what the other just left.
    {
        double open = 1e9;
        double closed = 1e9;
        for (int round = 0; round < o.rounds; ++round) {
            for (const bool opened : {round % 2 == 0, round % 2 != 0}) {
                window.suggest(opened);
                double& best = opened ? open : closed;
                best = std::min(best, window.send(tavik::TransferDirection::upload, o.queued));
            }
        }
        window.suggest(false);
        suggestionLine(o.queued, open, closed, o.rounds);
    }
    // Every round of this one finds the files the round before left, its own.
    race(tavik::TransferDirection::upload, "update", putAll, upOurs, upSftp, true);
    window.session()->localTree()->setRoots({QString::fromStdString(downOurs)});
    race(tavik::TransferDirection::download, "down", "lcd " + downSftp + "\ncd " + upOurs + "\nget *",
         downOurs, downSftp);
    fs::remove_all(remote);
}

void runAll(const Options& o, const std::string& scratch)
{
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

    runQueued(o, scratch, sftp->getRealPath(".").wait());

    sftp->close().wait();
    client->close().wait();
    fs::remove_all(scratch);
}

} // namespace

int main(int argc, char** argv)
{
    peers::OffscreenEnvironment offscreen;
    QApplication application(argc, argv);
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
    char pattern[] = "/tmp/bench-sftp-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        std::fprintf(stderr, "bench_sftp: no temporary folder\n");
        return 1;
    }
    const std::string scratch = pattern;
    try {
        std::optional<peers::OwnSshd> own;
        if (positional.empty()) {
            own.emplace("ed25519", scratch);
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
        runAll(o, scratch);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_sftp: %s\n", e.what());
        fs::remove_all(scratch);
        return 1;
    }
    return 0;
}
