/*
 * Checks the SSH message codec from both sides, by writing messages to bytes and by reading bytes
 * given as hex. Three small helpers turn messages, strings and hex into each other, and the tests
 * put payloads together from them, starting with the one-byte message number. A read ends in one
 * of three ways, and the tests keep these apart: a message, an empty optional that leaves the
 * buffer unread, or an exception. Further tests pin what the message records promise beyond their
 * bytes, such as equality rules, redacted text forms and kept raw payloads. Tests share no state,
 * since each builds its own buffers and messages.
 */
#include "RendoSSH/KeysAndSignatures/RendoSSHPrivateKey.h"
#include "RendoSSH/RendoSSHError.h"
#include "RendoSSH/SSHMessageCodec.h"
#include "RendoSSH/SSHMultiMessage.h"

#include "Support/ToyKeyType.h"
#include "Support/WireTestSupport.h"

#include <gtest/gtest.h>

using namespace rendossh;
using rendossh::test::bufferFromHex;
using rendossh::test::expectError;
using rendossh::test::toHex;
using M = SSHMessage;

namespace {

// Encodes into a fresh buffer, so the hex holds this one message and nothing else. The count the
// writer returns is checked against the bytes really present on every call, which means any test
// using this helper also checks the count.
std::string hexOf(const SSHMessage& m)
{
    ByteBuffer b;
    auto n = writeSSHMessage(b, m);
    EXPECT_EQ(n, b.readableBytes());
    return toHex(b.readableBytesView());
}

// An empty result means the reader gave back no message; errors pass through as exceptions. The
// kbd flag goes straight to the reader, where it settles the meaning of message number 60 (0x3c).
std::optional<SSHMessage> readHex(std::string_view hex, bool kbd = false, std::size_t* left = nullptr)
{
    ByteBuffer b = bufferFromHex(hex);
    auto m = readSSHMessage(b, kbd);
    // Filled in after the read has returned, so when the reader throws, the caller's variable
    // keeps its old value. An empty result still sets it, to the full size if nothing was
    // consumed.
    if (left)
        *left = b.readableBytes();
    return m;
}

// "ssh-ed25519" etc. as the hex of an SSH string.
std::string str(std::string_view s)
{
    // An SSH string is a four-byte big-endian length and then the bytes, so str("u") gives
    // 0000000175 and str("") gives 00000000.
    ByteBuffer b;
    b.writeSSHString(s);
    return toHex(b.readableBytesView());
}

} // namespace

