// A secret's bytes do not outlive their use: every copy overwrites them when it lets go.
#include "RendoSSH/SecretString.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <new>

using rendossh::SecretString;

namespace {

// Whether the object's own bytes (where a short string keeps its characters) hold the text.
template <class T> bool holds(const T& object, std::string_view text)
{
    const auto* bytes = reinterpret_cast<const char*>(&object);
    return std::string_view(bytes, sizeof(T)).find(text) != std::string_view::npos;
}

} // namespace

TEST(SecretString, EveryWayOfLettingGoOverwritesTheBytes)
{
    const std::string_view secret = "hunter2"; // short: kept inside the object itself

    // Destroyed: the storage it lived in no longer holds the text.
    alignas(SecretString) unsigned char storage[sizeof(SecretString)];
    auto* placed = new (storage) SecretString(std::string(secret));
    ASSERT_TRUE(holds(*placed, secret));
    placed->~SecretString();
    EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(storage), sizeof storage).find(secret),
              std::string_view::npos);

    // Moved from, as a secret or as the std::string it was made of.
    SecretString first(std::string{secret});
    SecretString second(std::move(first));
    EXPECT_FALSE(holds(first, secret));
    EXPECT_EQ(second, secret);
    SecretString third;
    third = std::move(second);
    EXPECT_FALSE(holds(second, secret));
    std::string typed(secret);
    SecretString taken(std::move(typed));
    EXPECT_FALSE(holds(typed, secret));
    EXPECT_EQ(taken, secret);

    // Copies are independent and compare by content.
    SecretString copy = taken;
    EXPECT_EQ(copy, taken);
    EXPECT_EQ(copy.view(), secret);
}

TEST(SecretString, WipingALongTextClearsItsWholeBuffer)
{
    std::string text(200, 'p');
    text.resize(20); // a shorter content in a buffer that still holds the longer one
    const char* buffer = text.data();
    const std::size_t capacity = text.capacity();
    ASSERT_GE(capacity, 200u);
    SecretString::wipe(text);
    EXPECT_TRUE(text.empty());
    EXPECT_EQ(text.data(), buffer) << "the buffer was not released, so it can be looked at";
    EXPECT_TRUE(std::all_of(buffer, buffer + capacity, [](char c) { return c == 0; }));
}
