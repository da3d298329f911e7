// The user-authentication state machine on its own, in both roles: every inbound message in every
// state (taken, ignored, or refused with its violation text, the state kept), every outbound check
// (a write out of order ends the connection with an error, never the process), and keyboard-
// interactive answers that come after the server has ended the request.
#include "Support/EngineTestSupport.h"
#include "Support/ToyKeyType.h"

#include "RendoSSH/RendoSSHError.h"
#include "RendoSSH/UserAuthentication/AuthenticationAbandoned.h"
#include "RendoSSH/UserAuthentication/AuthenticationAttemptsExceeded.h"
#include "RendoSSH/UserAuthentication/SimplePasswordDelegate.h"
#include "RendoSSH/UserAuthentication/UserAuthSignablePayload.h"
#include "RendoSSH/UserAuthentication/UserAuthenticationStateMachine.h"
#include "Runtime/EventLoopGroup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

using namespace rendossh;
using namespace rendossh::test;
using M = SSHMessage;
using S = UserAuthenticationStateMachine::StateKind;
using Offer = RendoSSHUserAuthenticationOffer;

namespace {

// Labels the state in the SCOPED_TRACE of each table check. The switch has no default, so a
// compiler that warns about unhandled enumerators points here when a state is added; the return
// after the switch covers a value outside the enumeration.
const char* name(S s)
{
    switch (s) {
    case S::idle:
        return "idle";
    case S::awaitingServiceAcceptance:
        return "awaitingServiceAcceptance";
    case S::awaitingNextRequest:
        return "awaitingNextRequest";
    case S::awaitingResponses:
        return "awaitingResponses";
    case S::authenticationSucceeded:
        return "authenticationSucceeded";
    }
    return "?";
}

// The messages that the two expectation tables cover. PK_OK is not among them: it needs an
// outstanding key query to mean anything and has its own test further down. A new entry also
// belongs in name, deliver, allMessages and both tables.
enum class Inbound { serviceRequest, serviceAccept, request, success, failure, infoRequest, banner };

const char* name(Inbound i)
{
    switch (i) {
    case Inbound::serviceRequest:
        return "SERVICE_REQUEST";
    case Inbound::serviceAccept:
        return "SERVICE_ACCEPT";
    case Inbound::request:
        return "USERAUTH_REQUEST";
    case Inbound::success:
        return "USERAUTH_SUCCESS";
    case Inbound::failure:
        return "USERAUTH_FAILURE";
    case Inbound::infoRequest:
        return "USERAUTH_INFO_REQUEST";
    case Inbound::banner:
        return "USERAUTH_BANNER";
    }
    return "?";
}

// What a state makes of a message: an answer (now or as a future) and the state after it, nothing
// at all, or a violation whose text starts as given (the state kept).
struct Outcome {
    // The first two differ in what deliver returns, true for answers and false for ignores, and
    // both have their end state compared. A refusal is recognised by the RendoSSHError it throws.
    enum { answers, ignores, refuses } what;
    // Compared only when the message is taken. A refusal is held against the state the machine
    // started in, so this field plays no part there.
    S after;
    std::string violation;
};
Outcome answers(S after)
{
    return {Outcome::answers, after, ""};
}
Outcome ignores(S after)
{
    return {Outcome::ignores, after, ""};
}
Outcome refuses(std::string text)
{
    // The idle state here only fills the field and is not an expectation.
    return {Outcome::refuses, S::idle, std::move(text)};
}

// Googletest builds a new fixture for each test, so scripted offers, changed configuration and
// collected promises do not leak from one test into another. Within a test the cases do share
// them, which is why the loops below clear whatever they are about to count. The members are
// initialised in the order they stand in, so the group has to precede the loop reference and the
// delegates the configurations built from them.
struct Machines : ::testing::Test {
    runtime::EventLoopGroup group{1};
    runtime::EventLoop& loop = group.next();
    std::shared_ptr<ScriptedClientDelegate> clientAuth = std::make_shared<ScriptedClientDelegate>();
    std::shared_ptr<ScriptedServerDelegate> serverAuth = std::make_shared<ScriptedServerDelegate>();
    // The configuration shares ownership of clientAuth, so a test that fills clientAuth later
    // still scripts the delegate that its machines ask.
    SSHClientConfiguration clientConfig{clientAuth, std::make_shared<AcceptingHostKeyDelegate>()};
    SSHServerConfiguration serverConfig{{makeKey(HostKeyKind::ed25519)}, serverAuth};
    // Both sides of a signature check have to use these same bytes: signedRequest signs over them,
    // and the key unlocking test rebuilds the signed payload from them. A different value on one
    // side would make a good signature fail.
    ByteBuffer sessionID{std::vector<std::uint8_t>(32, 7)};
    // Answer promises handed to the keyboard-interactive handler, in order.
    std::vector<runtime::Promise<std::vector<SecretString>>> asked;

    // The plain request used wherever the method does not matter. Its password is also the one the
    // scripted client offers carry.
    M passwordRequest() const
    {
        return M(M::UserAuthRequestMessage{"alice", "ssh-connection",
                                           M::UserAuthRequestMessage::Password{"correct horse"}});
    }
    M keyboardInteractiveRequest()
    {
        // The handler answers nothing itself and only parks the promise in asked. That leaves the
        // test free to decide when the user replies, including after the server has already ended
        // the request. The handler points at the fixture, so a machine holding this request must
        // not outlive it.
        return M(M::UserAuthRequestMessage{
            "alice", "ssh-connection",
            M::UserAuthRequestMessage::KeyboardInteractive{std::make_shared<KeyboardInteractiveMethod>(
                [this](const RendoSSHKeyboardInteractiveChallenge&,
                       runtime::Promise<std::vector<SecretString>> answer) { asked.push_back(answer); })}});
    }