// Every message with a fixed wire form: written bytes match, and reading them back gives the message.
TEST(MessageCodec, WireVectorsRoundTrip)
{
    using C = M::ChannelRequestMessage;
    // Two modes make an 11-byte (0x0b) block in the pty-req vector below: opcode 0x35 with value
    // 1, opcode 0x81 with value 0x9600 (38400), five bytes each, and a closing zero byte. The
    // expected hex also fixes their order, ECHO first.
    SSHTerminalModes modes;
    modes.modeMapping.insert({SSHTerminalModes::Opcode::ECHO, 1});
    modes.modeMapping.insert({SSHTerminalModes::Opcode::TTY_OP_OSPEED, 38400});
    // Each pair holds a message and the hex of its whole payload, number byte first, with no
    // packet length or padding. Integers are four bytes, big-endian: port 8022 is 00001f56 and
    // 70000 is 00011170, so the forward requests carry ports wider than 16 bits. A new entry must
    // survive both directions, so its hex has to be the exact form the writer produces, not merely
    // one the reader accepts.
    const std::vector<std::pair<SSHMessage, std::string>> vectors = {
        {M::DisconnectMessage{11, "bye", "en"}, "01"
                                                "0000000b" +
                                                    str("bye") + str("en")},
        {M::IgnoreMessage{ByteBuffer::fromString("xy")}, "02" + str("xy")},
        {M::UnimplementedMessage{7}, "03"
                                     "00000007"},
        {M::DebugMessage{true, "dbg", ""}, "04"
                                           "01" +
                                               str("dbg") + str("")},
        {M::ServiceRequestMessage{"ssh-userauth"}, "05" + str("ssh-userauth")},
        {M::ServiceAcceptMessage{"ssh-userauth"}, "06" + str("ssh-userauth")},
        {M::ExtensionInfoMessage{{{"server-sig-algs", ByteBuffer::fromString("rsa-sha2-512,rsa-sha2-256")},
                                  {"ping@openssh.com", ByteBuffer::fromString("0")}}},
         "07"
         "00000002" +
             str("server-sig-algs") + str("rsa-sha2-512,rsa-sha2-256") + str("ping@openssh.com") + str("0")},
        {M::ExtensionInfoMessage{}, "07"
                                    "00000000"},
        {M::KeyExchangeMessage{bufferFromHex("000102030405060708090a0b0c0d0e0f"),
                               {"curve25519-sha256", "ext-info-c"},
                               {"ssh-ed25519"},
                               {"aes256-gcm@openssh.com"},
                               {"aes256-gcm@openssh.com"},
                               {"hmac-sha2-256"},
                               {"hmac-sha2-256"},
                               {"none"},
                               {"none"},
                               {},
                               {},
                               true,
                               std::nullopt},
         "14"
         "000102030405060708090a0b0c0d0e0f" +
             str("curve25519-sha256,ext-info-c") + str("ssh-ed25519") + str("aes256-gcm@openssh.com") +
             str("aes256-gcm@openssh.com") + str("hmac-sha2-256") + str("hmac-sha2-256") + str("none") +
             str("none") + str("") + str("") +
             "01"
             "00000000"},
        {M::NewKeysMessage{}, "15"},
        {M::KeyExchangeECDHInitMessage{bufferFromHex("0401")}, "1e"
                                                               "00000002"
                                                               "0401"},
        {M::UserAuthRequestMessage{"u", "ssh-connection", M::UserAuthRequestMessage::None{}},
         "32" + str("u") + str("ssh-connection") + str("none")},
        {M::UserAuthRequestMessage{"u", "ssh-connection", M::UserAuthRequestMessage::Password{"pw"}},
         "32" + str("u") + str("ssh-connection") + str("password") + "00" + str("pw")},
        {M::UserAuthFailureMessage{{"publickey", "password"}, true}, "33" + str("publickey,password") + "01"},
        {M::UserAuthSuccessMessage{}, "34"},
        {M::UserAuthBannerMessage{"hello", "ko"}, "35" + str("hello") + str("ko")},
        {M::UserAuthInfoRequestMessage{"n", "i", "", {{"Password: ", false}, {"Code: ", true}}},
         "3c" + str("n") + str("i") + str("") + "00000002" + str("Password: ") + "00" + str("Code: ") + "01"},
        {M::UserAuthInfoResponseMessage{{"secret", ""}}, "3d"
                                                         "00000002" +
                                                             str("secret") + str("")},
        {M::GlobalRequestMessage{true, M::GlobalRequestMessage::TcpipForward{"0.0.0.0", 8022}},
         "50" + str("tcpip-forward") + "01" + str("0.0.0.0") + "00001f56"},
        {M::GlobalRequestMessage{false, M::GlobalRequestMessage::CancelTcpipForward{"::", 70000}},
         "50" + str("cancel-tcpip-forward") + "00" + str("::") + "00011170"},
        {M::GlobalRequestMessage{true,
                                 M::GlobalRequestMessage::Unknown{"keepalive@openssh.com", ByteBuffer()}},
         "50" + str("keepalive@openssh.com") + "01"},
        {M::RequestSuccessMessage{bufferFromHex("00001f56")}, "51"
                                                              "00001f56"},
        {M::RequestFailureMessage{}, "52"},
        {M::ChannelOpenMessage{M::ChannelOpenMessage::Session{}, 1, 2097152, 32768}, "5a" + str("session") +
                                                                                         "00000001"
                                                                                         "00200000"
                                                                                         "00008000"},
        {M::ChannelOpenMessage{
             M::ChannelOpenMessage::DirectTCPIP{"db", 5432, IPEndpoint::parse("127.0.0.1", 40000)}, 3, 4, 5},
         "5a" + str("direct-tcpip") +
             "00000003"
             "00000004"
             "00000005" +
             str("db") + "00001538" + str("127.0.0.1") + "00009c40"},
        {M::ChannelOpenMessage{M::ChannelOpenMessage::ForwardedTCPIP{"lo", 22, IPEndpoint::parse("::1", 1)},
                               3, 4, 5},
         "5a" + str("forwarded-tcpip") +
             "00000003"
             "00000004"
             "00000005" +
             str("lo") + "00000016" + str("::1") + "00000001"},
        // No originator address: written as OpenSSH writes it for a Unix socket.
        {M::ChannelOpenMessage{M::ChannelOpenMessage::DirectTCPIP{"db", 5432, std::nullopt}, 3, 4, 5},
         "5a" + str("direct-tcpip") +
             "00000003"
             "00000004"
             "00000005" +
             str("db") + "00001538" + str("") + "00000000"},
        {M::ChannelOpenConfirmationMessage{1, 2, 3, 4}, "5b"
                                                        "00000001"
                                                        "00000002"
                                                        "00000003"
                                                        "00000004"},
        {M::ChannelOpenFailureMessage{1, 2, "no", ""}, "5c"
                                                       "00000001"
                                                       "00000002" +
                                                           str("no") + str("")},
        {M::ChannelWindowAdjustMessage{1, 65536}, "5d"
                                                  "00000001"
                                                  "00010000"},
        {M::ChannelDataMessage{9, ByteBuffer::fromString("ls\n")}, "5e"
                                                                   "00000009" +
                                                                       str("ls\n")},
        {M::ChannelExtendedDataMessage{9, M::ChannelExtendedDataMessage::Code::stdErr,
                                       ByteBuffer::fromString("e")},
         "5f"
         "00000009"
         "00000001" +
             str("e")},
        {M::ChannelEOFMessage{4}, "60"
                                  "00000004"},
        {M::ChannelCloseMessage{4}, "61"
                                    "00000004"},
        {M::ChannelSuccessMessage{4}, "63"
                                      "00000004"},
        {M::ChannelFailureMessage{4}, "64"
                                      "00000004"},
        {C{0, C::Env{"LANG", "C"}, false}, "62"
                                           "00000000" +
                                               str("env") + "00" + str("LANG") + str("C")},
        {C{0, C::Exec{"uptime"}, true}, "62"
                                        "00000000" +
                                            str("exec") + "01" + str("uptime")},
        {C{0, C::ExitStatus{3}, false}, "62"
                                        "00000000" +
                                            str("exit-status") +
                                            "00"
                                            "00000003"},
        {C{0, C::ExitSignal{"KILL", true, "m", "en"}, false}, "62"
                                                              "00000000" +
                                                                  str("exit-signal") + "00" + str("KILL") +
                                                                  "01" + str("m") + str("en")},
        {C{0, C::PtyReq{"xterm-256color", 80, 24, 0, 0, modes}, true}, "62"
                                                                       "00000000" +
                                                                           str("pty-req") + "01" +
                                                                           str("xterm-256color") +
                                                                           "00000050"
                                                                           "00000018"
                                                                           "00000000"
                                                                           "00000000"
                                                                           "0000000b"
                                                                           "3500000001"
                                                                           "8100009600"
                                                                           "00"},
        {C{0, C::Shell{}, true}, "62"
                                 "00000000" +
                                     str("shell") + "01"},
        {C{0, C::Subsystem{"sftp"}, true}, "62"
                                           "00000000" +
                                               str("subsystem") + "01" + str("sftp")},
        {C{0, C::WindowChange{100, 40, 1, 2}, false}, "62"
                                                      "00000000" +
                                                          str("window-change") +
                                                          "00"
                                                          "00000064"
                                                          "00000028"
                                                          "00000001"
                                                          "00000002"},
        {C{0, C::XonXoff{true}, false}, "62"
                                        "00000000" +
                                            str("xon-xoff") +
                                            "00"
                                            "01"},
        {C{0, C::Signal{"INT"}, false}, "62"
                                        "00000000" +
                                            str("signal") + "00" + str("INT")},
    };
    // Writing is compared with the hand-written hex, and reading starts from that same hex rather
    // than from the writer's output. A mistake made alike in writer and reader therefore cannot
    // cancel itself out.
    for (const auto& [message, hex] : vectors) {
        SCOPED_TRACE(message.description());
        EXPECT_EQ(hexOf(message), hex);
        // Number 60 stands for both an info request and a PK_OK answer. Without the flag, the info
        // request vector would be read as PK_OK and fail.
        const bool kbd = message.is<M::UserAuthInfoRequestMessage>();
        // Starts at a value other than 0, so the later check for 0 passes only if the read really
        // set it.
        std::size_t left = 99;
        auto read = readHex(hex, kbd, &left);
        // Must be an ASSERT, since the next line dereferences the result. A failure here leaves
        // the whole test, and the vectors after this one are not tried.
        ASSERT_TRUE(read);
        EXPECT_TRUE(*read == message) << read->description();
        EXPECT_EQ(left, 0u);
        // Every strict prefix is incomplete: nothing, and the reader index stays put.
        for (std::size_t cut = 0; cut < hex.size(); cut += 2) {
            // Two hex digits are one byte, so cut moves in steps of two to stay on byte borders.
            // It runs from the empty buffer up to one byte short of the whole message.
            ByteBuffer part = bufferFromHex(hex.substr(0, cut));
            // Stays false when the reader throws, so a prefix that raises an error is passed over
            // just like one that yields a message. The index check below covers only the prefixes
            // reported as incomplete.
            bool incomplete = false;
            try {
                incomplete = !readSSHMessage(part, kbd);
            } catch (...) {
            }
            // Messages whose last field is "the rest of the payload" read fine from any prefix.
            if (!incomplete)
                continue;
            // An incomplete read must undo whatever it had consumed, the number byte included.
            // Otherwise a later attempt on the same buffer would start in the middle of the
            // message.
            EXPECT_EQ(part.readerIndex(), 0u) << cut;
        }
    }
    // The version is a line of text ended by CR LF, with no message number in front, so it stands
    // outside the table. Only its writing is checked here.
    EXPECT_EQ(hexOf(M::Version{"SSH-2.0-RendoSSH_1.0"}),
              toHex(ByteBuffer::fromString("SSH-2.0-RendoSSH_1.0\r\n").readableBytesView()));
}

