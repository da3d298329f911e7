// Throughput and connect time of the SSH client next to OpenSSH's ssh, against the same server and
// cipher: 1 GiB down (head -c 1G /dev/zero) and 1 GiB up (cat > /dev/null) over an exec channel.
//
//   bench_ssh_exec [HOST PORT USER KEYFILE CIPHER [KEX]] [--size BYTES] [--key-type ed25519|ecdsa|rsa]
//
// Without the first arguments it starts its own sshd on 127.0.0.1 and measures aes128-gcm@openssh.com
// and aes256-ctr in turn, logging in with a fresh key of --key-type (ed25519 by default). KEYFILE is
// an unencrypted OpenSSH ed25519, ECDSA or RSA key; KEX defaults to curve25519-sha256.
#include "Korvane/Client/SSHClient.h"
#include "RendoSSH/ChildChannels/SSHChannelData.h"
#include "RendoSSH/ChildChannels/SSHChannelRequestEvent.h"
#include "Runtime/ChannelHandlerContext.h"
#include "Support/ClientSettings.h"
#include "Support/OpenSSHArguments.h"
#include "Support/OwnSshd.h"
#include "Support/ProcessorTime.h"
#include "Support/ReadFile.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

using namespace korvane;
using Clock = std::chrono::steady_clock;

