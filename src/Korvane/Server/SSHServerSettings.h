#pragma once
// The bounds a server holds against its clients, each its owner's to change. The defaults follow
// OpenSSH's sshd and sftp-server where they have one. Where a remote forward listens is the
// ready-made forwarding delegate's setting (GatewayPorts, loopback unless its owner opts in).

#include "Korvane/Server/DelegatePool.h"

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace korvane {

struct SSHServerSettings {
    // A connection that has not authenticated by then is closed.
    std::chrono::nanoseconds loginGraceTime = std::chrono::seconds(120);
    // Sign-in attempts one connection may make (sshd's MaxAuthTries); the next one ends it. The
    // client's first "none" request and public-key queries answered PK_OK do not count.
    std::size_t maxAuthTries = 6;
    // Channels one connection may hold open at once, of any kind, and of them session channels
    // (shells, commands, SFTP; sshd's MaxSessions). Opens beyond them are refused (OPEN_FAILURE).
    std::size_t maxChannelsPerConnection = 256;
    std::size_t maxSessionsPerConnection = 10;
    // Connections beyond these are closed as soon as they are accepted.
    std::size_t maxConnections = 1000;
    std::size_t maxUnauthenticatedConnections = 100;
    // sshd's MaxStartups 10:30:100, the last being maxUnauthenticatedConnections: from this many
    // unauthenticated connections on, a new one is closed at once with this chance in percent,
    // rising evenly to certain at the cap.
    std::size_t startLimit = 10;
    unsigned startDropPercent = 30;
    // Threads that run delegate calls, and calls that may wait for one (see DelegatePool). A shell
    // holds a thread for its life, and shells never take the last one, so at most
    // delegateThreads - 1 shells run at once.
    std::size_t delegateThreads = DelegatePool::defaultThreadCount();
    std::size_t delegateQueueLength = 1024;
    // Listeners one connection may hold through remote port forwarding.
    std::size_t maxRemoteForwardsPerConnection = 16;
    // File and directory handles one SFTP session may hold open.
    std::size_t maxOpenSFTPHandles = 256;
    // Bytes one READ may ask of the delegate: 256 KiB, less room for the reply's own fields, so a
    // DATA reply fits the 256 KiB packets SFTP clients accept.
    std::uint32_t maxSFTPReadLength = 255 * 1024;
    // Bytes a channel holds for a service that does not read them yet; beyond it the channel stops
    // reading, so the client's window closes until the service catches up.
    std::size_t channelInputLimit = 256 * 1024;
    // Bytes a channel's service holds for a client that does not take them (its window is closed):
    // beyond it a shell's writes wait and an SFTP session reads no more requests until the client
    // catches up.
    std::size_t channelOutputLimit = 1024 * 1024;
};

} // namespace korvane