// The keys are generated on each run, so there is no fixed hex to compare with. The test relies on
// message equality after a write and a read, which covers keys and signatures as well as plain
// fields.
TEST(MessageCodec, MessagesWithKeysRoundTrip)
{
    auto host = RendoSSHPrivateKey(ECDSAPrivateKey::generate(ECDSACurve::p384));
    auto user = RendoSSHPrivateKey(Ed25519PrivateKey::generate());
    // A key made with two algorithm names, which lets the last message below carry a name chosen
    // by the caller next to the key.
    auto toy = test::toyKey({std::string(test::toyNew), std::string(test::toyOld)});
    // Arbitrary bytes to sign. The signatures are only encoded, decoded and compared here, never
    // verified, so the content does not matter.
    std::vector<std::uint8_t> hash(48, 0x33);
    using R = M::UserAuthRequestMessage;
    // The public-key request appears in both its forms: with a signature, and with std::nullopt,
    // which asks whether the key would be accepted. Likewise PK_OK appears with and without an
    // explicit algorithm name.
    const std::vector<SSHMessage> messages = {
        M::KeyExchangeECDHReplyMessage{host.publicKey(), bufferFromHex("04aabb"), host.sign(hash)},
        R{"alice", "ssh-connection",
          R::PublicKeyAuthType{R::PublicKeyAuthType::Known{user.publicKey(), user.sign(hash)}}},
        R{"alice", "ssh-connection",
          R::PublicKeyAuthType{R::PublicKeyAuthType::Known{user.publicKey(), std::nullopt}}},
        M::UserAuthPKOKMessage{user.publicKey()},
        // Naming what the query asked for, one of the names the key signs under.
        M::UserAuthPKOKMessage{toy.publicKey(), std::string(test::toyNew)},
    };
    for (const auto& message : messages) {
        SCOPED_TRACE(message.description());
        ByteBuffer b;
        writeSSHMessage(b, message);
        // The flag must be false, because the two PK_OK messages have number 60 and would
        // otherwise be taken for info requests.
        auto read = readSSHMessage(b, false);
        ASSERT_TRUE(read);
        EXPECT_TRUE(*read == message);
        // Nothing may be left over: the reader has to consume exactly what the writer produced,
        // whatever size the generated keys and signatures have.
        EXPECT_EQ(b.readableBytes(), 0u);
    }
}

