#pragma once
// An SSH server that the test writes message by message, for what no real server does on request:
// a question withdrawn before it is answered, a channel never confirmed or never closed, requests
// whose replies are never read, exit statuses no shell gives, text before the identification line.
// It runs the transport itself with the engine's parts (identification, key exchange, packet
// protection) on a thread of its own, and hands every other message to the script.

#include "RendoSSH/SSHMessage.h"
#include "RendoSSH/TransportProtection/RendoSSHTransportProtection.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvane::test {

class ScriptedSSHServer {
public:
    class Connection;
    using Script = std::function<void(Connection&)>;

    struct Options {
        // Sent before the identification line, each followed by CR LF.
        std::vector<std::string> linesBeforeIdentification;
        // The protection schemes offered; the engine's defaults when empty.
        std::vector<rendossh::RendoSSHTransportProtection::Scheme> protection;
        // The server socket's kernel send and receive buffers; the system's (growing) sizes when 0.
        int socketBufferBytes = 0;
    };

    // Listens on a free loopback port and runs the script on the first connection.
    explicit ScriptedSSHServer(Script script);
    ScriptedSSHServer(Script script, Options options);
    ~ScriptedSSHServer();
    ScriptedSSHServer(const ScriptedSSHServer&) = delete;
    ScriptedSSHServer& operator=(const ScriptedSSHServer&) = delete;

    int port() const;
    // True once the script has returned within the bound.
    bool waitUntilDone(std::chrono::milliseconds bound = std::chrono::seconds(20));

    class Connection {
    public:
        // The next message that is not the transport's own business (key exchange, IGNORE, DEBUG);
        // none when the client closed the connection or nothing came within the bound (the default
        // bounds only a hang; a test that expects silence names its own short bound).
        std::optional<rendossh::SSHMessage>
        receive(std::chrono::milliseconds bound = std::chrono::seconds(60));
        // The next message as a `Record`; fails the test and gives none for anything else.
        template <class Record>
        std::optional<Record> expect(std::chrono::milliseconds bound = std::chrono::seconds(60))
        {
            auto message = receive(bound);
            if (message)
                if (auto* record = message->as<Record>())
                    return *record;
            unexpected(message);
            return std::nullopt;
        }
        void send(const rendossh::SSHMessage& message);
        // The message with the last byte of its packet flipped, so that its check fails.
        void sendTampered(const rendossh::SSHMessage& message);
        // Bytes put on the wire as they are.
        void sendRaw(const std::string& bytes);
        // Sends copies of the message without waiting for the client to read them, until it has
        // taken none for `stall` or `limit` bytes have gone out; gives how many copies were sent.
        // What the socket did not take yet goes out while the script next waits to receive.
        std::size_t flood(const rendossh::SSHMessage& message, std::size_t limit,
                          std::chrono::milliseconds stall);

        // Accepts the "ssh-userauth" service and answers the first USERAUTH_REQUEST with SUCCESS.
        bool acceptLogin();
        // Confirms the next CHANNEL_OPEN; gives the client's number for the channel.
        std::optional<std::uint32_t> acceptChannel(std::uint32_t window = 1u << 20);
        // True once the client closed the TCP connection within the bound; what it sent meanwhile
        // is read and dropped.
        bool waitForEndOfStream(std::chrono::milliseconds bound = std::chrono::seconds(60));
        // Bytes still waiting in our socket's send queue (a client that stopped reading leaves them).
        std::size_t unsentBytes() const;
        // Ends the TCP connection in both directions at once, as a server that went away.
        void hangUp();

        // The client's identification line as it arrived.
        const std::string& clientIdentification() const;

    private:
        friend class ScriptedSSHServer;
        struct Impl;
        explicit Connection(std::unique_ptr<Impl> impl);
        void unexpected(const std::optional<rendossh::SSHMessage>& got);
        std::unique_ptr<Impl> impl_;

    public:
        ~Connection();
    };

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace korvane::test
