#pragma once
// User events a client connection passes down its pipeline.

#include <string>

namespace rendossh {

struct RendoUserAuthBannerEvent {
    std::string message;
    std::string languageTag;
    friend bool operator==(const RendoUserAuthBannerEvent&, const RendoUserAuthBannerEvent&) = default;
};

struct UserAuthSuccessEvent {
    friend bool operator==(const UserAuthSuccessEvent&, const UserAuthSuccessEvent&) = default;
};

} // namespace rendossh
