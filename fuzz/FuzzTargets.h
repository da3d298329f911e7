#pragma once
// Every fuzz target, by the parser it reads with. A target's corpus lives in
// tests/fixtures/fuzz/<name>/; fuzz/CMakeLists.txt names the same targets for libFuzzer.

#include "FuzzTarget.h"

// The SSH engine and the client library (no Qt).
#define TAVIK_LIBRARY_FUZZ_TARGETS(X)                                                                        \
    X(packetCleartext)   /* packet parser: identification line and cleartext packets */                      \
    X(packetAes256Ctr)   /* packet parser under aes256-ctr with hmac-sha2-256 or -512 */                     \
    X(packetAes128Ctr)   /* packet parser under the library's aes128-ctr with its three MACs */              \
    X(packetAes128Gcm)   /* packet parser under aes128-gcm@openssh.com */                                    \
    X(packetAes256Gcm)   /* packet parser under aes256-gcm@openssh.com */                                    \
    X(messageCodec)      /* message codec on one payload, read, written and read again */                    \
    X(sftpClient)        /* SFTP packet parser on a server's stream */                                       \
    X(sftpServer)        /* SFTP packet parser on a client's stream */                                       \
    X(openSSHPrivateKey) /* "openssh-key-v1" private-key files, with and without a passphrase */             \
    X(openSSHPublicKey)  /* one-line public keys and certificates */                                         \
    X(sshKeyBlob)        /* host key, certificate and signature blobs from the wire */

// The application's readers of files and remote output (Qt).
#define TAVIK_APPLICATION_FUZZ_TARGETS(X)                                                                    \
    X(knownHosts)     /* known_hosts: verdicts, and what forgetting a server keeps */                        \
    X(sshConfig)      /* the SSH configuration importer, Include lines and all */                            \
    X(fileZillaSites) /* FileZilla's sitemanager.xml */                                                      \
    X(siteBundle)     /* an exported site bundle, decoded and taken into a catalogue */                      \
    X(vtFeed)         /* the terminal engine's feed */                                                       \
    X(lsListing)      /* the `ls -Al` listing parser */

namespace tavik::fuzz {
#define TAVIK_DECLARE_FUZZ_TARGET(name) void name(Input input);
TAVIK_LIBRARY_FUZZ_TARGETS(TAVIK_DECLARE_FUZZ_TARGET)
TAVIK_APPLICATION_FUZZ_TARGETS(TAVIK_DECLARE_FUZZ_TARGET)
#undef TAVIK_DECLARE_FUZZ_TARGET
} // namespace tavik::fuzz
