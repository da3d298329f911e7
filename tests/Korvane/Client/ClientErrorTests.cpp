/*
 * Checks the client's error types: their equality, their texts, and the data that command failures
 * carry. A shared template compares the cases of one error type with each other, and further tests
 * cover telling two types apart in catch clauses and reading payload fields. Everything works on
 * plain values, with no channel or loop involved.
 */
#include "Korvane/Client/InvalidHostKey.h"
#include "Korvane/Client/SSHClientCommandFailed.h"
#include "Korvane/Client/SSHClientError.h"
#include "Korvane/Client/SSHExecError.h"
#include "Korvane/Client/TTYSTDError.h"
#include "Korvane/KorvaneError.h"
#include "Korvane/SSHChannelError.h"

#include <gtest/gtest.h>

#include <string>

using namespace korvane;

namespace {

// Every case of an error type equals itself only, and its text is its case name.
template <class E> void expectCasesDistinct(const std::vector<std::pair<E, std::string>>& cases)
{
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(std::string(cases[i].first.what()), cases[i].second);
        // Goes over the full square, including each case against itself and both orders of a pair.
        // Six cases give 36 comparisons, of which the 6 with i == j must be equal.
        for (std::size_t j = 0; j < cases.size(); ++j)
            EXPECT_EQ(cases[i].first == cases[j].first, i == j)
                << cases[i].second << " vs " << cases[j].second;
    }
}

TEST(ClientErrors, SSHClientErrorCasesCompareByCaseAndNameThemselves)
{
    // The type is spelled out because the compiler cannot deduce E from a braced list. A case
    // added to the error type has to be added here by hand to be covered.
    expectCasesDistinct<SSHClientError>({
        {SSHClientError::unsupportedPasswordAuthentication(), "unsupportedPasswordAuthentication"},
        {SSHClientError::unsupportedPrivateKeyAuthentication(), "unsupportedPrivateKeyAuthentication"},
        {SSHClientError::unsupportedHostBasedAuthentication(), "unsupportedHostBasedAuthentication"},
        {SSHClientError::unsupportedKeyboardInteractiveAuthentication(),
         "unsupportedKeyboardInteractiveAuthentication"},
        {SSHClientError::channelCreationFailed(), "channelCreationFailed"},
        {SSHClientError::allAuthenticationOptionsFailed(), "allAuthenticationOptionsFailed"},
    });
}

TEST(ClientErrors, ExecAndChannelErrorCasesCompareByCase)
{
    expectCasesDistinct<SSHExecError>({
        {SSHExecError::commandExecFailed(), "commandExecFailed"},
        {SSHExecError::invalidChannelType(), "invalidChannelType"},
        {SSHExecError::invalidData(), "invalidData"},
    });
    expectCasesDistinct<SSHChannelError>({{SSHChannelError::invalidDataType(), "invalidDataType"}});
    // This type has no separate cases, so two default-built values must compare equal.
    EXPECT_TRUE(InvalidHostKey{} == InvalidHostKey{});
}

TEST(ClientErrors, KorvaneAndClientChannelCreationFailuresAreDifferentTypes)
{
    // Callers tell them apart by type: a catch for one must not take the other.
    auto classify = [](std::exception_ptr e) -> std::string {
        // The order of the clauses matters: if SSHClientError derived from KorvaneError, the first
        // clause would take both and the prefix would be wrong. Other exception types pass through
        // to the caller.
        try {
            std::rethrow_exception(e);
        } catch (const KorvaneError& k) {
            return "korvane:" + std::string(k.what());
        } catch (const SSHClientError& c) {
            return "client:" + std::string(c.what());
        }
    };
    // Both errors have the same text, so the prefix is the one thing that tells which clause
    // caught them.
    EXPECT_EQ(classify(std::make_exception_ptr(KorvaneError::channelCreationFailed())),
              "korvane:channelCreationFailed");
    EXPECT_EQ(classify(std::make_exception_ptr(SSHClientError::channelCreationFailed())),
              "client:channelCreationFailed");
}

TEST(ClientErrors, CommandFailuresCarryTheirPayload)
{
    SSHClientCommandFailed failed(3);
    EXPECT_EQ(failed.exitCode, 3);
    // The exit code is part of the text, so a log line made from what() alone still shows it.
    EXPECT_STREQ(failed.what(), "CommandFailed(exitCode: 3)");
    TTYSTDError stdErr(rendossh::ByteBuffer::fromString("oops\n"));
    EXPECT_EQ(stdErr.message.readableString(), "oops\n");
}

} // namespace
