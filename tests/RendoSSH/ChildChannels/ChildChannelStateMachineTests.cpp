// Every channel message in every state of a channel's life, both directions: the next state, or
// the protocol violation that refuses it (and leaves the state as it was).

#include "RendoSSH/ChildChannels/ChildChannelStateMachine.h"
#include "RendoSSH/RendoSSHError.h"

#include <gtest/gtest.h>

#include <map>

using namespace rendossh;
using S = ChildChannelStateMachine::State;
using M = SSHMessage;

namespace {

// The two numbers differ on purpose, so that confusing them shows. Open messages carry their
// sender's own number; afterwards, messages we receive name local as the recipient and messages we
// send name peer.
constexpr std::uint32_t local = 3;
constexpr std::uint32_t peer = 9;

// Drives every loop over states and supplies the names used in results and traces. A new state
// needs an entry here, a case in machineIn and a cell in each table below.
const std::vector<std::pair<S, const char*>> allStates{
    {S::idle, "idle"},
    {S::requestedLocally, "requestedLocally"},
    {S::requestedRemotely, "requestedRemotely"},
    {S::active, "active"},
    {S::halfClosedLocal, "halfClosedLocal"},
    {S::halfClosedRemote, "halfClosedRemote"},
    {S::quiescent, "quiescent"},
    {S::closedRemotely, "closedRemotely"},
    {S::closedLocally, "closedLocally"},
    {S::closed, "closed"},
};

// Brings a fresh machine to the wanted state by feeding it real messages, so a table cell is
// tested on a history the machine itself accepted. If one of these transitions breaks, many rows
// fail together, and the check at the end names the state that was not reached.
ChildChannelStateMachine machineIn(S target)
{
    ChildChannelStateMachine m(local);
    // A channel we requested and the peer confirmed. The states from active onward all start from
    // this, so they describe locally opened channels; only requestedRemotely begins with the
    // peer's open.
    auto open = [&] {
        m.sendChannelOpen(M::ChannelOpenMessage{M::ChannelOpenMessage::Session{}, local, 100, 100});
        m.receiveChannelOpenConfirmation(M::ChannelOpenConfirmationMessage{local, peer, 100, 100});
    };
    switch (target) {
    case S::idle:
        break;
    case S::requestedLocally:
        m.sendChannelOpen(M::ChannelOpenMessage{M::ChannelOpenMessage::Session{}, local, 100, 100});
        break;
    case S::requestedRemotely:
        m.receiveChannelOpen(M::ChannelOpenMessage{M::ChannelOpenMessage::Session{}, peer, 100, 100});
        break;
    case S::active:
        open();
        break;
    case S::halfClosedLocal:
        open();
        m.sendChannelEOF({peer});
        break;
    case S::halfClosedRemote:
        open();
        m.receiveChannelEOF({local});
        break;
    // Both sides have sent EOF, but neither has sent a close.
    case S::quiescent:
        open();
        m.sendChannelEOF({peer});
        m.receiveChannelEOF({local});
        break;
    case S::closedRemotely:
        open();
        m.receiveChannelClose({local});
        break;
    case S::closedLocally:
        open();
        m.sendChannelClose({peer});
        break;
    // Our close goes first and the peer's answers it. The reverse order also ends in closed, which
    // the table for sent closes covers through closedRemotely.
    case S::closed:
        open();
        m.sendChannelClose({peer});
        m.receiveChannelClose({local});
        break;
    }
    // A mismatch is reported without stopping, so the caller goes on with whatever state was
    // reached and its trace names the row and state.
    EXPECT_EQ(m.state(), target);
    return m;
}

// "→state" for an accepted message, the violation text for a refused one.
std::string outcome(ChildChannelStateMachine m, const std::function<void(ChildChannelStateMachine&)>& step)
{
    // The machine was passed by value, so the step changes only this copy and the caller's machine
    // can be used again.
    auto before = m.state();
    try {
        step(m);
    } catch (const RendoSSHError& e) {
        // A refusal must have no side effect, otherwise one bad message could move the channel on
        // even though it was rejected.
        EXPECT_EQ(m.state(), before) << "a refusal changed the state";
        const std::string prefix = "Protocol channel violated due to ";
        auto d = e.diagnostics().value_or("");
        // rfind with position 0 tests whether the text starts with the prefix. Any other text is
        // returned whole, so an error of the wrong kind shows up in the mismatch.
        return d.rfind(prefix, 0) == 0 ? d.substr(prefix.size()) : d;
    } catch (const std::logic_error&) {
        // A logic error stands for misuse by our own side, in contrast to a protocol violation.
        // The tables expect it when something is sent at a point where the caller should not have
        // tried.
        return "precondition";
    }
    for (auto& [s, name] : allStates)
        if (s == m.state())
            return std::string("->") + name;
    // Reached only if the machine ends in a state that allStates does not list.
    return "?";
}

using Row = std::map<S, std::string>;

// Runs one message against every state, with a new machine each time so that no cell depends on
// the one before it.
void checkRow(const char* what, const std::function<void(ChildChannelStateMachine&)>& step,
              const Row& expected)
{
    for (auto& [state, name] : allStates) {
        SCOPED_TRACE(std::string(what) + " in " + name);
        // at() throws when a row has no cell for a state, so an incomplete table fails instead of
        // being skipped.
        EXPECT_EQ(outcome(machineIn(state), step), expected.at(state));
    }
}

} // namespace

