// A known_hosts of 50,000 lines, half of them hashed, the server's own entry last: how long one
// check takes beside OpenSSH's `ssh-keygen -F` on the same file (process start included), and how
// long a connection's event loop stops while its host key is checked against that file.
#include "RendoSSH/KeysAndSignatures/RendoSSHPrivateKey.h"
#include "Runtime/EventLoop.h"
#include "Runtime/Future.h"
#include "Runtime/Scheduled.h"
#include "Support/DriverMain.h"
#include "Support/RunProgram.h"
#include "Tavik/Embedded/KnownHosts.h"
#include "Tavik/Embedded/KnownHostsValidator.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QMessageAuthenticationCode>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Sorts its own copy, so the caller's vector keeps its order. Needs at least one value; nine
// values give the fifth smallest, and an even count gives the upper of the two middle ones.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Builds OpenSSH's hashed host field: the salt and the HMAC-SHA1 of the name keyed with that salt,
// both in base64. The generator is passed by reference so each line gets a new salt, and a lookup
// has to compute a digest per hashed line instead of reusing one.
QByteArray hashed(const QByteArray& name, std::mt19937& random)
{
    QByteArray salt(20, '\0');
    for (char& c : salt)
        c = char(random());
    return "|1|" + salt.toBase64() + '|' +
           QMessageAuthenticationCode::hash(name, salt, QCryptographicHash::Sha1).toBase64();
}

// Measures the widest gap between the ticks of a 1 ms task on `loop` while it runs.
class LoopStallMeter : public std::enable_shared_from_this<LoopStallMeter> {
public:
    explicit LoopStallMeter(runtime::EventLoop& loop) : m_loop(loop) {}
    // Must run on the loop itself, since `m_last` has no lock and the ticks use it there. The
    // meter must be owned by a shared_ptr, because tick() calls shared_from_this().
    void start()
    {
        m_last = Clock::now();
        tick();
    }
    // May be called from another thread. A tick already scheduled still runs and records its gap,
    // then schedules no other.
    void stop() { m_stopped = true; }
    double worstMilliseconds() const
    {
        std::lock_guard guard(m_lock);
        return m_worst;
    }

private:
    void tick()
    {
        // Holding `self` keeps the meter alive until its last tick has run, even after the caller
        // has dropped its own pointer.
        m_loop.scheduleTask(std::chrono::milliseconds(1), [this, self = shared_from_this()] {
            const auto now = Clock::now();
            {
                std::lock_guard guard(m_lock);
                // The requested delay of 1 ms is taken off: a tick that comes 41 ms after the one
                // before counts as a 40 ms stall. Starting from 0, the worst never goes below it.
                m_worst =
                    std::max(m_worst, std::chrono::duration<double, std::milli>(now - m_last).count() - 1);
            }
            m_last = now;
            if (!m_stopped)
                tick();
        });
    }

    runtime::EventLoop& m_loop;
    Clock::time_point m_last;
    std::atomic<bool> m_stopped{false};
    mutable std::mutex m_lock;
    double m_worst = 0;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    return peers::runReportingErrors("known_hosts", [&] {
        int lines = 50000;
        int runs = 9;
        if (!peers::readIntegerOptions(argc, argv, {{"--lines", &lines}, {"--runs", &runs}},
                                       "[--lines N] [--runs N]"))
            return 2;
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("known_hosts"));
        const auto key = rendossh::RendoSSHPrivateKey(rendossh::Ed25519PrivateKey::generate()).publicKey();
        const QByteArray keyText = QByteArray::fromStdString(key.openSSHPublicKey());
        // One key serves all the other lines, so only two keys are generated however long the file
        // is.
        const auto otherKey =
            rendossh::RendoSSHPrivateKey(rendossh::Ed25519PrivateKey::generate()).publicKey();
        const QByteArray otherText = QByteArray::fromStdString(otherKey.openSSHPublicKey());
        // A fixed seed, so the salts repeat from one start of the bench to the next.
        std::mt19937 random(7);
        QByteArray text;
        // Leaves room for the server's own line. With 50,000 lines, i runs from 0 to 49,998:
        // 25,000 plain names and 24,999 hashed ones.
        for (int i = 0; i < lines - 1; ++i) {
            const QByteArray name = "[host-" + QByteArray::number(i) + ".example]:2222";
            text += (i % 2 ? hashed(name, random) : name) + ' ' + otherText + '\n';
        }
        text += "[target.example]:2222 " + keyText + '\n';
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
            return 1;
        // Flushes what QFile still buffers, so the check and ssh-keygen, which open the file by
        // its path, see the last line too.
        file.close();

        std::vector<double> ours;
        for (int i = 0; i < runs; ++i) {
            const auto start = Clock::now();
            const auto check = tavik::KnownHosts::check(QStringLiteral("target.example"), 2222, key, path);
            ours.push_back(millisecondsSince(start));
            // Looked at after the time is taken. Any other verdict means the entry was not
            // matched, and the bench ends without printing a figure.
            if (check.verdict != tavik::KnownHosts::Verdict::trusted)
                return 1;
        }
        std::vector<double> keygen;
        for (int i = 0; i < runs; ++i) {
            const auto start = Clock::now();
            // ssh-keygen -F exits with 0 only when it finds the host, so this also confirms that
            // it matched the last line.
            if (peers::runProgram({"ssh-keygen", "-F", "[target.example]:2222", "-f", path.toStdString()}) !=
                0)
                return 1;
            keygen.push_back(millisecondsSince(start));
        }
        std::printf("known_hosts of %d lines (half hashed, the server last): one check %.1f ms, "
                    "ssh-keygen -F %.1f ms, ratio %.2f\n",
                    lines, median(ours), median(keygen), median(ours) / median(keygen));

        // The check as a connection makes it: called on the connection's loop, which goes on
        // serving its other connections meanwhile.
        runtime::EventLoop loop;
        std::vector<double> stalls;
        for (int i = 0; i < runs; ++i) {
            const auto meter = std::make_shared<LoopStallMeter>(loop);
            loop.execute([meter] { meter->start(); });
            // Gives the ticks time to get going before the check is queued.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            runtime::Promise<void> checked(loop);
            loop.execute([&] {
                tavik::KnownHostsValidator(QStringLiteral("target.example"), 2222, path)
                    .validateHostKey(key, checked);
            });
            // Waits on the main thread, which leaves the loop free to tick, and keeps `checked`
            // alive while the task that refers to it runs.
            checked.future().wait();
            // A stall is recorded only by the first tick after it. Reading the worst gap at once
            // could miss the tick that the check held up.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            meter->stop();
            stalls.push_back(meter->worstMilliseconds());
        }
        std::printf("the connection's loop during a check: worst stall %.1f ms (median of %d runs; "
                    "goal: at most 100 ms)\n",
                    median(stalls), runs);
        return 0;
    });
}
