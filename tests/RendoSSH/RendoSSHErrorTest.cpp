/*
 * Pins down how an SSH error identifies and prints itself. A description is "RendoSSHError." plus
 * the name of the kind, followed by ": " and the diagnostics when some are present. The first test
 * walks a table of kinds without diagnostics, the second checks the text that the factory
 * functions compose, and the third covers the border between absent and empty diagnostics. The
 * tests share no state and can run in any order.
 */
#include "RendoSSH/RendoSSHError.h"

#include <gtest/gtest.h>

using rendossh::RendoSSHError;
using Kind = RendoSSHError::ErrorType;

TEST(RendoSSHError, EveryKindHasItsNameInTableOrder)
{
    // The position of a row is part of the expectation, because the loop below compares
    // hashValue() with the row index: weakSharedSecret stands at index 1 and must hash to 1.
    // Moving a row or inserting one in the middle therefore changes what is expected of the rows
    // after it.
    const std::vector<std::pair<Kind, std::string_view>> kinds = {
        {Kind::invalidSSHMessage, "invalidSSHMessage"},
        {Kind::weakSharedSecret, "weakSharedSecret"},
        {Kind::invalidNonceLength, "invalidNonceLength"},
        {Kind::invalidEncryptedPacketLength, "invalidEncryptedPacketLength"},
        {Kind::invalidDecryptedPlaintextLength, "invalidDecryptedPlaintextLength"},
        {Kind::invalidKeySize, "invalidKeySize"},
        {Kind::insufficientPadding, "insufficientPadding"},
        {Kind::excessPadding, "excessPadding"},
        {Kind::unknownPublicKey, "unknownPublicKey"},
        {Kind::unknownSignature, "unknownSignature"},
        {Kind::invalidDomainParametersForKey, "invalidDomainParametersForKey"},
        {Kind::invalidExchangeHashSignature, "invalidExchangeHashSignature"},
        {Kind::invalidPacketFormat, "invalidPacketFormat"},
        {Kind::protocolViolation, "protocolViolation"},
        {Kind::keyExchangeNegotiationFailure, "keyExchangeNegotiationFailure"},
        {Kind::unsupportedVersion, "unsupportedVersion"},
        {Kind::channelSetupRejected, "channelSetupRejected"},
        {Kind::flowControlViolation, "flowControlViolation"},
        {Kind::creatingChannelAfterClosure, "creatingChannelAfterClosure"},
        {Kind::tcpShutdown, "tcpShutdown"},
        {Kind::invalidUserAuthSignature, "invalidUserAuthSignature"},
        {Kind::unknownPacketType, "unknownPacketType"},
        {Kind::unsupportedGlobalRequest, "unsupportedGlobalRequest"},
        {Kind::unexpectedGlobalRequestResponse, "unexpectedGlobalRequestResponse"},
        {Kind::globalRequestRefused, "globalRequestRefused"},
        {Kind::missingGlobalRequestResponse, "missingGlobalRequestResponse"},
        {Kind::remotePeerDoesNotSupportMessage, "remotePeerDoesNotSupportMessage"},
        {Kind::invalidHostKeyForKeyExchange, "invalidHostKeyForKeyExchange"},
        {Kind::invalidOpenSSHPublicKey, "invalidOpenSSHPublicKey"},
        {Kind::invalidCertificate, "invalidCertificate"},
        {Kind::excessiveVersionLength, "excessiveVersionLength"},
        {Kind::invalidMacSelected, "invalidMacSelected"},
    };
    // This counts the rows here, not the kinds the type defines, so a new kind needs both its own
    // row and a new count.
    ASSERT_EQ(kinds.size(), 32u);
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        EXPECT_EQ(kinds[i].first.description(), kinds[i].second);
        // Row 0 must hash to 0 and row 31 to 31. The name is streamed so that a failure tells
        // which row it came from.
        EXPECT_EQ(kinds[i].first.hashValue(), i) << kinds[i].second;
        // Compares each kind with the whole table, itself included: 32 times 32 comparisons, true
        // only on the diagonal. Two kinds that shared a value would fail here even if their names
        // differed.
        for (std::size_t j = 0; j < kinds.size(); ++j)
            EXPECT_EQ(kinds[i].first == kinds[j].first, i == j);
        // An error built from a kind alone ends after the name, with no colon, as in
        // "RendoSSHError.invalidSSHMessage".
        EXPECT_EQ(RendoSSHError(kinds[i].first).description(),
                  "RendoSSHError." + std::string(kinds[i].second));
    }
}