// Here the peer is the sender, so every refusal is expected as a protocol violation with its own
// text, never as "precondition". closedLocally is the state to watch: the peer may have sent
// messages before it saw our close, so most of them are still accepted there.
TEST(ChildChannelStateMachine, ReceivedMessages)
{
    const std::string after = "Received message after EOF.";
    // Only a pending request of our own can be confirmed. Any state past that point counts as a
    // duplicate, even after the channel has closed.
    checkRow("open confirmation",
             [](auto& m) {
                 m.receiveChannelOpenConfirmation({local, peer, 1, 1});
             },
             {{S::idle, "Open confirmation sent on idle channel"},
              {S::requestedLocally, "->active"},
              {S::requestedRemotely, "Open confirmation sent on remotely-initiated channel"},
              {S::active, "Duplicate open confirmation received."},
              {S::halfClosedLocal, "Duplicate open confirmation received."},
              {S::halfClosedRemote, "Duplicate open confirmation received."},
              {S::quiescent, "Duplicate open confirmation received."},
              {S::closedRemotely, "Duplicate open confirmation received."},
              {S::closedLocally, "Duplicate open confirmation received."},
              {S::closed, "Duplicate open confirmation received."}});
    // A refused open leads straight to closed, with no exchange of close messages, because the
    // channel never existed on the peer's side.
    checkRow("open failure",
             [](auto& m) {
                 m.receiveChannelOpenFailure({local, 2, "", ""});
             },
             {{S::idle, "Open failure sent on idle channel"},
              {S::requestedLocally, "->closed"},
              {S::requestedRemotely, "Open failure sent on remotely-initiated channel"},
              {S::active, "Duplicate open failure received."},
              {S::halfClosedLocal, "Duplicate open failure received."},
              {S::halfClosedRemote, "Duplicate open failure received."},
              {S::quiescent, "Duplicate open failure received."},
              {S::closedRemotely, "Duplicate open failure received."},
              {S::closedLocally, "Duplicate open failure received."},
              {S::closed, "Duplicate open failure received."}});
    // EOF ends only the flow of data, so window adjustments stay valid in both half-closed states
    // and in quiescent. They are refused once the peer has sent its close.
    checkRow("window adjust",
             [](auto& m) {
                 m.receiveChannelWindowAdjust({local, 5});
             },
             {{S::idle, "Received channel window adjust on idle"},
              {S::requestedLocally, "Received channel window adjust before channel was open."},
              {S::requestedRemotely, "Received channel window adjust before channel was open."},
              {S::active, "->active"},
              {S::halfClosedLocal, "->halfClosedLocal"},
              {S::halfClosedRemote, "->halfClosedRemote"},
              {S::quiescent, "->quiescent"},
              {S::closedRemotely, "Received window adjust on closed channel."},
              {S::closedLocally, "->closedLocally"},
              {S::closed, "Received window adjust on closed channel."}});
    // What counts is whether the peer has sent EOF. In halfClosedLocal only our direction has
    // ended, so its data is still accepted; in halfClosedRemote and quiescent it is not.
    checkRow("data",
             [](auto& m) {
                 m.receiveChannelData({local, ByteBuffer()});
             },
             {{S::idle, "Received channel data on idle"},
              {S::requestedLocally, "Received channel data before channel was open."},
              {S::requestedRemotely, "Received channel data before channel was open."},
              {S::active, "->active"},
              {S::halfClosedLocal, "->halfClosedLocal"},
              {S::halfClosedRemote, after},
              {S::quiescent, after},
              {S::closedRemotely, "Received data on closed channel."},
              {S::closedLocally, "->closedLocally"},
              {S::closed, "Received data on closed channel."}});
    // Follows the same pattern as ordinary data, with texts of its own for the idle, unopened and
    // closed cases.
    checkRow(
        "extended data",
        [](auto& m) {
            m.receiveChannelExtendedData({local, M::ChannelExtendedDataMessage::Code::stdErr, ByteBuffer()});
        },
        {{S::idle, "Received channel extended data on idle"},
         {S::requestedLocally, "Received channel extended data before channel was open."},
         {S::requestedRemotely, "Received channel extended data before channel was open."},
         {S::active, "->active"},
         {S::halfClosedLocal, "->halfClosedLocal"},
         {S::halfClosedRemote, after},
         {S::quiescent, after},
         {S::closedRemotely, "Received extended data on closed channel."},
         {S::closedLocally, "->closedLocally"},
         {S::closed, "Received extended data on closed channel."}});
    // In closedLocally the state stays as it is although the EOF is accepted. The machine records
    // it in a flag instead, which the last test in this file checks.
    checkRow("EOF", [](auto& m) { m.receiveChannelEOF({local}); },
             {{S::idle, "Received EOF on idle"},
              {S::requestedLocally, "Received EOF out of sequence."},
              {S::requestedRemotely, "Received EOF out of sequence."},
              {S::active, "->halfClosedRemote"},
              {S::halfClosedLocal, "->quiescent"},
              {S::halfClosedRemote, "Received EOF out of sequence."},
              {S::quiescent, "Received EOF out of sequence."},
              {S::closedRemotely, "Received EOF out of sequence."},
              {S::closedLocally, "->closedLocally"},
              {S::closed, "Received EOF out of sequence."}});
    // No EOF has to come before a close, so active goes directly to closedRemotely. After our own
    // close, the peer's completes the exchange and gives closed.
    checkRow("close", [](auto& m) { m.receiveChannelClose({local}); },
             {{S::idle, "Received close on idle"},
              {S::requestedLocally, "Received close before channel was open."},
              {S::requestedRemotely, "Received close before channel was open."},
              {S::active, "->closedRemotely"},
              {S::halfClosedLocal, "->closedRemotely"},
              {S::halfClosedRemote, "->closedRemotely"},
              {S::quiescent, "->closedRemotely"},
              {S::closedRemotely, "Received close on closed channel."},
              {S::closedLocally, "->closed"},
              {S::closed, "Received close on closed channel."}});
    // Requests and their two replies share one pattern of outcomes and differ only in the texts,
    // so a single table serves all three. None of them is data, so an EOF from either side does
    // not stop them.
    for (auto [what, onIdle, before, closed] :
         {std::tuple{"request", "Received channel request on idle",
                     "Received channel request before channel was open.",
                     "Received channel request on closed channel."},
          std::tuple{"success", "Received channel success on idle",
                     "Received channel success before channel was open.",
                     "Received channel success on closed channel."},
          std::tuple{"failure", "Received channel failure on idle",
                     "Received channel failure before channel was open.",
                     "Received channel failure on closed channel."}}) {
        // Copied into a string so that the comparisons in the lambda go by text; comparing the two
        // char pointers would go by address.
        std::string w = what;
        checkRow(what,
                 [w](auto& m) {
                     if (w == "request")
                         m.receiveChannelRequest({local, M::ChannelRequestMessage::Shell{}, true});
                     else if (w == "success")
                         m.receiveChannelSuccess({local});
                     else
                         m.receiveChannelFailure({local});
                 },
                 {{S::idle, onIdle},
                  {S::requestedLocally, before},
                  {S::requestedRemotely, before},
                  {S::active, "->active"},
                  {S::halfClosedLocal, "->halfClosedLocal"},
                  {S::halfClosedRemote, "->halfClosedRemote"},
                  {S::quiescent, "->quiescent"},
                  {S::closedRemotely, closed},
                  {S::closedLocally, "->closedLocally"},
                  {S::closed, closed}});
    }
}