    // A client machine walked into the state, its outstanding request keyboard-interactive or not.
    UserAuthenticationStateMachine client(S state, bool keyboardInteractive = false)
    {
        // The state is reached by the real calls in protocol order, returning as soon as it is
        // current, so a machine under test carries everything that a real login would have left in
        // it. Asking for authenticationSucceeded runs all of them.
        UserAuthenticationStateMachine m(SSHConnectionRole(clientConfig), loop, sessionID);
        if (state == S::idle)
            return m;
        m.sendServiceRequest({"ssh-userauth"});
        if (state == S::awaitingServiceAcceptance)
            return m;
        // Accepting the service makes the client ask its delegate for a first offer. The resulting
        // future is dropped, because the walk sends a request of its own choice instead of the
        // offered one.
        m.receiveServiceAccept({"ssh-userauth"});
        if (state == S::awaitingNextRequest)
            return m;
        auto request = keyboardInteractive ? keyboardInteractiveRequest() : passwordRequest();
        // What is sent here decides how a later INFO_REQUEST is treated: with a password request
        // outstanding it is a violation, with a keyboard-interactive one it is put to the handler.
        m.sendUserAuthRequest(*request.as<M::UserAuthRequestMessage>());
        if (state == S::awaitingResponses)
            return m;
        m.receiveUserAuthSuccess();
        return m;
    }

    UserAuthenticationStateMachine server(S state)
    {
        // The server passes through the same state names as the client, but from the other side:
        // awaitingServiceAcceptance means that the request was taken and the accept is not yet
        // written, and awaitingResponses that a user-auth request still lacks its written answer.
        UserAuthenticationStateMachine m(SSHConnectionRole(serverConfig), loop, sessionID);
        if (state == S::idle)
            return m;
        m.receiveServiceRequest({"ssh-userauth"});
        if (state == S::awaitingServiceAcceptance)
            return m;
        m.sendServiceAccept({"ssh-userauth"});
        if (state == S::awaitingNextRequest)
            return m;
        // The temporary message lives until the end of this full expression, so the pointer taken
        // from it is valid for the call. The answer future is dropped: it is the write below that
        // moves the machine on, whatever the delegate would have decided.
        m.receiveUserAuthRequest(*passwordRequest().as<M::UserAuthRequestMessage>());
        if (state == S::awaitingResponses)
            return m;
        m.sendUserAuthSuccess();
        return m;
    }

    // Hands the message to the machine; true when it answered (at once or with a future).
    bool deliver(UserAuthenticationStateMachine& m, Inbound message)
    {
        // Only the presence of an answer is looked at; a returned future is not waited for.
        // Success and banner have handlers that return nothing, so they count as unanswered even
        // where they change the state, and a violation leaves through the exception.
        switch (message) {
        case Inbound::serviceRequest:
            return m.receiveServiceRequest({"ssh-userauth"}).has_value();
        case Inbound::serviceAccept:
            return m.receiveServiceAccept({"ssh-userauth"}).has_value();
        case Inbound::request:
            return m.receiveUserAuthRequest(*passwordRequest().as<M::UserAuthRequestMessage>()).has_value();
        case Inbound::success:
            m.receiveUserAuthSuccess();
            return false;
        case Inbound::failure:
            return m.receiveUserAuthFailure({{"password"}, false}).has_value();
        case Inbound::infoRequest:
            return m.receiveUserAuthInfoRequest({"", "", "", {{"Code: ", false}}}).has_value();
        case Inbound::banner:
            m.receiveUserAuthBanner({"welcome", ""});
            return false;
        }
        return false;
    }

    // Runs one cell of a table. The machine comes by value because the message may move it, so
    // each cell needs its own. For example, a USERAUTH_FAILURE given to a client in
    // awaitingResponses must answer and leave awaitingNextRequest, while the same message in idle
    // must throw and leave idle.
    void check(UserAuthenticationStateMachine m, S state, Inbound message, const Outcome& expected)
    {
        SCOPED_TRACE(std::string(name(message)) + " in " + name(state));
        try {
            const bool answered = deliver(m, message);
            if (expected.what == Outcome::refuses) {
                // Returning here keeps the comparisons below from running against an outcome that
                // has no meaningful end state.
                ADD_FAILURE() << "taken, expected: " << expected.violation;
                return;
            }
            EXPECT_EQ(answered, expected.what == Outcome::answers);
            EXPECT_EQ(m.state(), expected.after);
        } catch (const RendoSSHError& e) {
            // A violation where the table expects the message to be taken fails here with the
            // error's own text, and the assertion leaves the function before the text comparison.
            // Exceptions of other types are not caught and fail the test by themselves.
            ASSERT_EQ(expected.what, Outcome::refuses) << e.what();
            EXPECT_EQ(e.type(), RendoSSHError::ErrorType::protocolViolation);
            // Searching backwards from position 0 can match only at the very start, so this is a
            // prefix test: 0 when the diagnostics begin with the text, npos otherwise. Expected
            // texts that end in a colon and a space therefore leave open what the machine appends.
            EXPECT_EQ(e.diagnostics().value_or("").rfind(
                          "Protocol userauth violated due to " + expected.violation, 0),
                      0u)
                << e.diagnostics().value_or("");
            // A refused message must not have moved the machine, not even halfway.
            EXPECT_EQ(m.state(), state);
        }
    }
};

// Listed in the order in which a login passes through them. The tests loop over this array and the
// next, so a state or message missing here would go untested without any failure to show it.
const S allStates[] = {S::idle, S::awaitingServiceAcceptance, S::awaitingNextRequest, S::awaitingResponses,
                       S::authenticationSucceeded};
const Inbound allMessages[] = {Inbound::serviceRequest, Inbound::serviceAccept, Inbound::request,
                               Inbound::success,        Inbound::failure,       Inbound::infoRequest,
                               Inbound::banner};

// The flag says whether the outstanding request is keyboard-interactive, and it matters for
// INFO_REQUEST alone. The other rows must come out the same for both values, which the test checks
// by running the whole table twice.
Outcome clientExpects(S s, Inbound message, bool keyboardInteractive)
{
    switch (message) {
    case Inbound::serviceRequest:
        return refuses("server sent service request: ");
    case Inbound::serviceAccept:
        if (s == S::awaitingServiceAcceptance)
            return answers(S::awaitingNextRequest);
        // Once the login has succeeded, a late service accept, success, failure or info request is
        // dropped without an error; a service request, a user-auth request and a banner remain
        // violations.
        if (s == S::authenticationSucceeded)
            return ignores(s);
        return refuses("unsolicited service accept message: ");
    case Inbound::request:
        return refuses("server sent user auth request");
    case Inbound::success:
        // Ignoring means that there is nothing to send back, not that nothing happens: in
        // awaitingResponses this message completes the login. A second success then changes
        // nothing.
        if (s == S::awaitingResponses || s == S::authenticationSucceeded)
            return ignores(S::authenticationSucceeded);
        return refuses("unsolicited auth success message");
    case Inbound::failure:
        if (s == S::idle || s == S::awaitingServiceAcceptance)
            return refuses("server sent user auth failure unprompted");
        if (s == S::awaitingNextRequest)
            return refuses("unsolicited auth failure message");
        // The failure ends the outstanding request, and the answer is a future for the next one,
        // so the machine is back where a request may be sent.
        if (s == S::awaitingResponses)
            return answers(S::awaitingNextRequest);
        return ignores(s);
    case Inbound::infoRequest:
        if (s == S::authenticationSucceeded)
            return ignores(s);
        if (s != S::awaitingResponses)
            return refuses("unsolicited keyboard-interactive info request");
        if (!keyboardInteractive)
            return refuses("keyboard-interactive info request without a pending request");
        // The state stays because the request is still out: the server may put a further question
        // or end the request with success or failure.
        return answers(s);
    case Inbound::banner:
        // A banner is taken from the moment the service request is sent until the login succeeds,
        // so a client still waiting for the service accept takes it too.
        if (s == S::idle || s == S::authenticationSucceeded)
            return refuses("server sent user auth banner at the wrong time");
        return ignores(s);
    }
    return refuses("?");
}

// The state after an answered message is the one before the answer has been written. A service
// request in idle thus leads to awaitingServiceAcceptance, and only sendServiceAccept takes the
// server on from there.
Outcome serverExpects(S s, Inbound message)
{
    switch (message) {
    case Inbound::serviceRequest:
        if (s == S::idle)
            return answers(S::awaitingServiceAcceptance);
        if (s == S::authenticationSucceeded)
            return ignores(s);
        // Asked again while signing in (paramiko asks before every method): accepted again, as by
        // sshd.
        if (s == S::awaitingNextRequest || s == S::awaitingResponses)
            return answers(s);
        // Only awaitingServiceAcceptance gets this far: a second service request before the first
        // has its accept written is a violation, whereas one after that accept is answered.
        return refuses("unexpected state for service request: ");
    case Inbound::serviceAccept:
        return refuses("client sent service accept: ");
    case Inbound::request:
        if (s == S::idle || s == S::awaitingServiceAcceptance)
            return refuses("user auth request before service accepted");
        if (s == S::authenticationSucceeded)
            return ignores(s);
        // This covers awaitingResponses as well as awaitingNextRequest: a client may send its next
        // request without waiting for the answer to the last, and the server takes it while
        // staying in awaitingResponses.
        return answers(S::awaitingResponses);
    case Inbound::success:
        return refuses("client sent user auth success");
    case Inbound::failure:
        return refuses("client sent user auth failure");
    case Inbound::infoRequest:
        return refuses("client sent keyboard-interactive info request");
    case Inbound::banner:
        return refuses("client sent user auth banner");
    }
    return refuses("?");
}

} // namespace