// Goes through the ways a read can end without a plain message: incomplete input gives an empty
// result, well-formed input that is not served gives an unknown or unsupported record, and
// contradictory input throws. Which of the three applies is part of the contract, because callers
// treat them differently.
TEST(MessageCodec, ReadingRulesAndTheirErrors)
{
    // A valid ECDSA key, used below under the name ssh-ed25519 to make the algorithm name and the
    // key blob disagree.
    auto ec = RendoSSHPrivateKey(ECDSAPrivateKey::generate(ECDSACurve::p256)).publicKey();
    ByteBuffer ecBlob;
    writeSSHHostKey(ecBlob, ec);
    const std::string ecHex = toHex(ecBlob.readableBytesView());
    // Builds the length prefix by hand, with the size in the last byte alone, which holds for
    // blobs under 256 bytes. A P-256 blob in the standard layout has 4+19, 4+8 and 4+65 bytes, 104
    // in all, so the prefix is 00000068. A larger key type here would need a real four-byte
    // length.
    const std::string ecString =
        toHex(std::vector<std::uint8_t>{0, 0, 0, static_cast<std::uint8_t>(ecBlob.readableBytes())}) + ecHex;

    // An empty buffer is incomplete input, not an error.
    EXPECT_FALSE(readHex(""));
    EXPECT_TRUE(readHex("15")->is<M::NewKeysMessage>());
    // Unknown numbers raise the reader's own error.
    for (int number : {0, 8, 19, 22, 29, 32, 49, 54, 59, 62, 79, 83, 89, 101, 255}) {
        // The buffer holds the number byte alone, so the number must be enough to reject the
        // message. Most of the values sit at the edges of the known runs, such as 8 after 7 and 19
        // before 20, so that a range test that is off by one shows up.
        ByteBuffer b;
        b.writeInteger<std::uint8_t>(static_cast<std::uint8_t>(number));
        try {
            readSSHMessage(b, false);
            // Reached when the reader returns instead of throwing, be it with a message or with an
            // empty result.
            ADD_FAILURE() << number;
        } catch (const SSHMessage::ParsingError& e) {
            EXPECT_EQ(e.kind(), SSHMessage::ParsingError::Kind::unknownType);
            // The error carries the number that was refused, so the code catching it can still
            // tell which message arrived.
            EXPECT_EQ(e.type(), number);
        }
    }

    // Complete but unacceptable: empty results.
    const std::string kexTail = str("a") + str("b") + str("c") + str("c") + str("m") + str("m") +
                                str("none") + str("none") + str("") + str("") + "00";
    // In each payload a field that an earlier one calls for is absent or too short. The extended
    // data announces 5 bytes and brings one, window-change has three of its four numbers, and the
    // info request promises three prompts and holds one. The ssh-dss case shows that the signature
    // is required once the flag is 01, even though the algorithm is unknown.
    const std::vector<std::pair<std::string, std::string>> empties = {
        {"password change cut short", "32" + str("u") + str("s") + str("password") + "01" + str("old")},
        {"extended data cut short", "5f"
                                    "00000001"
                                    "00000002"
                                    "00000005"
                                    "65"},
        {"window-change cut short", "62"
                                    "00000000" +
                                        str("window-change") +
                                        "00"
                                        "00000001"
                                        "00000002"
                                        "00000003"},
        {"publickey unknown algorithm, signature missing",
         "32" + str("u") + str("s") + str("publickey") + "01" + str("ssh-dss") + str("blob")},
        {"info request count larger than prompts",
         "3c" + str("") + str("") + str("") + "00000003" + str("p") + "00"},
        // A count no packet could hold is read one extension at a time, never allocated up front.
        {"extension count larger than extensions", "07"
                                                   "ffffffff" +
                                                       str("server-sig-algs") + str("ssh-ed25519")},
        {"extension without its value", "07"
                                        "00000001" +
                                            str("server-sig-algs")},
    };
    for (const auto& [name, hex] : empties) {
        ByteBuffer b = bufferFromHex(hex);
        // The label also steers the read: names beginning with "info" set the keyboard-interactive
        // flag. Renaming that entry, or starting another label with the same word, changes what is
        // tested.
        EXPECT_FALSE(readSSHMessage(b, name.rfind("info", 0) == 0)) << name;
        // Fields read before the gap was found must be given back too, so the index returns to the
        // number byte.
        EXPECT_EQ(b.readerIndex(), 0u) << name;
    }

    // Unknown public-key algorithms, certificates included, read as unknown with or without signature.
    for (const std::string& hex :
         {"32" + str("u") + str("s") + str("publickey") + "00" + str("ssh-dss") + str("blob"),
          "32" + str("u") + str("s") + str("publickey") + "01" + str("ssh-dss") + str("blob") + str("sig"),
          "32" + str("u") + str("s") + str("publickey") + "00" + str("ssh-ed25519-cert-v01@openssh.com") +
              str("b")}) {
        // The byte after "publickey" tells whether a signature follows: 00 for a query, 01 for a
        // signed request.
        auto m = readHex(hex);
        ASSERT_TRUE(m);
        // Two layers are checked at once. std::get throws if the method is not public-key at all,
        // and holds_alternative then looks at the value inside it.
        EXPECT_TRUE(std::holds_alternative<M::UserAuthRequestMessage::PublicKeyAuthType::Unknown>(
            std::get<M::UserAuthRequestMessage::PublicKeyAuthType>(m->as<M::UserAuthRequestMessage>()->method)
                .value));
    }

    // Methods the engine serves none for read as unsupported, their fields (a password change's two
    // passwords included) passed over and not kept.
    for (const auto& [hex, name] : std::vector<std::pair<std::string, std::string>>{
             {"32" + str("u") + str("s") + str("password") + "01" + str("old") + str("new"),
              "password change"},
             {"32" + str("u") + str("s") + str("hostbased") + str("ssh-ed25519") + str("blob") + str("host") +
                  str("user") + str("sig"),
              "hostbased"},
             {"32" + str("u") + str("s") + str("gssapi-with-mic") + "00000001" + str("oid"),
              "gssapi-with-mic"},
         }) {
        // Keeps the buffer in hand instead of using readHex, so that the check below can see
        // whether the method's fields were consumed.
        ByteBuffer b = bufferFromHex(hex);
        auto m = readSSHMessage(b, false);
        ASSERT_TRUE(m) << name;
        // Passing over the fields still means consuming them; bytes left behind would look like
        // trailing data after a complete message.
        EXPECT_EQ(b.readableBytes(), 0u) << name;
        const auto& method = m->as<M::UserAuthRequestMessage>()->method;
        ASSERT_TRUE(std::holds_alternative<M::UserAuthRequestMessage::Unsupported>(method)) << name;
        // The recorded name is not always the one on the wire: a password request with its flag
        // set arrives as "password" but is recorded as "password change", which keeps it apart
        // from an ordinary password login.
        EXPECT_EQ(std::get<M::UserAuthRequestMessage::Unsupported>(method).name, name);
        // "new" is the new password in the first case, and it must not turn up in the text form.
        EXPECT_EQ(m->description().find("new"), std::string::npos);
    }

    expectError(
        [&] {
            // The name says ssh-ed25519 while the blob holds an ECDSA key. Both are known, so this
            // is a contradiction and throws, unlike the unknown names above, which give a record.
            readHex("32" + str("u") + str("s") + str("publickey") + "00" + str("ssh-ed25519") + ecString);
        },
        RendoSSHError::ErrorType::invalidSSHMessage, "algorithm and key mismatch in user auth request");
    // With the flag off, the first empty string is taken as the key algorithm of a PK_OK, and no
    // key type has that name. The same bytes are read as an info request further down.
    expectError([&] { readHex("3c" + str("") + str("") + str("") + "00000000"); },
                RendoSSHError::ErrorType::invalidSSHMessage, "unsupported key type in PK_OK");
    // A certificate name is an error here, though the same name in an auth request reads as
    // unknown. The two messages follow different rules.
    expectError([&] { readHex("3c" + str("ssh-ed25519-cert-v01@openssh.com") + str("x")); },
                RendoSSHError::ErrorType::invalidSSHMessage, "unsupported key type in PK_OK");
    // The same mismatch of name and blob as in the auth request, reported with its own text.
    expectError([&] { readHex("3c" + str("ssh-ed25519") + ecString); },
                RendoSSHError::ErrorType::invalidSSHMessage, "inconsistent key type");
    // A channel-open the engine cannot take as sent is one channel to refuse, not a broken
    // connection: its ports above 65535 give a refusal the multiplexer sends.
    for (const auto* ports : {"0001000000000016", "0000001600010000"}) {
        // Each string is two port numbers of eight hex digits. The first has 65536 as the port to
        // connect to and 22 for the originator, the second the other way round, so each field is
        // tested on its own.
        SCOPED_TRACE(ports);
        // The first eight digits go after the host and the other eight after the originator
        // address, which is the field order of direct-tcpip.
        auto open = readHex("5a" + str("direct-tcpip") + "000000010000000200000003" + str("h") +
                            std::string(ports, 8) + str("127.0.0.1") + std::string(ports + 8));
        ASSERT_TRUE(open);
        // The result is the unknown type, not DirectTCPIP, so code that looks for a tunnel to open
        // does not find one. The name and a reason for the refusal stay with it.
        const auto* refused =
            std::get_if<M::ChannelOpenMessage::Unknown>(&open->as<M::ChannelOpenMessage>()->type);
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->name, "direct-tcpip");
        EXPECT_EQ(refused->refusalReason, 1u); // SSH_OPEN_ADMINISTRATIVELY_PROHIBITED
    }
    // The originator is for information only: a name, or OpenSSH's "" and 0 for a Unix socket, is
    // no address and the open stands without one.
    for (const auto* originator : {"localhost", ""}) {
        SCOPED_TRACE(originator);
        // The host and its port 22 (0x16) are in order, so only the originator varies. Its port is
        // 0 in both rounds.
        auto open = readHex("5a" + str("direct-tcpip") + "000000010000000200000003" + str("h") + "00000016" +
                            str(originator) + "00000000");
        ASSERT_TRUE(open);
        const auto* direct =
            std::get_if<M::ChannelOpenMessage::DirectTCPIP>(&open->as<M::ChannelOpenMessage>()->type);
        ASSERT_TRUE(direct);
        EXPECT_EQ(direct->hostToConnectTo, "h");
        EXPECT_EQ(direct->portToConnectTo, 22);
        // Both inputs end in the same value. The wire vectors show that std::nullopt is written as
        // "" and 0, so the name "localhost" would not survive a rewrite.
        EXPECT_EQ(direct->originatorAddress, std::nullopt);
    }
    // The modes string is whole, four bytes as announced, but opcode 0x35 has only three of the
    // four bytes of its value. More input could not complete it, so the reader throws instead of
    // reporting an incomplete message.
    expectError(
        [&] {
            readHex("62"
                    "00000000" +
                    str("pty-req") + "01" + str("xterm") +
                    "00000050000000180000000000000000"
                    "00000004"
                    "35000001");
        },
        RendoSSHError::ErrorType::protocolViolation,
        "Protocol ssh-connection violated due to invalid encoded terminal modes");

    // The keyboard-interactive flag decides what 60 means.
    const std::string info = "3c" + str("") + str("") + str("") + "00000000";
    // With the flag off, these bytes raised the PK_OK error above.
    EXPECT_TRUE(readHex(info, true)->is<M::UserAuthInfoRequestMessage>());

    // Booleans are true for any nonzero byte; rewriting normalises them.
    auto kex = readHex("14" + std::string(32, '0') + str("a,,b") + kexTail.substr(10) + "00000000");
    // substr(10) drops str("a"), eight digits of length and two of text, so that "a,,b" takes its
    // place as the first list. The reader skips the empty name between the commas.
    ASSERT_TRUE(kex);
    EXPECT_EQ(kex->as<M::KeyExchangeMessage>()->keyExchangeAlgorithms, (std::vector<std::string>{"a", "b"}));
    // Cuts the closing 00 off kexTail and puts 02 there as the first-packet-follows byte. The four
    // zero bytes after it are the message's last field.
    auto follows = readHex("14" + std::string(32, '0') + kexTail.substr(0, kexTail.size() - 2) +
                           "02"
                           "00000000");
    ASSERT_TRUE(follows);
    EXPECT_TRUE(follows->as<M::KeyExchangeMessage>()->firstKexPacketFollows);
    // The last ten digits are the flag byte and those four zero bytes. The flag went in as 02 and
    // comes out as 01.
    EXPECT_EQ(hexOf(*follows).substr(hexOf(*follows).size() - 10), "0100000000");
}

