#pragma once

#include "RendoSSH/GlobalRequest.h"
#include "RendoSSH/RendoSSHError.h"
#include "Runtime/Future.h"

namespace rendossh {

class RendoSSHHandler;

// Answers the peer's TCP-forwarding requests. Success grants the request (its bound port goes into
// the reply), failure refuses it. The default refuses with unsupportedGlobalRequest.
class GlobalRequestDelegate {
public:
    virtual ~GlobalRequestDelegate() = default;
    virtual void tcpForwardingRequest(const GlobalRequest::TCPForwardingRequest& request,
                                      RendoSSHHandler& handler,
                                      runtime::Promise<GlobalRequest::TCPForwardingResponse> promise)
    {
        (void)request;
        (void)handler;
        promise.fail(RendoSSHError(RendoSSHError::ErrorType::unsupportedGlobalRequest));
    }
};

} // namespace rendossh