TEST_F(Machines, EveryInboundMessageInEveryStateOfTheClient)
{
    // Enough offers for the whole table. Walking past the service accept asks the delegate once,
    // which makes 3 states by 7 messages by 2 kinds, or 42. The accept and the failure delivered
    // in the table itself add 2 for each kind, so 46 asks come out of 64 offers.
    clientAuth->offers.assign(64, Offer("alice", "", Offer::Password{"correct horse"}));
    // Two request kinds by 5 states by 7 messages make 70 checks, each on a newly walked machine,
    // so that no cell sees what another has done.
    for (bool keyboardInteractive : {false, true})
        for (S s : allStates)
            for (Inbound message : allMessages)
                check(client(s, keyboardInteractive), s, message,
                      clientExpects(s, message, keyboardInteractive));
}

TEST_F(Machines, EveryInboundMessageInEveryStateOfTheServer)
{
    // The server table needs no second pass, since the keyboard-interactive flag concerns only the
    // client's outstanding request. That leaves 35 checks.
    for (S s : allStates)
        for (Inbound message : allMessages)
            check(server(s), s, message, serverExpects(s, message));
}

// A request for a method the server does not serve ("hostbased", a password change, any other
// name) is answered with USERAUTH_FAILURE naming what it serves, as OpenSSH's sshd answers it; the
// delegate never sees it, and the next request is taken as usual.
TEST_F(Machines, AMethodTheServerDoesNotServeIsRefusedAndTheLoginGoesOn)
{
    using R = M::UserAuthRequestMessage;
    for (const std::string name : {"hostbased", "gssapi-with-mic", "password change"}) {
        SCOPED_TRACE(name);
        auto m = server(S::awaitingNextRequest);
        // Taken before the request, so that the comparison below shows that this one did not reach
        // the delegate, whatever an earlier round left in the list. The name hides the fixture's
        // promise list inside this loop.
        const auto asked = serverAuth->requests.size();
        auto answer = m.receiveUserAuthRequest(R{"alice", "ssh-connection", R::Unsupported{name}});
        ASSERT_TRUE(answer);
        // Waiting gives the response itself. The refusal travels as an ordinary value in the
        // future and not as an exception, because the connection is meant to go on.
        const auto response = answer->wait();
        const auto* failure = std::get_if<M::UserAuthFailureMessage>(&response.value);
        ASSERT_TRUE(failure);
        EXPECT_FALSE(failure->partialSuccess);
        EXPECT_FALSE(failure->authentications.empty());
        EXPECT_EQ(serverAuth->requests.size(), asked);
        // Taking the request put the server into awaitingResponses. Writing the failure brings it
        // back to awaitingNextRequest, and the password request below then proves that the login
        // can continue.
        m.sendUserAuthFailure(*failure);
        EXPECT_EQ(m.state(), S::awaitingNextRequest);
        EXPECT_TRUE(m.receiveUserAuthRequest(*passwordRequest().as<R>()));
    }
}

