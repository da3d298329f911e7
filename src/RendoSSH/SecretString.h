#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace rendossh {

// Text that is a secret: a password, an answer to a server's question. Every copy overwrites its
// bytes when it lets go of them (destroyed, assigned over, moved from), so none lingers in freed
// memory; a std::string it is made from by moving is overwritten too. Never printed.
class SecretString {
public:
    SecretString() = default;
    SecretString(std::string&& text) noexcept;
    SecretString(const std::string& text) : text_(text) {}
    SecretString(const char* text) : text_(text) {}
    explicit SecretString(std::string_view text) : text_(text) {}
    SecretString(const SecretString& other) : text_(other.text_) {}
    SecretString(SecretString&& other) noexcept;
    SecretString& operator=(const SecretString& other);
    SecretString& operator=(SecretString&& other) noexcept;
    ~SecretString();

    std::string_view view() const { return text_; }
    const std::string& str() const { return text_; }
    std::size_t size() const { return text_.size(); }
    bool empty() const { return text_.empty(); }

    friend bool operator==(const SecretString& a, const SecretString& b) { return a.text_ == b.text_; }
    friend bool operator==(const SecretString& a, std::string_view b) { return a.text_ == b; }
    friend bool operator==(const SecretString& a, const std::string& b) { return a.text_ == b; }
    friend bool operator==(const SecretString& a, const char* b) { return a.text_ == b; }

    // Overwrites every byte the string holds, its unused capacity included, and empties it.
    static void wipe(std::string& text) noexcept;

private:
    std::string text_;
};

} // namespace rendossh