namespace {

// What one comparison needs: benchOne hands the same values to our client and to ssh, so both use
// one server, key, cipher and key exchange. The default size, 1 << 30, is 1,073,741,824 bytes.
struct Options {
    std::string host, user, keyFile, cipher, kex = "curve25519-sha256";
    int port = 22;
    std::size_t size = std::size_t(1) << 30;
};

struct Figures {
    double seconds = 0, cpuSeconds = 0;
    long peakRssKiB = 0;
};

// The high-water mark of the whole process since it started. It never falls, so the upload's
// figure also covers the connects and the download before it, and a second cipher's covers the
// first.
long selfPeakRss()
{
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    return r.ru_maxrss;
}

// Runs one command on an exec channel: counts what arrives, or streams `upload` bytes of zeros in.
class Stream final : public runtime::ChannelHandler {
public:
    Stream(std::string command, std::size_t upload, runtime::Promise<std::size_t> done)
        : command_(std::move(command)), upload_(upload), done_(std::move(done))
    {}
    void channelActive(runtime::ChannelHandlerContext& ctx) override
    {
        // Lets the server end its own output without that alone ending the channel.
        ctx.channel().setOptionSync(runtime::ChannelOption::allowRemoteHalfClosure(), true);
        ctx.triggerUserOutboundEvent(rendossh::SSHChannelRequestEvent::ExecRequest{command_, false});
        // The channel's writability is settled only once its activation has finished.
        auto context = ctx.pipeline().context(ctx.handler());
        ctx.eventLoop().execute([this, context] { pump(*context); });
    }
    void channelWritabilityChanged(runtime::ChannelHandlerContext& ctx) override { pump(ctx); }
    void channelRead(runtime::ChannelHandlerContext&, runtime::AnyMessage data) override
    {
        // Data is counted and dropped, whatever its data type, so a large download needs no memory
        // here for what has arrived.
        received_ += std::any_cast<rendossh::SSHChannelData&>(data).data.readableBytes();
    }
    // The promise is kept only when the handler leaves the pipeline, not at the last byte, so the
    // time measured around runStream runs until the channel is torn down.
    void handlerRemoved(runtime::ChannelHandlerContext&) override { done_.succeed(received_); }

private:
    // Sends until everything is written or the channel stops being writable;
    // channelWritabilityChanged then resumes from sent_. With an upload of 0 it does nothing, and
    // the remote command ends by itself.
    void pump(runtime::ChannelHandlerContext& ctx)
    {
        static const std::vector<std::uint8_t> zeros(32768, 0);
        bool wrote = false;
        while (sent_ < upload_ && ctx.channel().isWritable()) {
            // The last chunk may be short: 100,000 bytes go out as three chunks of 32,768 and one
            // of 1,696.
            auto n = std::min(zeros.size(), upload_ - sent_);
            rendossh::ByteBuffer chunk(std::span<const std::uint8_t>(zeros.data(), n));
            ctx.write(
                rendossh::SSHChannelData{rendossh::SSHChannelData::DataType::channel, std::move(chunk)});
            sent_ += n;
            wrote = true;
        }
        // One flush for the whole batch rather than one for each chunk.
        if (wrote)
            ctx.flush();
        // Closing our output gives the remote `cat` its end of input, without which it would not
        // exit. Later writability changes can call this again, so eof_ is set before the close and
        // keeps it to one.
        if (upload_ > 0 && sent_ == upload_ && !eof_) {
            eof_ = true;
            ctx.close(runtime::CloseMode::output);
        }
    }
    std::string command_;
    std::size_t upload_, sent_ = 0, received_ = 0;
    bool eof_ = false;
    runtime::Promise<std::size_t> done_;
};

// Blocks the caller until the channel is gone and returns the bytes received. Call it from outside
// the client's event loop: waiting on the loop's own thread would stop the work being waited for.
std::size_t runStream(SSHClient& client, const std::string& command, std::size_t upload)
{
    // The first wait covers only the task that asks for the channel; the second, on `done`, covers
    // the whole transfer.
    auto session = client.session();
    runtime::Promise<std::size_t> done(client.eventLoop());
    client.eventLoop()
        .submit([session, command, upload, done] {
            session->sshHandler()->createChannel(
                std::nullopt, rendossh::SSHChannelType::session(),
                [command, upload, done](std::shared_ptr<runtime::Channel> c, rendossh::SSHChannelType) {
                    c->pipeline().addHandler(std::make_shared<Stream>(command, upload, done));
                    return c->eventLoop().makeSucceededVoidFuture();
                });
        })
        .wait();
    return done.future().wait();
}

// Processor time is the difference of two readings, so it belongs to fn alone; the peak memory
// cannot be split that way and is read as it stands.
template <class F> Figures measureSelf(F fn)
{
    auto cpu0 = peers::ownProcessorSeconds();
    auto t0 = Clock::now();
    fn();
    Figures f;
    f.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    f.cpuSeconds = peers::ownProcessorSeconds() - cpu0;
    f.peakRssKiB = selfPeakRss();
    return f;
}

// The first element is the program's own name, as execvp expects in argv. The remote command is
// not here: measureSsh appends it last, after the host.
std::vector<std::string> sshArgs(const Options& o)
{
    std::vector<std::string> args{"ssh", "-p", std::to_string(o.port)};
    for (auto& argument :
         peers::openSSHArguments(o.keyFile, o.cipher, {"-o", "KexAlgorithms=" + o.kex}, o.user, o.host))
        args.push_back(std::move(argument));
    return args;
}

// Runs ssh with the remote command; feeds `upload` zero bytes to its standard input.
Figures measureSsh(const Options& o, const std::string& command, std::size_t upload)
{
    auto args = sshArgs(o);
    args.push_back(command);
    int in[2];
    if (pipe(in) != 0)
        throw std::runtime_error("pipe");
    // Started before the fork, so ssh's time includes its process start, connection and login,
    // while runStream works on a client that is already connected.
    auto t0 = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        // The child must drop its copy of the write end, or ssh would never see the end of its
        // input after the parent closes its own.
        dup2(in[0], 0);
        close(in[0]);
        close(in[1]);
        int devnull = ::open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execvp("ssh", argv.data());
        // Reached only if execvp failed. _exit skips the exit handlers and stdio buffers inherited
        // from the parent, which would otherwise run or print twice.
        _exit(127);
    }
    close(in[0]);
    static const std::vector<char> zeros(65536, 0);
    std::size_t sent = 0;
    while (sent < upload) {
        auto n = std::min(zeros.size(), upload - sent);
        auto w = write(in[1], zeros.data(), n);
        if (w <= 0)
            break;
        // A pipe may take less than was offered, so the count moves by what was written.
        sent += std::size_t(w);
    }
    // Must come before wait4: the remote `cat` ends only at end of input, so waiting first would
    // hang both sides.
    close(in[1]);
    int status = 0;
    rusage r{};
    // Unlike getrusage with RUSAGE_CHILDREN, this gives the usage of this one ssh process, not a
    // sum over earlier runs.
    wait4(pid, &status, 0, &r);
    Figures f;
    f.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    f.cpuSeconds = peers::processorSeconds(r);
    f.peakRssKiB = r.ru_maxrss;
    // A failure is only reported and the figures are still returned. The raw wait status is
    // printed, so exit code 127 shows as 32512 (127 * 256).
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::cerr << "ssh exited with status " << status << "\n";
    return f;
}