TEST_F(Machines, AWriteOutOfOrderIsAnErrorNotAnAbort)
{
    // Each write, in each state of each role: allowed ones move on, the others throw.
    enum class Write { serviceRequest, serviceAccept, request, failure, pkOK, success, banner, infoResponse };
    // One write in one role. An empty list means that the write must throw in all five states,
    // which holds for the writes that belong to the other role.
    struct Row {
        bool isClient;
        Write write;
        std::vector<S> allowedIn;
    };
    const std::vector<Row> rows{
        {true, Write::serviceRequest, {S::idle}},
        {true, Write::request, {S::awaitingNextRequest}},
        {true, Write::infoResponse, {}}, // only while a keyboard-interactive request is out (below)
        {true, Write::serviceAccept, {}},
        {true, Write::failure, {}},
        {true, Write::pkOK, {}},
        {true, Write::success, {}},
        {true, Write::banner, {}},
        {false,
         Write::serviceAccept,
         {S::awaitingServiceAcceptance, S::awaitingNextRequest, S::awaitingResponses}},
        {false, Write::failure, {S::awaitingResponses}},
        {false, Write::pkOK, {S::awaitingResponses}},
        {false, Write::success, {S::awaitingResponses}},
        {false, Write::banner, {S::awaitingServiceAcceptance, S::awaitingNextRequest, S::awaitingResponses}},
        {false, Write::serviceRequest, {}},
        {false, Write::request, {}},
        {false, Write::infoResponse, {}},
    };
    // The eight client rows walk past the service accept in three states each, so the delegate is
    // asked 24 times here and once more for the machine after the loop.
    clientAuth->offers.assign(64, Offer("alice", "", Offer::Password{"correct horse"}));
    auto key = makeKey(HostKeyKind::ed25519).publicKey();
    for (const auto& row : rows) {
        for (S s : allStates) {
            // The write appears as its enumerator's number, counted from 0: a failure marked
            // "client 2 in idle" concerns the request row.
            SCOPED_TRACE(std::string(row.isClient ? "client " : "server ") + std::to_string(int(row.write)) +
                         " in " + name(s));
            // A new machine for each of the 80 pairs of row and state, because an allowed write
            // moves the machine and would falsify the next pair.
            auto m = row.isClient ? client(s) : server(s);
            // Bound to this round's machine by reference, so the call is made only inside the
            // expectation that watches for the exception. The branches must agree on one return
            // type, as the lambda's is deduced from them.
            auto write = [&] {
                switch (row.write) {
                case Write::serviceRequest:
                    return m.sendServiceRequest({"ssh-userauth"});
                case Write::serviceAccept:
                    return m.sendServiceAccept({"ssh-userauth"});
                case Write::request:
                    return m.sendUserAuthRequest(*passwordRequest().as<M::UserAuthRequestMessage>());
                case Write::failure:
                    return m.sendUserAuthFailure({{"password"}, false});
                case Write::pkOK:
                    return m.sendUserAuthPKOK({key});
                case Write::success:
                    return m.sendUserAuthSuccess();
                case Write::banner:
                    return m.sendUserAuthBanner({"welcome", ""});
                case Write::infoResponse:
                    return m.sendUserAuthInfoResponse({{"4711"}});
                }
            };
            // A write out of order is a mistake on this side and surfaces as std::logic_error, in
            // contrast to a message out of order from the peer, which is a RendoSSHError with a
            // protocol violation. Of the 80 pairs 11 are allowed, 2 for the client and 9 for the
            // server.
            const bool allowed =
                std::find(row.allowedIn.begin(), row.allowedIn.end(), s) != row.allowedIn.end();
            if (allowed)
                EXPECT_NO_THROW(write());
            else
                EXPECT_THROW(write(), std::logic_error);
        }
    }
    // The answer's write while its keyboard-interactive request is out.
    auto m = client(S::awaitingResponses, true);
    // In the table this write is refused in awaitingResponses because a password request is out
    // there. Here the outstanding request is keyboard-interactive, and that alone permits the
    // write: no question has been received first.
    EXPECT_NO_THROW(m.sendUserAuthInfoResponse({{"4711"}}));
}

TEST_F(Machines, AnAnswerAfterTheServerEndedTheRequestIsDropped)
{
    // INFO_REQUEST, then the end of the request before the user has answered: the answer (or the
    // empty one of a cancelled question) resolves to nothing, and writing one would be an error.
    // A second question while the request is still out is answered as usual.
    struct Case {
        // The first two flags say what happens to the question, the last whether an answer may
        // still be written. It depends only on the ending: once the server has ended the request,
        // neither a reply nor a cancel may produce a message.
        const char* name;
        std::optional<Inbound> ending; // none: the request is still out
        bool cancelled;
        bool answerWritten;
    };
    const Case cases[] = {
        {"failure, then the answer", Inbound::failure, false, false},
        {"failure, then a cancel", Inbound::failure, true, false},
        {"success, then the answer", Inbound::success, false, false},
        {"success, then a cancel", Inbound::success, true, false},
        {"still out, answered", std::nullopt, false, true},
        {"still out, cancelled", std::nullopt, true, true},
    };
    clientAuth->offers.assign(8, Offer("alice", "", Offer::Password{"correct horse"}));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Emptied for each case so that index 0 is this case's own question.
        asked.clear();
        auto m = client(S::awaitingResponses, true);
        // Two prompts against a single reply later on, so that the test also shows how answers are
        // brought to the number of prompts.
        auto first = m.receiveUserAuthInfoRequest({"", "", "", {{"Code: ", false}, {"PIN: ", false}}});
        ASSERT_TRUE(first);
        ASSERT_EQ(asked.size(), 1u);
        // A failure has to yield the next request even though the handler still holds an open
        // question; a success has nothing to yield and only ends the login.
        if (c.ending == Inbound::failure)
            EXPECT_TRUE(m.receiveUserAuthFailure({{"password"}, false}));
        else if (c.ending == Inbound::success)
            m.receiveUserAuthSuccess();
        // A plain error stands for an ordinary cancel and is turned into empty answers. Only
        // AuthenticationAbandoned gives up the login, which the next test covers.
        if (c.cancelled)
            asked[0].fail(std::runtime_error("dismissed"));
        else
            asked[0].succeed(std::vector<SecretString>{"4711"});
        // The future resolves in all six cases. An empty optional is how it says that there is
        // nothing to write, so a caller has to test it before sending.
        auto response = first->wait();
        EXPECT_EQ(response.has_value(), c.answerWritten);
        if (response) {
            // Fitted to the two prompts; a cancel answers each with "".
            ASSERT_EQ(response->responses.size(), 2u);
            // The one reply goes to the first prompt and the second is filled with an empty text,
            // giving "4711" and "". After a cancel both are empty. The count must match the
            // prompts, since RFC 4256 has the server treat a wrong number of responses as a
            // failure.
            EXPECT_EQ(response->responses[0], c.cancelled ? "" : "4711");
            EXPECT_EQ(response->responses[1], "");
            EXPECT_NO_THROW(m.sendUserAuthInfoResponse(*response));
        } else {
            // Even with a well-formed response the write throws, because the failure or success
            // has already taken the machine out of the request.
            EXPECT_THROW(m.sendUserAuthInfoResponse({{"4711", ""}}), std::logic_error);
        }
    }

    // A new keyboard-interactive request after a failure: its own question is answered.
    auto m = client(S::awaitingResponses, true);
    // The walk sends the keyboard-interactive request but receives no question, so index 0 will be
    // the withdrawn question and index 1 the current one.
    asked.clear();
    auto withdrawn = m.receiveUserAuthInfoRequest({"", "", "", {{"Code: ", false}}});
    m.receiveUserAuthFailure({{"keyboard-interactive"}, false});
    m.sendUserAuthRequest(*keyboardInteractiveRequest().as<M::UserAuthRequestMessage>());
    auto current = m.receiveUserAuthInfoRequest({"", "", "", {{"Code: ", false}}});
    ASSERT_EQ(asked.size(), 2u);
    // The current question is answered first and the withdrawn one after it, while a request is
    // again outstanding. This catches a machine that only asks whether some keyboard-interactive
    // request is out: it would let the stale reply through as an answer to the new one.
    asked[1].succeed(std::vector<SecretString>{"again"});
    asked[0].succeed(std::vector<SecretString>{"stale"});
    // The promise did succeed, yet the future is empty: a reply belongs to the request whose
    // question it answers and does not carry over to the next.
    EXPECT_FALSE(withdrawn->wait());
    ASSERT_TRUE(current->wait());
    EXPECT_EQ(current->wait()->responses, std::vector<SecretString>{"again"});
}

