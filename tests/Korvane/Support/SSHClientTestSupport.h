#pragma once
// Peers and helpers for the SSH client's tests: a loopback TCP proxy that can drop and refuse
// connections, client keys of the test sshd as authentication methods, scripted python peers and
// short timers.

#include "Common/TestSupport.h"
#include "Korvane/Client/SSHAuthenticationMethod.h"
#include "Korvane/Client/SSHClient.h"
#include "Korvane/Client/SSHClientTimeouts.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

namespace korvane::test {

// Forwards connections made to 127.0.0.1:port() to 127.0.0.1:targetPort. dropAll() cuts every
// forwarded connection. New connections can instead be refused (accepted and closed at once) or
// swallowed (kept open, never answered, what arrives is counted).
class TcpProxy {
public:
    enum class Mode { forward, refuse, swallow };
    explicit TcpProxy(int targetPort = 0, Mode mode = Mode::forward);
    ~TcpProxy();
    TcpProxy(const TcpProxy&) = delete;
    TcpProxy& operator=(const TcpProxy&) = delete;

    int port() const { return port_; }
    void dropAll();
    void setMode(Mode mode) { mode_ = mode; }
    // Connections accepted so far (forwarded or refused).
    int acceptedCount() const { return accepted_; }
    // Waits until at least `count` connections were accepted.
    bool waitForAccepted(int count, std::chrono::milliseconds bound) const;
    // Connections whose client end closed, and bytes that clients sent (swallowed connections).
    int clientClosedCount() const { return clientClosed_; }
    std::size_t swallowedBytes() const { return swallowedBytes_; }

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    int port_ = 0;
    std::atomic<Mode> mode_{Mode::forward};
    std::atomic<int> accepted_{0};
    std::atomic<int> clientClosed_{0};
    std::atomic<std::size_t> swallowedBytes_{0};
};

// A python3 peer script (its path), given 0 as its first argument: it listens on a port of the
// system's choosing and writes "ready PORT" once it does.
class PythonPeer {
public:
    PythonPeer(const std::string& script, const std::vector<std::string>& args = {});
    int port() const { return port_; }
    std::string log() const;

private:
    tavik::test::TempDir dir_;
    int port_;
    std::optional<tavik::test::BackgroundProcess> process_;
};

// The test sshd's generated client key of the given type ("ed25519", "ecdsa", "ecdsa384",
// "ecdsa521", "rsa") as an authentication method for its user.
std::shared_ptr<SSHAuthenticationMethod> clientKeyMethod(const tavik::test::SshdServer& sshd,
                                                         const std::string& type);
// The same key's raw public blob, base64 (for the python peers).
std::string publicKeyBlobBase64(const tavik::test::SshdServer& sshd, const std::string& type);

tavik::test::SshdOptions edOnly();

// The options with sshd's debug log kept out of the sessions (logged to its own standard error,
// debug lines of a session's child would otherwise reach the command's standard error) and without
// the user's shell start-up files.
// Without options: ed25519 host and client keys only (RSA key generation is slow).
tavik::test::SshdOptions quietSessions(tavik::test::SshdOptions options = edOnly());

// Settings for the test sshd with the given key type.
SSHClientSettings sshdSettings(const tavik::test::SshdServer& sshd, const std::string& keyType = "ed25519");

// Short limits for tests that wait for a timer.
SSHClientTimeouts shortTimeouts();

// Limits for tests whose server answers: the login and channel limits only bound a hang (a busy
// machine can take seconds for a login that takes milliseconds alone, a scripted peer in Python
// more so); the reconnection pauses stay short.
SSHClientTimeouts patientTimeouts();

// Waits for a future from the test thread with an upper bound; throws std::runtime_error("timed out")
// when the bound runs out, else returns the value or rethrows the future's error.
template <class T>
runtime::Stored<T> await(const runtime::Future<T>& future,
                         std::chrono::milliseconds bound = std::chrono::seconds(30))
{
    auto state = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
    auto done = std::make_shared<bool>(false);
    future.whenComplete([state, done](const runtime::Result<T>&) {
        std::lock_guard lock(state->first);
        *done = true;
        state->second.notify_all();
    });
    {
        std::unique_lock lock(state->first);
        if (!state->second.wait_for(lock, bound, [&] { return *done; }))
            throw std::runtime_error("timed out");
    }
    return future.wait();
}

// True once the predicate holds, polling without sleeping for the event itself beyond short yields.
bool eventually(const std::function<bool()>& predicate, std::chrono::milliseconds bound);

} // namespace korvane::test