// Here we are the sender, so a refusal takes one of two forms: "precondition" for a call that must
// not be made at all, or a protocol violation with its text. Idle gives "precondition" for every
// kind of message in this test.
TEST(ChildChannelStateMachine, SentMessages)
{
    const std::string after = "Sent message after EOF.";
    // The mirror image of received data: our own EOF stops it, the peer's does not. Once either
    // side has sent a close nothing more may go out, so closedLocally refuses here although it
    // still accepts data coming in.
    checkRow("data",
             [](auto& m) {
                 m.sendChannelData({peer, ByteBuffer()});
             },
             {{S::idle, "precondition"},
              {S::requestedLocally, "precondition"},
              {S::requestedRemotely, "precondition"},
              {S::active, "->active"},
              {S::halfClosedLocal, after},
              {S::halfClosedRemote, "->halfClosedRemote"},
              {S::quiescent, after},
              {S::closedRemotely, "Sent data on closed channel."},
              {S::closedLocally, "Sent data on closed channel."},
              {S::closed, "Sent data on closed channel."}});
    // Has the same outcomes as ordinary data, state by state, and differs only in the text for
    // closed channels.
    checkRow("extended data",
             [](auto& m) {
                 m.sendChannelExtendedData({peer, M::ChannelExtendedDataMessage::Code::stdErr, ByteBuffer()});
             },
             {{S::idle, "precondition"},
              {S::requestedLocally, "precondition"},
              {S::requestedRemotely, "precondition"},
              {S::active, "->active"},
              {S::halfClosedLocal, after},
              {S::halfClosedRemote, "->halfClosedRemote"},
              {S::quiescent, after},
              {S::closedRemotely, "Sent extended data on closed channel."},
              {S::closedLocally, "Sent extended data on closed channel."},
              {S::closed, "Sent extended data on closed channel."}});
    // One text covers every refusal except the one in idle. After our close we may not send EOF
    // any more, whereas an EOF from the peer is still accepted in that state.
    const std::string eof = "Sent EOF out of sequence.";
    checkRow("EOF", [](auto& m) { m.sendChannelEOF({peer}); },
             {{S::idle, "precondition"},
              {S::requestedLocally, eof},
              {S::requestedRemotely, eof},
              {S::active, "->halfClosedLocal"},
              {S::halfClosedLocal, eof},
              {S::halfClosedRemote, "->quiescent"},
              {S::quiescent, eof},
              {S::closedRemotely, eof},
              {S::closedLocally, eof},
              {S::closed, eof}});
    // From closedRemotely our close is the answer that completes the exchange and gives closed. In
    // closedLocally it would be a second close and is refused.
    checkRow("close", [](auto& m) { m.sendChannelClose({peer}); },
             {{S::idle, "precondition"},
              {S::requestedLocally, "Sent close before channel was open."},
              {S::requestedRemotely, "Sent close before channel was open."},
              {S::active, "->closedLocally"},
              {S::halfClosedLocal, "->closedLocally"},
              {S::halfClosedRemote, "->closedLocally"},
              {S::quiescent, "->closedLocally"},
              {S::closedRemotely, "->closed"},
              {S::closedLocally, "Sent close on closed channel."},
              {S::closed, "Sent close on closed channel."}});
    // Requests may still go out after our EOF, for example to report an exit status once all
    // output has been sent.
    checkRow("request",
             [](auto& m) {
                 m.sendChannelRequest({peer, M::ChannelRequestMessage::Shell{}, true});
             },
             {{S::idle, "precondition"},
              {S::requestedLocally, "Sent channel request before channel was open."},
              {S::requestedRemotely, "Sent channel request before channel was open."},
              {S::active, "->active"},
              {S::halfClosedLocal, "->halfClosedLocal"},
              {S::halfClosedRemote, "->halfClosedRemote"},
              {S::quiescent, "->quiescent"},
              {S::closedRemotely, "Sent channel request on closed channel."},
              {S::closedLocally, "Sent channel request on closed channel."},
              {S::closed, "Sent channel request on closed channel."}});
    // Every refusal in this table is a precondition and none is a protocol violation, so callers
    // must check that the channel is open before they adjust the window. Both closed-by-one-side
    // states count as too late.
    checkRow("window adjust",
             [](auto& m) {
                 m.sendChannelWindowAdjust({peer, 1});
             },
             {{S::idle, "precondition"},
              {S::requestedLocally, "precondition"},
              {S::requestedRemotely, "precondition"},
              {S::active, "->active"},
              {S::halfClosedLocal, "->halfClosedLocal"},
              {S::halfClosedRemote, "->halfClosedRemote"},
              {S::quiescent, "->quiescent"},
              {S::closedRemotely, "precondition"},
              {S::closedLocally, "precondition"},
              {S::closed, "precondition"}});
}