TEST_F(Machines, AnAnswerThatGivesUpTheLoginEndsItWithItsReason)
{
    // A question the user closes gives up the whole login: the answer future fails with the
    // reason instead of answering empty texts, so nothing is written and the connection ends at
    // once. Any other failure still answers every prompt with "".
    struct Reason : std::runtime_error {
        // A type of its own, so that the catch below can tell that the very error given by the
        // handler came back and not a replacement.
        Reason() : std::runtime_error("the user closed the question") {}
    };
    struct Case {
        const char* name;
        std::exception_ptr failure;
        bool givesUp;
    };
    const Case cases[] = {
        {"abandoned with a reason",
         std::make_exception_ptr(AuthenticationAbandoned(std::make_exception_ptr(Reason()),
                                                         AuthenticationAbandoned::Why::cancelledByUser)),
         true},
        {"another failure", std::make_exception_ptr(std::runtime_error("dismissed")), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        asked.clear();
        auto m = client(S::awaitingResponses, true);
        auto answer = m.receiveUserAuthInfoRequest({"", "", "", {{"Code: ", false}}});
        ASSERT_TRUE(answer);
        ASSERT_EQ(asked.size(), 1u);
        // Both cases fail the same promise; only the type of the exception decides between ending
        // the login and answering with empty texts.
        asked[0].fail(c.failure);
        if (c.givesUp) {
            // The giving up travels whole, so that the connection can tell the server why.
            try {
                answer->wait();
                ADD_FAILURE() << "the login goes on";
            } catch (const AuthenticationAbandoned& abandoned) {
                EXPECT_EQ(abandoned.why(), AuthenticationAbandoned::Why::cancelledByUser);
                // The reason is kept as an exception pointer, so rethrowing it is the way to see
                // its type.
                EXPECT_THROW(std::rethrow_exception(abandoned.reason()), Reason);
            }
        } else {
            auto response = answer->wait();
            ASSERT_TRUE(response);
            EXPECT_EQ(response->responses, std::vector<SecretString>{""});
        }
        // The machine is left as it was in both cases. Giving up is reported through the future
        // alone, and ending the connection is up to whoever waits on it.
        EXPECT_EQ(m.state(), S::awaitingResponses);
    }
}

namespace {

// Fails every offer promise with the given error.
class GivingUpDelegate : public RendoSSHClientUserAuthenticationDelegate {
public:
    explicit GivingUpDelegate(std::exception_ptr failure) : failure_(std::move(failure)) {}
    void
    nextAuthenticationType(RendoSSHAvailableUserAuthenticationMethods,
                           runtime::Promise<std::optional<RendoSSHUserAuthenticationOffer>> promise) override
    {
        // The same stored exception is used however often an offer is asked for, so the delegate
        // gives the same reason each time.
        promise.fail(failure_);
    }

private:
    std::exception_ptr failure_;
};

} // namespace

TEST_F(Machines, ADelegateThatFailsGivesUpTheLoginWithAReasonForTheServer)
{
    // The connection tells the server why from the giving up: the delegate's own reason, or the
    // application's decision when it names none. Its error stays what the caller is told.
    struct Reason : std::runtime_error {
        Reason() : std::runtime_error("nothing left") {}
    };
    using Why = AuthenticationAbandoned::Why;
    struct Case {
        const char* name;
        std::exception_ptr failure;
        // What the machine must report. For the plain error it supplies byApplication itself; for
        // the other two the delegate has already chosen, and the choice must come through
        // unchanged.
        Why why;
    };
    const Case cases[] = {
        {"a plain error", std::make_exception_ptr(Reason()), Why::byApplication},
        {"no methods left",
         std::make_exception_ptr(
             AuthenticationAbandoned(std::make_exception_ptr(Reason()), Why::noMoreAuthMethodsAvailable)),
         Why::noMoreAuthMethodsAvailable},
        {"cancelled by the user",
         std::make_exception_ptr(
             AuthenticationAbandoned(std::make_exception_ptr(Reason()), Why::cancelledByUser)),
         Why::cancelledByUser},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SSHClientConfiguration config{std::make_shared<GivingUpDelegate>(c.failure),
                                      std::make_shared<AcceptingHostKeyDelegate>()};
        UserAuthenticationStateMachine m(SSHConnectionRole(config), loop, sessionID);
        m.sendServiceRequest({"ssh-userauth"});
        auto request = m.receiveServiceAccept({"ssh-userauth"});
        // The call itself returns normally with a future. The delegate's failure shows up only on
        // waiting, so a caller must not take a present future for a coming offer.
        ASSERT_TRUE(request);
        try {
            request->wait();
            ADD_FAILURE() << "an offer came";
        } catch (const AuthenticationAbandoned& abandoned) {
            EXPECT_EQ(abandoned.why(), c.why);
            // Holds for all three cases: a plain error is wrapped once, and one that is already an
            // AuthenticationAbandoned is not wrapped again, or the reason here would be another
            // AuthenticationAbandoned.
            EXPECT_THROW(std::rethrow_exception(abandoned.reason()), Reason);
        }
    }
}

// A signed public-key request for the key's own user, signed under `name` (valid unless `forged`).
M signedRequest(const RendoSSHPrivateKey& key, const std::string& name, const ByteBuffer& sessionID,
                bool forged = false)
{
    using K = M::UserAuthRequestMessage::PublicKeyAuthType;
    // A forged one covers another user's request.
    UserAuthSignablePayload payload(sessionID, forged ? "mallory" : "alice", "ssh-connection",
                                    key.publicKey(), name);
    // The forged variant is a genuine signature by the right key, only over a payload with a
    // different user name. It can therefore be told apart only by verifying it against the payload
    // for the user in the request.
    auto signature = key.sign(payload.bytes.readableBytesView(), name);
    K::Known known{key.publicKey(), signature};
    // The algorithm is filled in only when it differs from the key's own name, so a request under
    // that name leaves the field unset, as the PK_OK expected for it does.
    if (name != key.publicKey().keyPrefix())
        known.algorithm = name;
    return M(M::UserAuthRequestMessage{"alice", "ssh-connection", K{known}});
}

// The same request without a signature, which makes it a question whether the key would do. No
// session ID is needed because nothing is signed.
M query(const RendoSSHPrivateKey& key, const std::string& name)
{
    using K = M::UserAuthRequestMessage::PublicKeyAuthType;
    K::Known known{key.publicKey(), std::nullopt};
    if (name != key.publicKey().keyPrefix())
        known.algorithm = name;
    return M(M::UserAuthRequestMessage{"alice", "ssh-connection", K{known}});
}

// The server asks its delegate whether a key could do before it checks a signature or answers a
// query: a key nobody takes costs no verification. A query is answered PK_OK under the name it
// asked for; a name the server does not take is refused without asking anyone.
TEST_F(Machines, AServerAsksItsDelegateAboutAKeyBeforeItChecksASignature)
{
    const std::string newer(toyNew), older(toyOld);
    auto key = toyKey({newer, older});
    using R = RendoSSHUserAuthenticationResponseMessage;
    // The three counts follow the order of the work: the delegate is asked about the key, the
    // signature is verified, the delegate judges the request. Each step depends on the one before.
    // A forged signature under a listed key gives 1, 1, 0; a signed request with an unlisted key
    // stops at 1, 0, 0.
    struct Case {
        const char* name;
        bool listed;
        // The signature names the server is configured to take; without a value the setting is
        // left unset. In the last case the key is listed but its name is not, so all three counts
        // stay at 0.
        std::optional<std::vector<std::string>> accepted;
        std::function<M(const RendoSSHPrivateKey&, const ByteBuffer&)> request;
        std::optional<R> answer; // none: a refusal
        int asked;
        int verified;
        int judged;
    };
    const std::vector<Case> cases{
        {"signed, listed key", true, std::nullopt,
         [&](auto& k, auto& id) { return signedRequest(k, newer, id); }, R{R::Success{}}, 1, 1, 1},
        {"signed, key nobody listed", false, std::nullopt,
         [&](auto& k, auto& id) { return signedRequest(k, newer, id); }, std::nullopt, 1, 0, 0},
        {"forged signature, listed key", true, std::nullopt,
         [&](auto& k, auto& id) { return signedRequest(k, newer, id, true); }, std::nullopt, 1, 1, 0},
        {"query, listed key", true, std::nullopt, [&](auto& k, auto&) { return query(k, newer); },
         R{M::UserAuthPKOKMessage{key.publicKey(), newer}}, 1, 0, 0},
        {"query under the key's own name", true, std::nullopt,
         [&](auto& k, auto&) { return query(k, older); }, R{M::UserAuthPKOKMessage{key.publicKey()}}, 1, 0,
         0},
        {"query, key nobody listed", false, std::nullopt, [&](auto& k, auto&) { return query(k, newer); },
         std::nullopt, 1, 0, 0},
        {"a name the server does not take", true, std::vector<std::string>{newer},
         [&](auto& k, auto& id) { return signedRequest(k, older, id); }, std::nullopt, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        serverAuth->keys =
            c.listed ? std::vector<RendoSSHPublicKey>{key.publicKey()} : std::vector<RendoSSHPublicKey>{};
        serverAuth->keysAsked.clear();
        serverAuth->requests.clear();
        // Set before the machine is created below, which is when the configuration is handed over.
        serverConfig.userAuthPublicKeyAlgorithms = c.accepted;
        auto m = server(S::awaitingNextRequest);
        // The counter belongs to the key type and not to this test, so only the difference over
        // one request says anything.
        const int before = ToyPublicKey::verifications.load();
        auto answer = m.receiveUserAuthRequest(*c.request(key, sessionID).as<M::UserAuthRequestMessage>());
        ASSERT_TRUE(answer);
        const auto got = answer->wait();
        // No expected value means a refusal. A PK_OK is compared whole, key and algorithm name,
        // since it must repeat what the query asked; for a success the kind is enough.
        if (!c.answer)
            EXPECT_TRUE(std::holds_alternative<M::UserAuthFailureMessage>(got.value));
        else if (auto* ok = std::get_if<M::UserAuthPKOKMessage>(&c.answer->value))
            EXPECT_EQ(std::get<M::UserAuthPKOKMessage>(got.value), *ok);
        else
            EXPECT_TRUE(std::holds_alternative<R::Success>(got.value));
        EXPECT_EQ(static_cast<int>(serverAuth->keysAsked.size()), c.asked);
        EXPECT_EQ(ToyPublicKey::verifications.load() - before, c.verified);
        EXPECT_EQ(static_cast<int>(serverAuth->requests.size()), c.judged);
    }
}

// The server counts sign-in attempts as they arrive, pipelined ones too, and the one past its limit
// ends the connection. The first "none" (a client asking for the methods), queries answered PK_OK
// and steps that partly succeeded are no failed attempts.
TEST_F(Machines, AServerCutsOffAClientPastItsAttemptLimit)
{
    auto key = toyKey({std::string(toyOld)});
    serverAuth->keys = {key.publicKey()};
    // With a limit of 3 the third failed attempt is still answered, and the request after it is
    // the one that throws.
    serverConfig.maximumAuthenticationAttempts = 3;
    const auto none =
        M(M::UserAuthRequestMessage{"alice", "ssh-connection", M::UserAuthRequestMessage::None{}});
    const auto wrong =
        M(M::UserAuthRequestMessage{"alice", "ssh-connection", M::UserAuthRequestMessage::Password{"wrong"}});
    // A query for a key that the delegate lists, so it is answered PK_OK.
    const auto accepted = query(key, std::string(toyOld));
    struct Step {
        M request;
        bool answerWritten; // false: left outstanding (the client did not wait)
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        // For the first case this is 3: the fourth request throws before it is counted. With the
        // free "none" it is 4, one free and three wrong, and the second "none" is then the attempt
        // too many. The queries case never throws and reaches all 6.
        std::size_t taken; // steps taken before the one that ends it (all when none does)
    };
    const std::vector<Case> cases{
        {"three wrong, then one more", {{wrong, true}, {wrong, true}, {wrong, true}, {wrong, true}}, 3},
        {"pipelined", {{wrong, false}, {wrong, false}, {wrong, false}, {wrong, false}}, 3},
        {"the first none is free",
         {{none, true}, {wrong, true}, {wrong, true}, {wrong, true}, {none, true}},
         4},
        {"queries answered PK_OK are free",
         {{accepted, true}, {accepted, true}, {accepted, true}, {wrong, true}, {wrong, true}, {wrong, true}},
         6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = server(S::awaitingNextRequest);
        std::size_t taken = 0;
        // The exception comes out of receiveUserAuthRequest itself and not out of the future, so
        // it ends the loop at once and leaves the count at the steps taken before.
        try {
            for (const auto& step : c.steps) {
                auto answer = m.receiveUserAuthRequest(*step.request.as<M::UserAuthRequestMessage>());
                ASSERT_TRUE(answer);
                ++taken;
                // The answer stays unwritten, so the next request meets a machine in
                // awaitingResponses. The limit has to hold there too, or a client could avoid it
                // by not waiting for its answers.
                if (!step.answerWritten)
                    continue;
                const auto response = answer->wait();
                // These steps lead to a failure or a PK_OK only, since no password here is right
                // and no request is signed; a success would make the std::get below throw.
                if (auto* failure = std::get_if<M::UserAuthFailureMessage>(&response.value))
                    m.sendUserAuthFailure(*failure);
                else
                    m.sendUserAuthPKOK(std::get<M::UserAuthPKOKMessage>(response.value));
            }
        } catch (const AuthenticationAttemptsExceeded&) {
        }
        EXPECT_EQ(taken, c.taken);
    }

    // Partial success is progress, not a failure.
    serverAuth->partialAfterPassword = RendoSSHAvailableUserAuthenticationMethods::publicKey();
    auto m = server(S::awaitingNextRequest);
    // Five rounds against a limit of 3: were a partial success counted as a failed attempt, the
    // fourth request would already throw.
    for (int i = 0; i < 5; ++i) {
        auto answer = m.receiveUserAuthRequest(*wrong.as<M::UserAuthRequestMessage>());
        ASSERT_TRUE(answer);
        const auto failure = std::get<M::UserAuthFailureMessage>(answer->wait().value);
        EXPECT_TRUE(failure.partialSuccess);
        m.sendUserAuthFailure(failure);
    }
    // The count is back at zero after the rounds, so the steps that partly succeeded use up none
    // of the client's later attempts.
    EXPECT_EQ(m.authenticationAttempts(), 0u);
}

// The built-in password delegate offers its password once; refused, it gives up the login at once
// (the connection ends and its caller learns why) instead of leaving it waiting.
TEST_F(Machines, ThePasswordDelegateGivesUpOnceItsPasswordWasRefused)
{
    SSHClientConfiguration config{std::make_shared<SimplePasswordDelegate>("alice", "wrong"),
                                  std::make_shared<AcceptingHostKeyDelegate>()};
    UserAuthenticationStateMachine m(SSHConnectionRole(config), loop, sessionID);
    m.sendServiceRequest({"ssh-userauth"});
    auto first = m.receiveServiceAccept({"ssh-userauth"});
    ASSERT_TRUE(first);
    auto request = first->wait();
    ASSERT_TRUE(request);
    m.sendUserAuthRequest(*request);
    // The delegate must give up whether or not the server still names "password" among the methods
    // that can continue, since offering the same refused password again would gain nothing.
    for (const auto& methods :
         {std::vector<std::string>{"password", "publickey"}, std::vector<std::string>{"publickey"}}) {
        // Each list starts from a copy of the machine with the request outstanding. On the
        // original, the second failure would be unsolicited and therefore a violation.
        auto m2 = m;
        auto next = m2.receiveUserAuthFailure({methods, false});
        ASSERT_TRUE(next);
        try {
            next->wait();
            ADD_FAILURE() << "the login goes on";
        } catch (const AuthenticationAbandoned& abandoned) {
            EXPECT_EQ(abandoned.why(), AuthenticationAbandoned::Why::noMoreAuthMethodsAvailable);
        }
    }
}

// A client may offer a key by its public half alone and unlock it only once the server says it
// would take it (RFC 4252 section 7), as OpenSSH's client does: PK_OK gets the private key from the
// offer's handler and sends the signed request under the name the query asked with; a handler
// without a key goes on to the delegate's next offer with the methods the server named last; a
// refused query never reaches the handler; a PK_OK for anything but the outstanding query is a
// violation.
TEST_F(Machines, AClientUnlocksAQueriedKeyOnlyOnceTheServerWouldTakeIt)
{
    const std::string newer(toyNew), older(toyOld);
    auto key = toyKey({newer, older});
    auto other = makeKey(HostKeyKind::ed25519);
    const RendoSSHAvailableUserAuthenticationMethods named(
        M::UserAuthFailureMessage{{"publickey", "password"}, false});
    // What comes back for the query. The two variants in the middle differ from the good answer in
    // just one part, the key or the algorithm name, to show that both are compared.
    enum class Server { pkOk, pkOkOtherKey, pkOkOtherName, refuses };
    enum class Handler { givesKey, givesNone, givesUp };
    struct Case {
        const char* name;
        Server server;
        Handler handler;
        // How often the private key may be asked for. It stays 0 unless the server has accepted
        // exactly the query that was sent, so that a user is not asked for a passphrase in vain.
        int unlocks;
        const char* next; // "signed", "password", "abandoned", "violation"
    };
    const Case cases[] = {
        {"taken, unlocked", Server::pkOk, Handler::givesKey, 1, "signed"},
        {"taken, passphrase not given", Server::pkOk, Handler::givesNone, 1, "password"},
        {"taken, sign-in given up", Server::pkOk, Handler::givesUp, 1, "abandoned"},
        {"refused", Server::refuses, Handler::givesKey, 0, "password"},
        {"PK_OK for another key", Server::pkOkOtherKey, Handler::givesKey, 0, "violation"},
        {"PK_OK under another name", Server::pkOkOtherName, Handler::givesKey, 0, "violation"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int unlocks = 0;
        clientAuth->asked.clear();
        clientAuth->offers.clear();
        // The query comes first and the password second, so receiving the password shows that the
        // delegate was asked again.
        clientAuth->offers.push_back(
            Offer("alice", "ssh-connection",
                  Offer::PublicKeyQuery{key.publicKey(),
                                        {newer, older},
                                        [&](runtime::Promise<std::optional<RendoSSHPrivateKey>> promise) {
                                            ++unlocks;
                                            if (c.handler == Handler::givesKey)
                                                promise.succeed(key);
                                            else if (c.handler == Handler::givesNone)
                                                promise.succeed(std::nullopt);
                                            else
                                                promise.fail(AuthenticationAbandoned(
                                                    std::make_exception_ptr(std::runtime_error("dismissed")),
                                                    AuthenticationAbandoned::Why::cancelledByUser));
                                        }}));
        clientAuth->offers.push_back(Offer("alice", "ssh-connection", Offer::Password{"correct horse"}));
        UserAuthenticationStateMachine m(SSHConnectionRole(clientConfig), loop, sessionID);
        // The key can sign under both names, but the server announces only the newer one, so the
        // query has to go out under that name. Set before the service accept, which triggers the
        // first offer.
        m.setServerSignatureAlgorithms(std::vector<std::string>{newer});
        m.sendServiceRequest({"ssh-userauth"});
        auto first = m.receiveServiceAccept({"ssh-userauth"});
        ASSERT_TRUE(first);
        const auto queried = first->wait();
        ASSERT_TRUE(queried);
        const auto& pk = std::get<M::UserAuthRequestMessage::PublicKeyAuthType>(queried->method);
        const auto& known = std::get<M::UserAuthRequestMessage::PublicKeyAuthType::Known>(pk.value);
        // The missing signature is what makes this a query; at this point the handler has not been
        // needed.
        EXPECT_FALSE(known.signature);
        EXPECT_EQ(known.key, key.publicKey());
        EXPECT_EQ(known.algorithmName(), newer);
        m.sendUserAuthRequest(*queried);

        std::optional<UserAuthenticationStateMachine::RequestFuture> next;
        // A PK_OK that does not fit is refused by the call itself, before any future exists. The
        // query stays outstanding, so the state is still awaitingResponses and the handler has not
        // run.
        try {
            switch (c.server) {
            case Server::pkOk:
                next = m.receiveUserAuthPKOK({key.publicKey(), newer});
                break;
            case Server::pkOkOtherKey:
                next = m.receiveUserAuthPKOK({other.publicKey(), newer});
                break;
            case Server::pkOkOtherName:
                next = m.receiveUserAuthPKOK({key.publicKey(), older});
                break;
            case Server::refuses:
                next = m.receiveUserAuthFailure({{"publickey", "password"}, false});
                break;
            }
        } catch (const RendoSSHError& e) {
            EXPECT_STREQ(c.next, "violation") << e.what();
            EXPECT_EQ(m.state(), S::awaitingResponses);
            EXPECT_EQ(unlocks, 0);
            continue;
        }
        ASSERT_STRNE(c.next, "violation");
        ASSERT_TRUE(next);
        // Checked before waiting: the query is over as soon as its answer arrives, and the
        // handler's result is still to come through the future. The connection then sends whatever
        // the future yields as a new request.
        EXPECT_EQ(m.state(), S::awaitingNextRequest);
        if (std::string_view(c.next) == "abandoned") {
            EXPECT_THROW(next->wait(), AuthenticationAbandoned);
            EXPECT_EQ(unlocks, c.unlocks);
            continue;
        }
        const auto request = next->wait();
        EXPECT_EQ(unlocks, c.unlocks);
        ASSERT_TRUE(request);
        if (std::string_view(c.next) == "signed") {
            const auto& signedKey = std::get<M::UserAuthRequestMessage::PublicKeyAuthType::Known>(
                std::get<M::UserAuthRequestMessage::PublicKeyAuthType>(request->method).value);
            ASSERT_TRUE(signedKey.signature);
            EXPECT_EQ(signedKey.algorithmName(), newer);
            // The payload is built again from the session ID, user, service, key and name, so this
            // passes only if the signature covers precisely the request being sent.
            EXPECT_TRUE(signedKey.key.isValidSignature(
                *signedKey.signature,
                UserAuthSignablePayload(sessionID, "alice", "ssh-connection", key.publicKey(), newer)));
            // One ask, for the query itself. The signed request follows from the handler's key
            // without going back to the delegate, and the password offer stays unused.
            EXPECT_EQ(clientAuth->asked.size(), 1u);
        } else {
            EXPECT_TRUE(std::holds_alternative<M::UserAuthRequestMessage::Password>(request->method));
            // The delegate hears the methods the server named last: all of them before any refusal.
            ASSERT_EQ(clientAuth->asked.size(), 2u);
            EXPECT_EQ(clientAuth->asked.back(), c.server == Server::refuses
                                                    ? named
                                                    : RendoSSHAvailableUserAuthenticationMethods::all());
        }
    }

    // Only the outstanding query is answered PK_OK: a password attempt is not.
    auto m = client(S::awaitingResponses);
    // The key would be fine for a query, but the walk left a password request outstanding, so
    // there is nothing that a PK_OK could answer.
    EXPECT_THROW(m.receiveUserAuthPKOK({key.publicKey()}), RendoSSHError);
}
