#pragma once
// Runs our SFTP client on a loopback TCP channel whose other end is either OpenSSH's sftp-server
// (as its standard input and output) or a peer the test scripts message by message.

#include "Korvane/SFTP/Client/SFTPClient.h"
#include "Korvane/SFTP/SFTPMessageParser.h"
#include "Korvane/SFTP/SFTPMessageSerializer.h"
#include "Runtime/EventLoop.h"
#include "Runtime/SocketChannel.h"

#include <spdlog/sinks/base_sink.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace korvane::test {

// The future's outcome, or a "timed out" error after `timeout`; never blocks a test for ever.
template <class T>
runtime::Result<T> settle(const runtime::Future<T>& future,
                          std::chrono::milliseconds timeout = std::chrono::seconds(30))
{
    auto state = std::make_shared<std::pair<std::mutex, std::optional<runtime::Result<T>>>>();
    auto ready = std::make_shared<std::condition_variable>();
    future.whenComplete([state, ready](const runtime::Result<T>& result) {
        std::lock_guard lock(state->first);
        state->second.emplace(result);
        ready->notify_all();
    });
    std::unique_lock lock(state->first);
    if (!ready->wait_for(lock, timeout, [&] { return state->second.has_value(); }))
        return runtime::Result<T>(std::make_exception_ptr(std::runtime_error("timed out")));
    return *state->second;
}

// The error a settled future failed with, as E; fails the test when it succeeded or failed otherwise.
template <class E, class T> std::optional<E> failureOf(const runtime::Future<T>& future)
{
    auto result = settle(future);
    if (result.ok()) {
        ADD_FAILURE() << "expected a failure, got success";
        return std::nullopt;
    }
    try {
        std::rethrow_exception(result.error());
    } catch (const E& e) {
        return e;
    } catch (const std::exception& e) {
        ADD_FAILURE() << "unexpected error: " << e.what();
    }
    return std::nullopt;
}

// A log sink that keeps every line for the test to look at.
class CapturingSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::vector<std::string> lines() const;
    bool contains(const std::string& text) const;

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override {}

private:
    mutable std::mutex linesMutex_;
    std::vector<std::string> lines_;
};

// The library's client log ("io.tavik.client"), as the clients made while this lives write it,
// debug lines included.
class ClientLog {
public:
    ClientLog();
    ~ClientLog();
    ClientLog(const ClientLog&) = delete;
    ClientLog& operator=(const ClientLog&) = delete;
    std::vector<std::string> linesWith(const std::string& text) const;

private:
    std::shared_ptr<CapturingSink> sink_ = std::make_shared<CapturingSink>();
};

// A logger at trace level writing into a CapturingSink.
struct CapturedLogger {
    CapturedLogger();
    std::shared_ptr<CapturingSink> sink;
    std::shared_ptr<spdlog::logger> logger;
};

// One end of a loopback TCP connection as a runtime channel on `loop` (not yet active), the other
// as a plain blocking file descriptor.
struct LoopbackPair {
    std::shared_ptr<runtime::SocketChannel> channel;
    int peerFd = -1;
};
LoopbackPair makeLoopbackPair(runtime::EventLoop& loop);

// Sets the SFTP stages up on the channel, activates it and runs the VERSION exchange.
runtime::Future<std::shared_ptr<SFTPClient>>
startClient(const std::shared_ptr<runtime::SocketChannel>& channel, std::shared_ptr<spdlog::logger> logger,
            std::chrono::nanoseconds versionTimeout = SFTPClient::defaultReplyTimeout);

// OpenSSH's sftp-server serving `root` as its working folder, over a loopback channel.
class SftpServerProcess {
public:
    SftpServerProcess(runtime::EventLoop& loop, const std::string& root);
    ~SftpServerProcess();
    SftpServerProcess(const SftpServerProcess&) = delete;
    SftpServerProcess& operator=(const SftpServerProcess&) = delete;

    static bool available();
    const std::shared_ptr<runtime::SocketChannel>& channel() const { return channel_; }

private:
    std::shared_ptr<runtime::SocketChannel> channel_;
    pid_t pid_ = -1;
};

// The far end of a loopback channel, driven by the test: reads the client's messages and writes
// replies (or any bytes at all).
class ScriptedSFTPPeer {
public:
    explicit ScriptedSFTPPeer(int fd) : fd_(fd) {}
    ~ScriptedSFTPPeer();
    ScriptedSFTPPeer(const ScriptedSFTPPeer&) = delete;
    ScriptedSFTPPeer& operator=(const ScriptedSFTPPeer&) = delete;

    // The next message from the client, or nothing after `timeout` or at end of stream.
    std::optional<SFTPMessage> receive(std::chrono::milliseconds timeout = std::chrono::seconds(60));
    // Fails the test unless the next message is a `Record`.
    template <class Record> Record expect()
    {
        auto message = receive();
        if (!message || !message->is<Record>()) {
            fail(message ? message->debugDescription() : std::string("nothing"));
            return Record{};
        }
        return message->as<Record>();
    }
    void send(const SFTPMessage& message);
    void sendRaw(const std::vector<std::uint8_t>& bytes);
    // Answers INIT with VERSION 3, naming `extensions`.
    void handshake(std::vector<std::pair<std::string, std::string>> extensions = {});
    // True when the client closed its end (end of stream within the timeout).
    bool waitForEnd(std::chrono::milliseconds timeout = std::chrono::seconds(60));
    void closeConnection();

private:
    void fail(const std::string& got);

    int fd_;
    rendossh::ByteBuffer in_;
    SFTPMessageParser parser_;
    SFTPMessageSerializer serializer_;
};

} // namespace korvane::test