TEST(RendoSSHError, ConstructorsComposeTheirDiagnostics)
{
    // A type known only to this test, so the factory that receives it must work from the
    // sequenceNumber member and not from one particular message class.
    struct Unimplemented {
        std::uint32_t sequenceNumber;
    };
    // Each row holds an error, its kind and the exact diagnostics. Some rows are edge cases:
    // 4294967295 is the largest 32-bit unsigned value and must not print as a negative number, and
    // an empty rejection reason leaves the blank after "Reason: 2 " in place. The vector copies
    // its rows out of the initializer list, so the checks below also rely on a copied error
    // keeping its kind and text.
    const std::vector<std::tuple<RendoSSHError, Kind, std::string>> cases = {
        {RendoSSHError::protocolViolation("channel", "Duplicate open confirmation received."),
         Kind::protocolViolation, "Protocol channel violated due to Duplicate open confirmation received."},
        {RendoSSHError::flowControlViolation(4294967295u, 7), Kind::flowControlViolation,
         "Window size 4294967295, bad increment 7"},
        {RendoSSHError::channelSetupRejected(2, ""), Kind::channelSetupRejected, "Reason: 2 "},
        {RendoSSHError::invalidHostKeyForKeyExchange("ssh-ed25519", "ecdsa-sha2-nistp256"),
         Kind::invalidHostKeyForKeyExchange, "Expected ssh-ed25519, got ecdsa-sha2-nistp256"},
        {RendoSSHError::unsupportedVersion("1.99"), Kind::unsupportedVersion,
         "Version 1.99 offered by the remote peer is not supported"},
        {RendoSSHError::remotePeerDoesNotSupportMessage(Unimplemented{42}),
         Kind::remotePeerDoesNotSupportMessage, "Sequence Number: 42"},
        {RendoSSHError::weakSharedSecret("Curve25519"), Kind::weakSharedSecret, "Curve25519"},
        {RendoSSHError::invalidCertificate("x"), Kind::invalidCertificate, "x"},
        {RendoSSHError::unknownSignature("ssh-rsa"), Kind::unknownSignature, "ssh-rsa"},
        {RendoSSHError::invalidSSHMessage("r"), Kind::invalidSSHMessage, "r"},
        {RendoSSHError::unknownPacketType("d"), Kind::unknownPacketType, "d"},
        {RendoSSHError::unknownPublicKey("k"), Kind::unknownPublicKey, "k"},
        {RendoSSHError::invalidOpenSSHPublicKey("o"), Kind::invalidOpenSSHPublicKey, "o"},
        {RendoSSHError::invalidDomainParametersForKey("nistp384"), Kind::invalidDomainParametersForKey,
         "nistp384"},
    };
    for (const auto& [error, kind, text] : cases) {
        EXPECT_TRUE(error.type() == kind) << text;
        // Fatal, because the next line dereferences the optional, which is undefined when it is
        // empty.
        ASSERT_TRUE(error.diagnostics().has_value());
        EXPECT_EQ(*error.diagnostics(), text);
        EXPECT_EQ(error.description(), "RendoSSHError." + std::string(kind.description()) + ": " + text);
        // what() has to give the same text as description(). EXPECT_STREQ compares characters
        // rather than pointers, so the two may live in different buffers.
        EXPECT_STREQ(error.what(), error.description().c_str());
    }
}

TEST(RendoSSHError, EmptyDiagnosticsStillEndInColonAndBlank)
{
    // Presence decides, not length: an empty string still counts as diagnostics, so the separator
    // is printed with nothing after it.
    RendoSSHError error(Kind::tcpShutdown, std::string());
    EXPECT_EQ(error.description(), "RendoSSHError.tcpShutdown: ");
    EXPECT_EQ(RendoSSHError(Kind::tcpShutdown).description(), "RendoSSHError.tcpShutdown");
    // type() leaves the diagnostics out, so two errors with the texts "a" and "b" still have equal
    // types.
    EXPECT_TRUE(RendoSSHError::invalidSSHMessage("a").type() == RendoSSHError::invalidSSHMessage("b").type());
}