// OpenSSH never reads an IGNORE's body, and paramiko's keep-alive sends bare bytes without a
// string's length: every body is an IGNORE, none an error or an incomplete message.
TEST(MessageCodec, AnIgnoreIsTakenWhateverItsBody)
{
    // Each case gives the body after the number byte and the data expected from it. If the body is
    // exactly one string, the data is that string's content; otherwise it is the whole body,
    // length bytes included. So 0000000278 79 gives 7879, but one extra byte behind it makes all
    // seven bytes the data.
    const struct {
        const char* name;
        std::string body;
        std::string data;
    } cases[] = {
        {"a string", str("xy"), "7879"},
        {"nothing", "", ""},
        {"fewer bytes than a length", "0102", "0102"},
        {"a length beyond the body", "000000ff41", "000000ff41"},
        {"a string and more", str("xy") + "00",
         "000000027879"
         "00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ByteBuffer b = bufferFromHex("02" + c.body);
        auto read = readSSHMessage(b, false);
        ASSERT_TRUE(read);
        ASSERT_TRUE(read->is<M::IgnoreMessage>());
        EXPECT_EQ(toHex(read->as<M::IgnoreMessage>()->data.readableBytesView()), c.data);
        // The body is consumed in every case, so a badly formed IGNORE leaves nothing behind in
        // the buffer.
        EXPECT_EQ(b.readableBytes(), 0u);
    }
}

// Looks up one extension among those received and splits its value at the commas. An absent
// extension gives std::nullopt, while one that is present but empty gives an empty list, and
// callers can tell the two apart.
TEST(MessageCodec, ServerSignatureAlgorithmsAreTheNameListOfTheirExtension)
{
    // Keeps the given order, which lets a case put another extension in front of the one looked
    // up.
    auto ext = [](std::vector<std::pair<std::string, std::string>> list) {
        M::ExtensionInfoMessage m;
        for (auto& [name, value] : list)
            m.extensions.push_back({name, ByteBuffer::fromString(value)});
        return m;
    };
    using Names = std::optional<std::vector<std::string>>;
    // The name is matched by exact case, so "Server-Sig-Algs" counts as absent. Empty names are
    // dropped: "ssh-ed25519,,rsa-sha2-256," gives two names, not four.
    const std::vector<std::pair<M::ExtensionInfoMessage, Names>> cases = {
        {ext({}), std::nullopt},
        {ext({{"no-flow-control", "p"}}), std::nullopt},
        {ext({{"server-sig-algs", "rsa-sha2-512,ssh-rsa"}}), Names({"rsa-sha2-512", "ssh-rsa"})},
        {ext({{"delay-compression", "x"}, {"server-sig-algs", "ssh-ed25519,,rsa-sha2-256,"}}),
         Names({"ssh-ed25519", "rsa-sha2-256"})},
        {ext({{"server-sig-algs", ""}}), Names(std::vector<std::string>{})},
        {ext({{"Server-Sig-Algs", "rsa-sha2-512"}}), std::nullopt},
    };
    for (const auto& [message, names] : cases)
        EXPECT_EQ(message.serverSignatureAlgorithms(), names) << M(message).description();
}

// A command names files by their bytes, as a shell would take them: one that is not UTF-8 reaches
// the command as sent (a repaired one would name another file); so do the values of env requests.
TEST(MessageCodec, ACommandAndAnEnvironmentValueKeepTheirBytes)
{
    using C = M::ChannelRequestMessage;
    // 0xe9 on its own is not valid UTF-8. The hex escape ends there because neither a dot nor a
    // quote is a hex digit; a letter from a to f straight after it would be taken into the escape.
    const std::vector<SSHMessage> requests{
        C{3, C::Exec{"cat caf\xe9.txt"}, true},
        C{3, C::Env{"LC_NAME", "caf\xe9"}, false},
    };
    for (const auto& request : requests) {
        SCOPED_TRACE(request.description());
        ByteBuffer b;
        writeSSHMessage(b, request);
        auto read = readSSHMessage(b, false);
        ASSERT_TRUE(read);
        // Equality has to hold on the raw bytes: a reader that replaced 0xe9 with a substitute
        // character would return a different string.
        EXPECT_TRUE(*read == request);
    }
}

TEST(MessageCodec, ReceivedKeyExchangeKeepsItsExactBytes)
{
    // An empty name between two names and a first-packet-follows byte of 2 do not survive a rewrite;
    // the record keeps what was received for the exchange hash. It plays no part in equality.
    const std::string hex = "14" + std::string(32, 'f') + str("a,,b") + str("k") + str("c") + str("c") +
                            str("m") + str("m") + str("none") + str("none") + str("") + str("") +
                            "02"
                            "00000000";
    // The two extra bytes stand for data after the message. The recorded payload must end where
    // the message ends, not where the buffer does.
    ByteBuffer b = bufferFromHex(hex + "dead");
    auto m = readSSHMessage(b, false);
    ASSERT_TRUE(m);
    const auto& kex = *m->as<M::KeyExchangeMessage>();
    // The reader fills this in. A message built by hand can leave it at std::nullopt, as the key
    // exchange entry in the wire vectors does.
    ASSERT_TRUE(kex.receivedPayload);
    EXPECT_EQ(toHex(kex.receivedPayload->readableBytesView()), hex);
    // A rewrite gives "a,b" and 01 in place of "a,,b" and 02, so hashing rewritten bytes would
    // give a different result from hashing those received.
    EXPECT_NE(hexOf(*m), hex);
    // Dropping only the record leaves the messages equal. The round trip of the wire vectors
    // depends on this, as it compares a message that was read with one built by hand.
    auto copy = kex;
    copy.receivedPayload.reset();
    EXPECT_TRUE(copy == kex);
    // The counterpart: both copies hold the same record but differ in the cookie, so equality
    // still looks at the real fields.
    auto otherCookie = kex;
    otherCookie.cookie = bufferFromHex(std::string(32, '0'));
    EXPECT_FALSE(otherCookie == kex);
}

// Names the reader has no layout for must not end in an error. It keeps the name, the common
// fields and the remaining bytes, which leaves the caller able to answer the request.
TEST(MessageCodec, UnknownRequestsAndChannelTypesKeepTheirNameAndBytes)
{
    auto global = readHex("50" + str("no-more-sessions@openssh.com") + "01");
    ASSERT_TRUE(global);
    const auto& g = std::get<M::GlobalRequestMessage::Unknown>(global->as<M::GlobalRequestMessage>()->type);
    EXPECT_EQ(g.name, "no-more-sessions@openssh.com");
    EXPECT_EQ(g.data.readableBytes(), 0u);
    EXPECT_TRUE(global->as<M::GlobalRequestMessage>()->wantReply);

    // Any value but 0 will do, so that the check for 0 cannot pass by accident.
    std::size_t left = 9;
    auto request = readHex("62"
                           "00000007" +
                               str("auth-agent-req@openssh.com") +
                               "01"
                               "cafe",
                           false, &left);
    ASSERT_TRUE(request);
    const auto* r = request->as<M::ChannelRequestMessage>();
    EXPECT_EQ(r->recipientChannel, 7u);
    EXPECT_TRUE(r->wantReply);
    const auto& u = std::get<M::ChannelRequestMessage::Unknown>(r->type);
    EXPECT_EQ(u.name, "auth-agent-req@openssh.com");
    // With no known layout, everything after the want-reply byte becomes the data, unparsed.
    EXPECT_EQ(toHex(u.data.readableBytesView()), "cafe");
    EXPECT_EQ(left, 0u); // consumed, so the packet is not refused as malformed

    // The three channel numbers belong to every channel-open and are parsed even for an unknown
    // type; the address and port that follow are specific to x11 and are consumed with the rest.
    auto open =
        readHex("5a" + str("x11") + "000000010000000200000003" + str("127.0.0.1") + "00001770", false, &left);
    ASSERT_TRUE(open);
    const auto& o = std::get<M::ChannelOpenMessage::Unknown>(open->as<M::ChannelOpenMessage>()->type);
    EXPECT_EQ(o.name, "x11");
    EXPECT_EQ(open->as<M::ChannelOpenMessage>()->senderChannel, 1u);
    EXPECT_EQ(left, 0u);

    // A tcpip-forward port above 65535 is kept as sent.
    auto forward = readHex("50" + str("tcpip-forward") + "00" + str("") + "00011170");
    ASSERT_TRUE(forward);
    // 0x00011170 is 70000, so the field must hold more than 16 bits. This differs from a
    // direct-tcpip open, where a port above 65535 turns the message into a refusal.
    EXPECT_EQ(std::get<M::GlobalRequestMessage::TcpipForward>(forward->as<M::GlobalRequestMessage>()->type)
                  .portToBind,
              70000u);

    // Extra bytes after a fixed-layout message stay unread.
    readHex("01"
            "00000002" +
                str("d") + str("") + "ff",
            false, &left);
    // Of this disconnect message with reason 2, text "d" and an empty language, only the added ff
    // remains. The caller can use what is left to notice that a packet held more than its message.
    EXPECT_EQ(left, 1u);
}

// The text form may end up in traces, as the tests here do with it, so passwords, answers and
// environment values must be replaced while harmless fields stay readable.
TEST(MessageCodec, TextFormNeverShowsSecrets)
{
    // Each hidden value contains the word "secret", so one search finds a leak of any of them. New
    // entries should follow this pattern, and their other fields must not contain the word.
    const std::vector<SSHMessage> secrets = {
        M::UserAuthRequestMessage{"alice", "ssh-connection",
                                  M::UserAuthRequestMessage::Password{"hunter2-secret"}},
        M::UserAuthInfoResponseMessage{{"hunter2-secret", "123456-secret"}},
        M::ChannelRequestMessage{0, M::ChannelRequestMessage::Env{"API_TOKEN", "hunter2-secret"}, false},
    };
    for (const auto& m : secrets) {
        auto text = m.description();
        EXPECT_EQ(text.find("secret"), std::string::npos) << text;
        EXPECT_NE(text.find("<redacted>"), std::string::npos) << text;
    }
    // Guards against redacting too much: the user name must still be shown.
    EXPECT_NE(SSHMessage(M::UserAuthRequestMessage{"alice", "s", M::UserAuthRequestMessage::None{}})
                  .description()
                  .find("alice"),
              std::string::npos);
}

TEST(MessageCodec, RecordEqualityRules)
{
    // Shared by the first two records, so that they point to the same method object.
    auto kbd = std::make_shared<KeyboardInteractiveMethod>();
    using R = M::UserAuthRequestMessage;
    R a{"u", "s", R::KeyboardInteractive{kbd}};
    R b{"u", "s", R::KeyboardInteractive{kbd}};
    // A second object made in the same way. It compares unequal, so equality goes by which object
    // is held and not by what it contains.
    R c{"u", "s", R::KeyboardInteractive{std::make_shared<KeyboardInteractiveMethod>()}};
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a == c);
    EXPECT_EQ(M::ChannelExtendedDataMessage::codeFromRawValue(1),
              M::ChannelExtendedDataMessage::Code::stdErr);
    // Values on both sides of 1, and the largest one, have no code and give an empty result
    // instead of an enum value outside the known set.
    for (std::uint32_t raw : {0u, 2u, 0xFFFFFFFFu})
        EXPECT_FALSE(M::ChannelExtendedDataMessage::codeFromRawValue(raw));

    SSHMultiMessage one(M::NewKeysMessage{});
    EXPECT_EQ(one.size(), 1);
    // Counted because the check inside the loop would pass unnoticed if the loop never ran.
    int count = 0;
    for (const auto& m : one) {
        EXPECT_TRUE(m.is<M::NewKeysMessage>());
        ++count;
    }
    EXPECT_EQ(count, 1);
    // The second argument is optional, as the one-message form above shows. Indexing below
    // confirms that the messages keep the order in which they were given.
    SSHMultiMessage two(M::UserAuthBannerMessage{"hi", ""}, SSHMessage(M::UserAuthSuccessMessage{}));
    EXPECT_EQ(two.size(), 2);
    EXPECT_TRUE(two[0].is<M::UserAuthBannerMessage>());
    EXPECT_TRUE(two[1].is<M::UserAuthSuccessMessage>());
    EXPECT_FALSE(one == two);
}
