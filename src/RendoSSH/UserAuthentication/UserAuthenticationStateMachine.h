#pragma once
// User authentication of one connection (RFC 4252, keyboard-interactive of RFC 4256 on the client)
// in either role. No I/O: receive operations take what arrived and answer with a message, a future
// of one, or nothing; send operations check and record what is being written (out of order is a
// programming error: it throws std::logic_error, which ends the connection, never the process).
// Futures never touch the machine: states change only here.
//
// A server counts the client's sign-in attempts as they arrive (see
// SSHServerConfiguration::maximumAuthenticationAttempts); one past the limit is refused with
// AuthenticationAttemptsExceeded, which ends the connection. Before it checks a public-key
// signature, or answers a query PK_OK, it asks its delegate whether the key could do at all.
//
// A keyboard-interactive answer is only good while its request is outstanding. A server may end the
// request (USERAUTH_FAILURE or SUCCESS) while the user is still typing: the answer, or the empty one
// a cancelled question gives, then resolves to nothing and is never written.

#include "RendoSSH/SSHConnectionRole.h"
#include "RendoSSH/SSHMessage.h"
#include "RendoSSH/UserAuthentication/RendoSSHUserAuthenticationResponseMessage.h"
#include "Runtime/Future.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace rendossh {

class UserAuthenticationStateMachine {
public:
    enum class StateKind {
        idle,
        awaitingServiceAcceptance,
        awaitingNextRequest,
        awaitingResponses,
        authenticationSucceeded
    };
    using RequestFuture = runtime::Future<std::optional<SSHMessage::UserAuthRequestMessage>>;

    UserAuthenticationStateMachine(SSHConnectionRole role, runtime::EventLoop& loop, ByteBuffer sessionID);

    std::optional<SSHMessage::ServiceAcceptMessage>
    receiveServiceRequest(const SSHMessage::ServiceRequestMessage& m);
    std::optional<RequestFuture> receiveServiceAccept(const SSHMessage::ServiceAcceptMessage& m);
    std::optional<runtime::Future<RendoSSHUserAuthenticationResponseMessage>>
    receiveUserAuthRequest(const SSHMessage::UserAuthRequestMessage& m);
    void receiveUserAuthSuccess();
    std::optional<RequestFuture> receiveUserAuthFailure(const SSHMessage::UserAuthFailureMessage& m);
    // The future gives none when the request was ended before the answer came.
    std::optional<runtime::Future<std::optional<SSHMessage::UserAuthInfoResponseMessage>>>
    receiveUserAuthInfoRequest(const SSHMessage::UserAuthInfoRequestMessage& m);
    // Client: the server would take the key of the outstanding query. The future gives the signed
    // request for that key, or, when the client has no private key for it after all, its next offer.
    std::optional<RequestFuture> receiveUserAuthPKOK(const SSHMessage::UserAuthPKOKMessage& m);
    // Client: a banner is an event now, or a violation.
    void receiveUserAuthBanner(const SSHMessage::UserAuthBannerMessage& m) const;

    void sendServiceRequest(const SSHMessage::ServiceRequestMessage& m);
    void sendServiceAccept(const SSHMessage::ServiceAcceptMessage& m);
    void sendUserAuthRequest(const SSHMessage::UserAuthRequestMessage& m);
    void sendUserAuthFailure(const SSHMessage::UserAuthFailureMessage& m);
    void sendUserAuthPKOK(const SSHMessage::UserAuthPKOKMessage& m);
    void sendUserAuthSuccess();
    void sendUserAuthBanner(const SSHMessage::UserAuthBannerMessage& m);
    void sendUserAuthInfoResponse(const SSHMessage::UserAuthInfoResponseMessage& m);

    // Client: what the server announced in "server-sig-algs"; requests built after this sign with
    // the algorithms it names (RFC 8332).
    void setServerSignatureAlgorithms(std::optional<std::vector<std::string>> algorithms)
    {
        serverSignatureAlgorithms_ = std::move(algorithms);
    }

    StateKind state() const { return state_; }
    std::int64_t outstandingResponses() const { return count_; }
    std::size_t authenticationAttempts() const { return attempts_; }
    bool isClient() const { return role_.isClient(); }
    const ByteBuffer& sessionID() const { return sessionID_; }

private:
    RequestFuture requestNextAuthRequest(RendoSSHAvailableUserAuthenticationMethods methods);
    runtime::Future<RendoSSHUserAuthenticationResponseMessage>
    nextAuthResponse(const SSHMessage::UserAuthRequestMessage& m);
    // Ends the outstanding keyboard-interactive request or public-key query: answers still to come
    // are dropped.
    void endRequest();
    // The delegate's next offer as a request, from values copied now: a future never touches the
    // machine.
    static RequestFuture nextRequest(std::shared_ptr<RendoSSHClientUserAuthenticationDelegate> delegate,
                                     runtime::EventLoop& loop, ByteBuffer sessionID,
                                     std::optional<std::vector<std::string>> signatureAlgorithms,
                                     RendoSSHAvailableUserAuthenticationMethods methods);

    SSHConnectionRole role_;
    runtime::EventLoop* loop_;
    ByteBuffer sessionID_;
    StateKind state_ = StateKind::idle;
    std::int64_t count_ = 0;
    KeyboardInteractiveMethod::Handler pendingKeyboardInteractive_;
    // Shared with the answer futures of the outstanding request; set once that request has ended.
    std::shared_ptr<bool> keyboardInteractiveEnded_;
    std::optional<std::vector<std::string>> serverSignatureAlgorithms_;
    // Client: the public-key query outstanding, and the methods the server named last.
    std::shared_ptr<PublicKeyQueryMethod> pendingQuery_;
    std::optional<SSHMessage::UserAuthRequestMessage::PublicKeyAuthType::Known> queriedKey_;
    std::string queriedUser_;
    RendoSSHAvailableUserAuthenticationMethods lastMethods_ =
        RendoSSHAvailableUserAuthenticationMethods::all();
    // Server: the attempts counted so far, and whether the client has sent a "none" request.
    std::size_t attempts_ = 0;
    bool noneSeen_ = false;
};

} // namespace rendossh
