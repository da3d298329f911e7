#include "RendoSSH/SecretString.h"

#include <openssl/crypto.h>

namespace rendossh {

void SecretString::wipe(std::string& text) noexcept
{
    // Up to the capacity: within it no reallocation happens, and the bytes past the size may still
    // hold an earlier, longer content.
    text.resize(text.capacity());
    OPENSSL_cleanse(text.data(), text.size());
    text.clear();
}

SecretString::SecretString(std::string&& text) noexcept : text_(std::move(text))
{
    // A short string is copied, not taken over: its bytes stay in the source.
    wipe(text);
}

SecretString::SecretString(SecretString&& other) noexcept : text_(std::move(other.text_))
{
    wipe(other.text_);
}

SecretString& SecretString::operator=(const SecretString& other)
{
    if (this != &other) {
        wipe(text_);
        text_ = other.text_;
    }
    return *this;
}

SecretString& SecretString::operator=(SecretString&& other) noexcept
{
    if (this != &other) {
        wipe(text_);
        text_ = std::move(other.text_);
        wipe(other.text_);
    }
    return *this;
}

SecretString::~SecretString()
{
    wipe(text_);
}

} // namespace rendossh