// A megabyte is 1e6 bytes here: 1 GiB in 2 s prints as 536.9 MB/s. A ratio above 1 means ours was
// faster.
void report(const char* what, std::size_t bytes, const Figures& ours, const Figures& theirs)
{
    auto mbps = [bytes](const Figures& f) { return double(bytes) / 1e6 / f.seconds; };
    std::printf("%-9s ours %8.1f MB/s  cpu %6.2f s  peak RSS %7ld KiB | ssh %8.1f MB/s  cpu %6.2f s  peak "
                "RSS %7ld KiB "
                "| ratio %.2f\n",
                what, mbps(ours), ours.cpuSeconds, ours.peakRssKiB, mbps(theirs), theirs.cpuSeconds,
                theirs.peakRssKiB, mbps(ours) / mbps(theirs));
}

void benchOne(const Options& o)
{
    std::printf("cipher %s, key exchange %s, %zu bytes (load %s)\n", o.cipher.c_str(), o.kex.c_str(), o.size,
                peers::readFile("/proc/loadavg").substr(0, 14).c_str());
    auto settings = peers::clientSettings(o.host, o.port, o.user, o.keyFile, o.cipher, o.kex);
    // Connect time: the best of five, ours to authenticated and with a first command, ssh with `true`.
    double ourConnect = 1e9, ourConnectRun = 1e9, sshConnect = 1e9;
    // Both of our times start at the same t0, so the second includes the first. It is the one
    // compared with ssh, which also logs in and runs `true`.
    for (int i = 0; i < 5; ++i) {
        auto t0 = Clock::now();
        auto client = SSHClient::connect(settings).wait();
        ourConnect = std::min(ourConnect, std::chrono::duration<double>(Clock::now() - t0).count());
        client->executeCommand("true", 16).wait();
        ourConnectRun = std::min(ourConnectRun, std::chrono::duration<double>(Clock::now() - t0).count());
        client->close().wait();
        sshConnect = std::min(sshConnect, measureSsh(o, "true", 0).seconds);
    }
    // Times are compared, not rates, so ssh's goes on top to keep above 1 meaning ours was faster:
    // 50 ms against 20 ms gives 2.50.
    std::printf("connect   ours %.1f ms to authenticated, %.1f ms with `true` | ssh `true` %.1f ms | "
                "ratio %.2f\n",
                ourConnect * 1e3, ourConnectRun * 1e3, sshConnect * 1e3, sshConnect / ourConnectRun);

    // One connection carries both the download and the upload, each on its own channel.
    auto client = SSHClient::connect(settings).wait();
    std::string size = std::to_string(o.size);
    std::size_t got = 0;
    auto down = measureSelf([&] { got = runStream(*client, "head -c " + size + " /dev/zero", 0); });
    if (got != o.size)
        std::fprintf(stderr, "download received %zu of %zu bytes\n", got, o.size);
    auto sshDown = measureSsh(o, "head -c " + size + " /dev/zero", 0);
    report("download", o.size, down, sshDown);
    auto up = measureSelf([&] { runStream(*client, "cat > /dev/null", o.size); });
    auto sshUp = measureSsh(o, "cat > /dev/null", o.size);
    report("upload", o.size, up, sshUp);
    client->close().wait();
}

} // namespace

int main(int argc, char** argv)
{
    Options o;
    std::string keyType = "ed25519";
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        // An option given last without its value falls through to the positional arguments, so a
        // lone `--size` counts as one and ends in the usage message.
        if (std::strcmp(argv[i], "--size") == 0 && i + 1 < argc)
            o.size = std::stoull(argv[++i]);
        else if (std::strcmp(argv[i], "--key-type") == 0 && i + 1 < argc)
            keyType = argv[++i];
        else
            positional.push_back(argv[i]);
    }
    if (!positional.empty() && positional.size() != 5 && positional.size() != 6) {
        std::fprintf(stderr,
                     "usage: %s [HOST PORT USER KEYFILE CIPHER [KEX]] [--size BYTES] "
                     "[--key-type ed25519|ecdsa|rsa]\n",
                     argv[0]);
        return 2;
    }
    try {
        if (positional.empty()) {
            // Declared in this block so that the server outlives both cipher runs. Only this
            // branch uses --key-type.
            peers::OwnSshd own(keyType);
            o.host = "127.0.0.1";
            o.port = own.port();
            o.user = getpwuid(getuid())->pw_name;
            o.keyFile = own.keyFile();
            for (const char* cipher : {"aes128-gcm@openssh.com", "aes256-ctr"}) {
                o.cipher = cipher;
                benchOne(o);
            }
        } else {
            o.host = positional[0];
            o.port = std::stoi(positional[1]);
            o.user = positional[2];
            o.keyFile = positional[3];
            o.cipher = positional[4];
            if (positional.size() == 6)
                o.kex = positional[5];
            benchOne(o);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_ssh_exec: %s\n", e.what());
        return 1;
    }
    return 0;
}
