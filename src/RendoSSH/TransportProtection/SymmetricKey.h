#pragma once
// Secret key bytes, wiped when released. Compared in constant time.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace rendossh {

class SymmetricKey {
public:
    SymmetricKey() = default;
    explicit SymmetricKey(std::span<const std::uint8_t> bytes) : bytes_(bytes.begin(), bytes.end()) {}
    // The first `length` bytes of a longer digest (key derivation hands out prefixes).
    static SymmetricKey truncating(std::span<const std::uint8_t> digest, std::size_t length);
    SymmetricKey(const SymmetricKey&) = default;
    SymmetricKey& operator=(const SymmetricKey&);
    SymmetricKey(SymmetricKey&& o) noexcept;
    SymmetricKey& operator=(SymmetricKey&& o) noexcept;
    ~SymmetricKey();

    std::size_t bitCount() const { return bytes_.size() * 8; }
    std::size_t size() const { return bytes_.size(); }
    std::span<const std::uint8_t> bytes() const { return bytes_; }
    bool operator==(const SymmetricKey& o) const;

private:
    void wipe();
    std::vector<std::uint8_t> bytes_;
};

} // namespace rendossh
