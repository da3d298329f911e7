/*
 * Tracks one connection's login as a single state shared by its receive and send methods, for
 * either role. On the client, an accepted service or a failure asks the delegate for an offer and
 * yields a future request, which counts as outstanding only once sendUserAuthRequest records it.
 * On the server, an arriving request is counted and answered through a future, and sending a
 * failure or PK_OK lowers the number of replies owed. Peer messages out of order raise protocol
 * violations, while sends out of order raise logic errors. Callbacks on futures work on copies and
 * shared objects, not on the machine itself.
 */
#include "RendoSSH/UserAuthentication/UserAuthenticationStateMachine.h"

#include "RendoSSH/RendoSSHError.h"
#include "RendoSSH/UserAuthentication/AuthenticationAbandoned.h"
#include "RendoSSH/UserAuthentication/AuthenticationAttemptsExceeded.h"
#include "RendoSSH/UserAuthentication/UserAuthRequestBuilder.h"
#include "RendoSSH/UserAuthentication/UserAuthSignablePayload.h"

#include <algorithm>
#include <stdexcept>

namespace rendossh {

namespace {
using AuthState = UserAuthenticationStateMachine::StateKind;

RendoSSHError violation(std::string_view text)
{
    return RendoSSHError::protocolViolation("userauth", text);
}
// Wraps the message in an SSHMessage to get its description, so the error text says what arrived
// as well as what was wrong with it.
template <class M> RendoSSHError violation(std::string_view text, const M& m)
{
    return RendoSSHError::protocolViolation("userauth", std::string(text) + SSHMessage(m).description());
}
// A write this machine did not ask for: a fault of the connection layer, which ends the connection.
[[noreturn]] void invariant(const char* what)
{
    throw std::logic_error(std::string("user authentication: ") + what);
}
// The false is the partial-success flag: a refusal lists the methods that can continue but credits
// the client with no completed step.
SSHMessage::UserAuthFailureMessage refusal(RendoSSHAvailableUserAuthenticationMethods supported)
{
    return SSHMessage::UserAuthFailureMessage{supported.strings(), false};
}
} // namespace

// The loop is kept as a plain pointer and is not owned, so it must outlive this object and the
// futures that capture it.
UserAuthenticationStateMachine::UserAuthenticationStateMachine(SSHConnectionRole role,
                                                               runtime::EventLoop& loop, ByteBuffer sessionID)
    : role_(std::move(role)), loop_(&loop), sessionID_(std::move(sessionID))
{}

std::optional<SSHMessage::ServiceAcceptMessage>
UserAuthenticationStateMachine::receiveServiceRequest(const SSHMessage::ServiceRequestMessage& m)
{
    if (role_.isClient())
        throw violation("server sent service request: ", m);
    switch (state_) {
    case AuthState::idle:
        if (m.service != "ssh-userauth")
            throw violation("unexpected service request: ", m);
        // Only half the step: sendServiceAccept moves on to awaitingNextRequest once the
        // acceptance is written, and a login request arriving before that is a violation.
        state_ = AuthState::awaitingServiceAcceptance;
        return SSHMessage::ServiceAcceptMessage{"ssh-userauth"};
    case AuthState::authenticationSucceeded:
        return std::nullopt;
    case AuthState::awaitingNextRequest:
    case AuthState::awaitingResponses:
        // A client may ask again before each method (paramiko does); sshd accepts it again.
        if (m.service != "ssh-userauth")
            throw violation("unexpected service request: ", m);
        // The state is left alone here, and sendServiceAccept does the same for a repeat, so
        // replies still owed to earlier requests stay counted.
        return SSHMessage::ServiceAcceptMessage{"ssh-userauth"};
    default:
        throw violation("unexpected state for service request: ", m);
    }
}

std::optional<UserAuthenticationStateMachine::RequestFuture>
UserAuthenticationStateMachine::receiveServiceAccept(const SSHMessage::ServiceAcceptMessage& m)
{
    if (role_.isServer())
        throw violation("client sent service accept: ", m);
    switch (state_) {
    case AuthState::awaitingServiceAcceptance:
        if (m.service != "ssh-userauth")
            throw violation("unexpected service accept: ", m);
        // Set before the delegate is asked, because sendUserAuthRequest accepts the resulting
        // request only in this state. The server has named no methods yet, so the delegate is
        // offered all of them.
        state_ = AuthState::awaitingNextRequest;
        return requestNextAuthRequest(RendoSSHAvailableUserAuthenticationMethods::all());
    case AuthState::authenticationSucceeded:
        return std::nullopt;
    default:
        throw violation("unsolicited service accept message: ", m);
    }
}

namespace {
// A delegate that fails gives up the login; unless it says why, it is the application's own decision.
[[noreturn]] void abandon(std::exception_ptr error)
{
    // Rethrowing gives access to the type behind the exception_ptr. An AuthenticationAbandoned
    // passes through unchanged, so its own reason survives; anything else is handed to a new one.
    try {
        std::rethrow_exception(error);
    } catch (const AuthenticationAbandoned&) {
        throw;
    } catch (...) {
        throw AuthenticationAbandoned(error);
    }
}
} // namespace

UserAuthenticationStateMachine::RequestFuture
UserAuthenticationStateMachine::requestNextAuthRequest(RendoSSHAvailableUserAuthenticationMethods methods)
{
    // Remembered for receiveUserAuthPKOK: when no private key turns up there, the delegate is
    // asked again with this same list, as PK_OK names no methods.
    lastMethods_ = methods;
    return nextRequest(role_.client().userAuthDelegate, *loop_, sessionID_, serverSignatureAlgorithms_,
                       methods);
}

UserAuthenticationStateMachine::RequestFuture UserAuthenticationStateMachine::nextRequest(
    std::shared_ptr<RendoSSHClientUserAuthenticationDelegate> delegate, runtime::EventLoop& loop,
    ByteBuffer sessionID, std::optional<std::vector<std::string>> signatureAlgorithms,
    RendoSSHAvailableUserAuthenticationMethods methods)
{
    auto promise = loop.makePromise<std::optional<RendoSSHUserAuthenticationOffer>>();
    delegate->nextAuthenticationType(methods, promise);
    // The recover step comes before map on purpose: only a failure of the delegate becomes
    // AuthenticationAbandoned, while an error from building or signing the request keeps its own
    // type.
    return promise.future()
        .recover([](std::exception_ptr error) -> std::optional<RendoSSHUserAuthenticationOffer> {
            abandon(error);
        })
        .map([sessionID, signatureAlgorithms](const std::optional<RendoSSHUserAuthenticationOffer>& offer)
                 -> std::optional<SSHMessage::UserAuthRequestMessage> {
            // No offer means there is no request to write; the state stays at awaitingNextRequest.
            if (!offer)
                return std::nullopt;
            return makeUserAuthRequest(*offer, sessionID, signatureAlgorithms);
        });
}

void UserAuthenticationStateMachine::receiveUserAuthSuccess()
{
    if (role_.isServer())
        throw violation("client sent user auth success");
    if (state_ == AuthState::awaitingResponses) {
        // endRequest also marks an open keyboard-interactive question as ended, so an answer typed
        // after the login succeeded resolves to nothing.
        state_ = AuthState::authenticationSucceeded;
        endRequest();
        return;
    }
    // A repeated success is ignored, whereas one that arrives with no request outstanding falls
    // through to the violation below.
    if (state_ == AuthState::authenticationSucceeded)
        return;
    throw violation("unsolicited auth success message");
}

std::optional<UserAuthenticationStateMachine::RequestFuture>
UserAuthenticationStateMachine::receiveUserAuthFailure(const SSHMessage::UserAuthFailureMessage& m)
{
    if (role_.isServer())
        throw violation("client sent user auth failure");
    switch (state_) {
    case AuthState::idle:
    case AuthState::awaitingServiceAcceptance:
        throw violation("server sent user auth failure unprompted");
    case AuthState::awaitingNextRequest:
        throw violation("unsolicited auth failure message");
    case AuthState::awaitingResponses:
        // The old request is closed completely before the delegate is asked again, so late answers
        // to it are dropped and the next request finds the state that sendUserAuthRequest demands.
        // The new offer is chosen from the methods this failure message lists.
        state_ = AuthState::awaitingNextRequest;
        count_ = 0;
        endRequest();
        return requestNextAuthRequest(RendoSSHAvailableUserAuthenticationMethods(m));
    case AuthState::authenticationSucceeded:
        return std::nullopt;
    }
    // Each enumerator has returned or thrown above; this covers only a value outside the
    // enumeration.
    return std::nullopt;
}

std::optional<UserAuthenticationStateMachine::RequestFuture>
UserAuthenticationStateMachine::receiveUserAuthPKOK(const SSHMessage::UserAuthPKOKMessage& m)
{
    if (role_.isServer())
        throw violation("client sent user auth pk ok");
    if (state_ == AuthState::authenticationSucceeded)
        return std::nullopt;
    // Only the key just asked about, under the name asked with, can be the one the server takes.
    if (state_ != AuthState::awaitingResponses || !pendingQuery_ || !queriedKey_ ||
        m.key != queriedKey_->key || m.algorithmName() != queriedKey_->algorithmName())
        throw violation("unsolicited pk ok message: ", m);
    // The query is taken out and its fields are cleared before its handler runs, so a second PK_OK
    // for the same key is a violation. The state goes back to awaitingNextRequest because the
    // signed request is a new request that must pass sendUserAuthRequest.
    state_ = AuthState::awaitingNextRequest;
    count_ = 0;
    auto query = std::exchange(pendingQuery_, nullptr);
    queriedKey_.reset();
    auto promise = loop_->makePromise<std::optional<RendoSSHPrivateKey>>();
    query->handler(promise);
    // Local copies let the callbacks below run without capturing this.
    auto delegate = role_.client().userAuthDelegate;
    auto loop = loop_;
    auto sessionID = sessionID_;
    auto signatureAlgorithms = serverSignatureAlgorithms_;
    auto methods = lastMethods_;
    // The signed request must carry the user name the query was sent with, since the name is part
    // of the signed bytes.
    auto username = std::exchange(queriedUser_, std::string());
    return promise.future()
        .recover([](std::exception_ptr error) -> std::optional<RendoSSHPrivateKey> { abandon(error); })
        .flatMap([delegate, loop, sessionID, signatureAlgorithms, methods,
                  username](const std::optional<RendoSSHPrivateKey>& key) -> RequestFuture {
            // No key after all (its passphrase not given): the delegate's next offer instead.
            if (!key)
                return nextRequest(delegate, *loop, sessionID, signatureAlgorithms, methods);
            // Building the request signs it and may throw; the error is returned as a failed
            // future, the same channel through which the caller receives the result.
            try {
                RendoSSHUserAuthenticationOffer offer(username, "ssh-connection",
                                                      RendoSSHUserAuthenticationOffer::PrivateKey(*key));
                return loop->makeSucceededFuture(std::optional<SSHMessage::UserAuthRequestMessage>(
                    makeUserAuthRequest(offer, sessionID, signatureAlgorithms)));
            } catch (...) {
                return loop->makeFailedFuture<std::optional<SSHMessage::UserAuthRequestMessage>>(
                    std::current_exception());
            }
        });
}

void UserAuthenticationStateMachine::endRequest()
{
    // The flag is set through the shared pointer before this reference is dropped. Futures holding
    // a copy then see true, while the next request gets a fresh flag and is unaffected.
    pendingQuery_ = nullptr;
    queriedKey_.reset();
    pendingKeyboardInteractive_ = nullptr;
    if (keyboardInteractiveEnded_)
        *keyboardInteractiveEnded_ = true;
    keyboardInteractiveEnded_.reset();
}

std::optional<runtime::Future<std::optional<SSHMessage::UserAuthInfoResponseMessage>>>
UserAuthenticationStateMachine::receiveUserAuthInfoRequest(const SSHMessage::UserAuthInfoRequestMessage& m)
{
    if (role_.isServer())
        throw violation("client sent keyboard-interactive info request");
    switch (state_) {
    case AuthState::authenticationSucceeded:
        return std::nullopt;
    case AuthState::awaitingResponses:
        if (!pendingKeyboardInteractive_)
            throw violation("keyboard-interactive info request without a pending request");
        break;
    default:
        throw violation("unsolicited keyboard-interactive info request");
    }
    RendoSSHKeyboardInteractiveChallenge challenge;
    challenge.name = m.name;
    challenge.instruction = m.instruction;
    for (const auto& p : m.prompts)
        challenge.prompts.push_back({p.prompt, p.echo});
    auto promise = loop_->makePromise<std::vector<SecretString>>();
    pendingKeyboardInteractive_(challenge, promise);
    // Only the number of prompts is kept for the callbacks, so they do not depend on the message
    // staying alive.
    const std::size_t n = m.prompts.size();
    if (!keyboardInteractiveEnded_)
        keyboardInteractiveEnded_ = std::make_shared<bool>(false);
    auto ended = keyboardInteractiveEnded_;
    // The answers are fitted to the prompts; a failed promise answers every prompt with "", unless
    // its error gives up the login, which then ends the connection.
    return promise.future()
        .recover([n](std::exception_ptr error) {
            try {
                std::rethrow_exception(error);
            } catch (const AuthenticationAbandoned&) {
                throw;
            } catch (...) {
            }
            return std::vector<SecretString>(n);
        })
        .map([n, ended](const std::vector<SecretString>& answers)
                 -> std::optional<SSHMessage::UserAuthInfoResponseMessage> {
            // Checked when the answer arrives, not when the question was put, as the request may
            // have ended in between.
            if (*ended)
                return std::nullopt;
            // The reply must hold exactly one answer per prompt. With three prompts, two answers
            // are copied and resize adds an empty third; of five answers only the first three are
            // kept.
            std::vector<SecretString> fitted(answers.begin(), answers.begin() + std::min(n, answers.size()));
            fitted.resize(n);
            return SSHMessage::UserAuthInfoResponseMessage{std::move(fitted)};
        });
}

void UserAuthenticationStateMachine::receiveUserAuthBanner(const SSHMessage::UserAuthBannerMessage&) const
{
    if (role_.isServer())
        throw violation("client sent user auth banner");
    // Banners fit between the service request and the success, so the three states in the middle
    // accept one. Nothing is recorded.
    if (state_ == AuthState::idle || state_ == AuthState::authenticationSucceeded)
        throw violation("server sent user auth banner at the wrong time");
}

std::optional<runtime::Future<RendoSSHUserAuthenticationResponseMessage>>
UserAuthenticationStateMachine::receiveUserAuthRequest(const SSHMessage::UserAuthRequestMessage& m)
{
    if (m.service != "ssh-connection")
        throw violation("requested unsupported service: " + m.service);
    if (role_.isClient())
        throw violation("server sent user auth request");
    switch (state_) {
    case AuthState::idle:
    case AuthState::awaitingServiceAcceptance:
        throw violation("user auth request before service accepted");
    case AuthState::authenticationSucceeded:
        return std::nullopt;
    case AuthState::awaitingNextRequest:
    case AuthState::awaitingResponses:
        break;
    }
    // Every attempt counts against the limit when it arrives, so that a client which sends its
    // requests without waiting for the answers is held to it too; the first "none", which only asks
    // for the methods, does not count.
    const bool firstNone =
        std::holds_alternative<SSHMessage::UserAuthRequestMessage::None>(m.method) && !noneSeen_;
    // Tested before the delegate hears of the request. With a maximum of 2, requests arriving at
    // counts 0 and 1 go through, and the next one, arriving at 2, throws.
    if (!firstNone && attempts_ >= role_.server().maximumAuthenticationAttempts)
        throw AuthenticationAttemptsExceeded();
    // The counters change only after this call, so a request whose handling throws is not counted.
    // A second "none" finds noneSeen_ set and counts like any other attempt.
    auto response = nextAuthResponse(m);
    if (std::holds_alternative<SSHMessage::UserAuthRequestMessage::None>(m.method))
        noneSeen_ = true;
    if (!firstNone)
        ++attempts_;
    // count_ is the number of replies owed. Two requests sent back to back make it 1 and then 2;
    // the first failure written lowers it to 1 and keeps awaitingResponses, and the second returns
    // the machine to awaitingNextRequest.
    if (state_ == AuthState::awaitingNextRequest) {
        state_ = AuthState::awaitingResponses;
        count_ = 1;
    } else {
        ++count_;
    }
    return response;
}

// Chooses the reply in order of cost: refusals that need no decision first, then the delegate's
// view of the key, then signature and certificate, and last the delegate's verdict on the login.
// The continuations capture copies because they may run after the message is gone.
runtime::Future<RendoSSHUserAuthenticationResponseMessage>
UserAuthenticationStateMachine::nextAuthResponse(const SSHMessage::UserAuthRequestMessage& m)
{
    using R = RendoSSHUserAuthenticationResponseMessage;
    using Req = RendoSSHUserAuthenticationRequest;
    using Outcome = RendoSSHUserAuthenticationOutcome;
    const auto& config = role_.server();
    auto delegate = config.userAuthDelegate;
    auto loop = loop_;
    auto answered = [loop](R r) { return loop->makeSucceededFuture(std::move(r)); };

    // Puts a request to the delegate and turns its outcome into a reply. The method list for a
    // refusal is fixed before the outcome is known: either the one passed in, or one fetched right
    // after the request is handed over.
    auto ask = [delegate, loop](Req request,
                                std::optional<RendoSSHAvailableUserAuthenticationMethods> supportedBefore) {
        auto promise = loop->makePromise<Outcome>();
        delegate->requestReceived(std::move(request), promise);
        auto supported = supportedBefore ? *supportedBefore : delegate->supportedAuthenticationMethods();
        return promise.future().map([supported](const Outcome& o) -> R {
            if (std::holds_alternative<Outcome::Success>(o.value))
                return R{R::Success{}};
            // Partial success travels as a failure message with its flag set, listing what remains
            // to be done. sendUserAuthFailure reads that flag to take the attempt back off the
            // count.
            if (auto* p = std::get_if<Outcome::PartialSuccess>(&o.value))
                return R{SSHMessage::UserAuthFailureMessage{p->remainingMethods.strings(), true}};
            return R{refusal(supported)};
        });
    };
    // Some(none): no check made; Some(cert): valid; none: refused.
    auto certificateCheck =
        [username = m.username, trusted = config.trustedUserCAKeys,
         options = config.acceptableCriticalOptions](
            const RendoSSHPublicKey& key) -> std::optional<std::optional<RendoSSHCertifiedPublicKey>> {
        // A plain key, or a certificate when no CA keys are configured, skips validation and
        // yields a filled outer optional with an empty inner one. The delegate then receives the
        // key without a certified form.
        auto cert = key.certifiedKey();
        if (!cert || trusted.empty())
            return std::optional<RendoSSHCertifiedPublicKey>();
        // validate reports a rejected certificate by throwing, which becomes the empty outer
        // optional that callers read as a refusal.
        try {
            cert->validate(username, RendoSSHCertifiedPublicKey::CertificateType::user, trusted, options);
            return std::optional<RendoSSHCertifiedPublicKey>(*cert);
        } catch (...) {
            return std::nullopt;
        }
    };

    using M = SSHMessage::UserAuthRequestMessage;
    // Neither kind is ever put to requestReceived; the client just learns which methods are
    // supported.
    if (std::holds_alternative<M::KeyboardInteractive>(m.method) ||
        std::holds_alternative<M::Unsupported>(m.method))
        return answered(R{refusal(delegate->supportedAuthenticationMethods())});
    if (std::holds_alternative<M::None>(m.method))
        return ask(Req(m.username, m.service, Req::None{}), std::nullopt);
    if (auto* p = std::get_if<M::Password>(&m.method))
        return ask(Req(m.username, m.service, Req::Password{p->password}), std::nullopt);
    const auto& pk = std::get<M::PublicKeyAuthType>(m.method);
    auto* found = std::get_if<M::PublicKeyAuthType::Known>(&pk.value);
    const auto supported = delegate->supportedAuthenticationMethods();
    // A key that was not parsed into the Known form cannot be checked, so it is refused before the
    // delegate is asked about it.
    if (!found)
        return answered(R{refusal(supported)});
    // The comparison uses the algorithm name of the request, so one key may pass under one name
    // and be refused under another.
    const auto accepted = config.acceptedUserAuthPublicKeyAlgorithms();
    if (std::find(accepted.begin(), accepted.end(), found->algorithmName()) == accepted.end())
        return answered(R{refusal(supported)});

    // The delegate says first whether the key could do at all: a key it would refuse anyway is
    // neither answered PK_OK nor has its signature checked.
    auto acceptable = loop_->makePromise<bool>();
    delegate->publicKeyAcceptable(m.username, found->key, acceptable);
    // found points into the message, so the key is copied into the callback, which may run after
    // the message is destroyed.
    return acceptable.future().flatMap([known = *found, username = m.username, service = m.service,
                                        sessionID = sessionID_, supported, answered, ask,
                                        certificateCheck](bool keyWouldDo) -> runtime::Future<R> {
        if (!keyWouldDo)
            return answered(R{refusal(supported)});
        // No signature means a query. It ends in PK_OK or a refusal and never reaches
        // requestReceived, so it cannot log anyone in. The key and algorithm are echoed as
        // received, as a client matches them against what it asked.
        if (!known.signature) {
            if (!certificateCheck(known.key))
                return answered(R{refusal(supported)});
            return answered(R{SSHMessage::UserAuthPKOKMessage{known.key, known.algorithm}});
        }
        // Signed over the name the request gives, and under that name: an "rsa-sha2-512"
        // request carrying a SHA-1 "ssh-rsa" signature is refused.
        const std::string algorithm = known.algorithmName();
        // Rebuilds the bytes the client signed. Including this connection's session identifier
        // means a signature made for another session does not verify here.
        UserAuthSignablePayload payload(sessionID, username, service, known.key, algorithm);
        // The name comparison applies only if the request carries a separate algorithm; it comes
        // first, so a mismatch is refused without verifying the signature.
        if ((known.algorithm && known.signature->algorithmName() != algorithm) ||
            !known.key.isValidSignature(*known.signature, payload))
            return answered(R{refusal(supported)});
        auto certified = certificateCheck(known.key);
        if (!certified)
            return answered(R{refusal(supported)});
        // Reached only with a valid signature and a certificate check that did not refuse. The
        // list fetched earlier is passed along, so a refusal here names the same methods as the
        // ones above.
        return ask(Req(username, service, Req::PublicKey(known.key, *certified)), supported);
    });
}

void UserAuthenticationStateMachine::sendServiceRequest(const SSHMessage::ServiceRequestMessage& m)
{
    // Allowed once per connection, since no path leads back to idle.
    if (!role_.isClient() || state_ != AuthState::idle || m.service != "ssh-userauth")
        invariant("SERVICE_REQUEST out of order");
    state_ = AuthState::awaitingServiceAcceptance;
}

void UserAuthenticationStateMachine::sendServiceAccept(const SSHMessage::ServiceAcceptMessage& m)
{
    // A repeated acceptance is written in the middle of the login. It must leave the state alone,
    // or replies still owed would no longer be allowed by the send methods.
    const bool again = state_ == AuthState::awaitingNextRequest || state_ == AuthState::awaitingResponses;
    if (!role_.isServer() || (state_ != AuthState::awaitingServiceAcceptance && !again) ||
        m.service != "ssh-userauth")
        invariant("SERVICE_ACCEPT out of order");
    if (!again)
        state_ = AuthState::awaitingNextRequest;
}

void UserAuthenticationStateMachine::sendUserAuthRequest(const SSHMessage::UserAuthRequestMessage& m)
{
    // The client keeps one request outstanding at a time: the state leaves awaitingNextRequest
    // here and returns only on a failure or PK_OK.
    if (!role_.isClient() || state_ != AuthState::awaitingNextRequest)
        invariant("USERAUTH_REQUEST out of order");
    state_ = AuthState::awaitingResponses;
    count_ = 1;
    // Clears what an earlier request left behind before the details of this one are recorded.
    endRequest();
    if (auto* k = std::get_if<SSHMessage::UserAuthRequestMessage::KeyboardInteractive>(&m.method)) {
        // Without a method object there is no handler, and receiveUserAuthInfoRequest then treats
        // any question from the server as a violation.
        pendingKeyboardInteractive_ = k->method ? k->method->handler : nullptr;
        keyboardInteractiveEnded_ = std::make_shared<bool>(false);
    }
    if (auto* p = std::get_if<SSHMessage::UserAuthRequestMessage::PublicKeyAuthType>(&m.method)) {
        auto* known = std::get_if<SSHMessage::UserAuthRequestMessage::PublicKeyAuthType::Known>(&p->value);
        // Only an unsigned request with a query object is remembered. After a signed one, PK_OK
        // finds no pending query and is a violation.
        if (known && !known->signature && known->query) {
            pendingQuery_ = known->query;
            queriedKey_ = *known;
            queriedUser_ = m.username;
        }
    }
}

void UserAuthenticationStateMachine::sendUserAuthFailure(const SSHMessage::UserAuthFailureMessage& m)
{
    if (!role_.isServer() || state_ != AuthState::awaitingResponses)
        invariant("USERAUTH_FAILURE out of order");
    // A step that partly succeeded is no failed attempt.
    if (m.partialSuccess && attempts_ > 0)
        --attempts_;
    // The last reply owed reopens the machine for a new request; with more owed, only the count
    // drops and the state stays.
    if (count_ < 2) {
        state_ = AuthState::awaitingNextRequest;
        count_ = 0;
    } else {
        --count_;
    }
}

void UserAuthenticationStateMachine::sendUserAuthPKOK(const SSHMessage::UserAuthPKOKMessage&)
{
    // PK_OK settles one owed reply just as a failure does, so the role check, state check and
    // count_ handling are shared. The blank message serves the bookkeeping only; nothing is
    // written here.
    sendUserAuthFailure({});
    // A query the server could take is no failed attempt.
    if (attempts_ > 0)
        --attempts_;
}

void UserAuthenticationStateMachine::sendUserAuthSuccess()
{
    if (!role_.isServer() || state_ != AuthState::awaitingResponses)
        invariant("USERAUTH_SUCCESS out of order");
    // Final for the machine: nothing leaves this state. Requests for "ssh-connection" that were
    // already on their way are then ignored by receiveUserAuthRequest without a reply.
    state_ = AuthState::authenticationSucceeded;
}

void UserAuthenticationStateMachine::sendUserAuthBanner(const SSHMessage::UserAuthBannerMessage&)
{
    if (!role_.isServer() || state_ == AuthState::idle || state_ == AuthState::authenticationSucceeded)
        invariant("USERAUTH_BANNER out of order");
}

void UserAuthenticationStateMachine::sendUserAuthInfoResponse(const SSHMessage::UserAuthInfoResponseMessage&)
{
    // Only a check: state and handler stay as they are, because the server may ask further
    // questions within the same request before it sends success or failure.
    if (!role_.isClient() || state_ != AuthState::awaitingResponses || !pendingKeyboardInteractive_)
        invariant("USERAUTH_INFO_RESPONSE out of order");
}

} // namespace rendossh