TEST(ChildChannelStateMachine, ClosingFlagsPeerNumbersAndTheConnectionsEnd)
{
    // The peer's first EOF after our close turns on the flag; a second is out of sequence.
    auto m = machineIn(S::closedLocally);
    EXPECT_FALSE(m.closingFlag());
    // Our close does not silence the peer at once, so data may still arrive until its EOF or
    // close.
    EXPECT_TRUE(m.peerMaySendData());
    m.receiveChannelEOF({local});
    EXPECT_TRUE(m.closingFlag());
    EXPECT_FALSE(m.peerMaySendData());
    // outcome works on a copy, so m itself is not touched by the refused data. The state is
    // closedLocally as before, and only the flag makes the same message unacceptable now.
    EXPECT_EQ(outcome(m,
                      [](auto& x) {
                          x.receiveChannelData({local, ByteBuffer()});
                      }),
              "Received message after EOF.");
    // Our EOF before the peer's close is remembered in closedRemotely.
    EXPECT_TRUE(machineIn(S::quiescent).remoteChannelID());
    // The flag means the opposite side here: in closedLocally it records the peer's EOF, in
    // closedRemotely our own. Without it, the move out of halfClosedLocal would lose the fact that
    // we had already sent EOF.
    auto q = machineIn(S::halfClosedLocal);
    q.receiveChannelClose({local});
    EXPECT_TRUE(q.closingFlag());

    for (auto& [state, name] : allStates) {
        SCOPED_TRACE(name);
        auto t = machineIn(state);
        // The end of the connection must be accepted in every state, including idle and closed,
        // and must always leave the channel closed.
        t.receiveTCPEOF();
        EXPECT_TRUE(t.isClosed());
        // The peer's number arrives with its own open or with its confirmation of ours, so it is
        // unknown only in these two states.
        bool knewPeer = state != S::idle && state != S::requestedLocally;
        // Where the number was never learned, a channel ended this way reports 0 and not an empty
        // value. The check after the loop shows the contrast: while our request is still pending,
        // the value is empty.
        EXPECT_EQ(t.remoteChannelID(), std::optional<std::uint32_t>(knewPeer ? peer : 0));
        EXPECT_EQ(t.localChannelID(), local);
    }
    EXPECT_EQ(machineIn(S::requestedLocally).remoteChannelID(), std::nullopt);
}
