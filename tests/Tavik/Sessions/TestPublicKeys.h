#pragma once
// Public-key lines made by ssh-keygen, for the key-installation tests.

#include "Common/TestSupport.h"

#include <string>

namespace tavik::test {

inline constexpr const char* ed25519KeyLine =
    "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIGQwJjpPpU9vPIHf4RViPEJyHcXj3otOFBe7++u7Es88 me@laptop";
inline constexpr const char* rsaKeyLine =
    "ssh-rsa "
    "AAAAB3NzaC1yc2EAAAADAQABAAAAgQDNlmPfhITtMk1pjsfdJoakOVqm3hbMpMW5anIZ5u7P2i5sr74acTQ3CWkvBXA3lq2ktwbpR/"
    "UYTwOK6NZZxpKlBv6YXitSlbU2R6Q6xbN69HqDuHxBl0rwZWiI89m73IcHw6IxWA/izeyPt68PR198dvxIGeVwhlichPeq9nMraQ==";
// Its comment holds a single quote, which the remote command must keep literally.
inline constexpr const char* ecdsaKeyLine =
    "ecdsa-sha2-nistp256 "
    "AAAAE2VjZHNhLXNoYTItbmlzdHAyNTYAAAAIbmlzdHAyNTYAAABBBGojefMFRnq5jGA3MNsF6VocnqoshknVCH9nRj"
    "eOrFN02uWGA0dhrVK/1atGdOmD2bZ+qwsXrKNl9j1XPxf5Igo= o'brien@host";

// A key pair as ssh-keygen leaves it in `folder`: `name` holding the private half (its content is
// not read) and `name`.pub the public line.
inline void writeKeyPair(const std::string& folder, const std::string& name)
{
    writeFile(folder + "/" + name, "private half\n", 0600);
    writeFile(folder + "/" + name + ".pub", std::string(ed25519KeyLine) + "\n");
}

} // namespace tavik::test
