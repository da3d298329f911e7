#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace rendossh {

// Secret key bytes for a cipher or MAC. Cleared when the value goes away; never printed.
class SymmetricKey {
public:
    SymmetricKey() = default;
    explicit SymmetricKey(std::span<const std::uint8_t> bytes) : bytes_(bytes.begin(), bytes.end()) {}
    SymmetricKey(const SymmetricKey&) = default;
    SymmetricKey& operator=(const SymmetricKey& other);
    SymmetricKey(SymmetricKey&& other) noexcept;
    SymmetricKey& operator=(SymmetricKey&& other) noexcept;
    ~SymmetricKey();

    std::size_t bitCount() const { return bytes_.size() * 8; }
    std::size_t byteCount() const { return bytes_.size(); }
    std::span<const std::uint8_t> bytes() const { return bytes_; }

    // Constant-time comparison.
    friend bool operator==(const SymmetricKey& a, const SymmetricKey& b);

private:
    void wipe();
    std::vector<std::uint8_t> bytes_;
};

} // namespace rendossh
