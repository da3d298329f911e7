/*
 * Property tests that drive the SFTP serializer and parser with pseudo-random input instead of
 * chosen packets. One test encodes the shared samples into a stream, damages a few places in it
 * and feeds it piecewise into a receive buffer, draining the parser after each piece. The other
 * builds valid messages with random fields and expects encoding and decoding to return an equal
 * message. Both use a fixed seed, so a rerun of the same build meets the same input.
 */
#include "Korvane/SFTP/SFTPError.h"
#include "Korvane/SFTP/SFTPMessageParser.h"
#include "Korvane/SFTP/SFTPMessageSerializer.h"
#include "Support/SFTPSamples.h"

#include <gtest/gtest.h>

#include <random>

using korvane::SFTPError;
using korvane::SFTPFileAttributes;
using korvane::SFTPMessage;
using rendossh::ByteBuffer;

namespace {

const korvane::SFTPMessageParser streamParser;
const korvane::SFTPMessageSerializer streamSerializer;

// The packets lie back to back with no separator, so one damaged length makes the parser cut the
// bytes after it at the wrong places.
std::vector<uint8_t> sampleStream()
{
    ByteBuffer stream;
    for (const auto& s : korvane::test::sftpSamples()) {
        streamSerializer.encode(s.message, stream);
    }
    return stream.readableBytesVector();
}

// Mutated streams fed in random pieces: the decoder yields messages, waits, or throws SFTPError,
// and nothing else; every message it yields survives a round trip.
TEST(SFTPCodecRandom, MutatedStreamsFailOnlyWithSFTPErrors)
{
    std::mt19937 rng(0x5f7b);
    const auto base = sampleStream();
    size_t messages = 0, errors = 0;
    for (int run = 0; run < 3000; ++run) {
        auto bytes = base;
        const int mutations = 1 + static_cast<int>(rng() % 4);
        for (int m = 0; m < mutations; ++m) {
            const size_t at = rng() % bytes.size();
            switch (rng() % 4) {
            case 0:
                bytes[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
                break;
            case 1:
                bytes[at] = static_cast<uint8_t>(rng());
                break;
            case 2:
                // Removes one to eight bytes, clamped at the end: with at = 98 of 100 bytes and a
                // draw of 7, the range stops at 100 and two bytes go.
                bytes.erase(bytes.begin() + static_cast<long>(at),
                            bytes.begin() + static_cast<long>(std::min(bytes.size(), at + 1 + rng() % 8)));
                break;
            case 3:
                bytes.insert(bytes.begin() + static_cast<long>(at), 1 + rng() % 8,
                             static_cast<uint8_t>(rng()));
                break;
            }
            // Erasing can take the last byte, and the next mutation computes rng() % bytes.size(),
            // which would divide by zero on an empty vector.
            if (bytes.empty()) {
                bytes.push_back(0);
            }
        }
        ByteBuffer received;
        size_t offset = 0;
        bool dead = false;
        while (offset < bytes.size() && !dead) {
            // Pieces hold 1 to 64 bytes, so a packet may arrive cut anywhere, even inside its
            // length field.
            const size_t piece = std::min(bytes.size() - offset, size_t{1} + rng() % 64);
            received.writeBytes(std::span<const uint8_t>(bytes).subspan(offset, piece));
            offset += piece;
            // One piece may complete several packets, so decoding repeats until the parser asks
            // for more data.
            for (;;) {
                // Tells two kinds of failure apart. A bad payload is consumed, so the index has
                // moved and the loop goes on with the next packet. With an unmoved index the same
                // length would be refused again and again, and the loop would not end.
                const size_t before = received.readerIndex();
                try {
                    auto message = streamParser.decode(received);
                    if (!message) {
                        break;
                    }
                    ++messages;
                    ByteBuffer again;
                    // Messages are compared rather than bytes, since the parser accepts forms the
                    // serializer does not write back, such as an INIT with extension pairs.
                    streamSerializer.encode(*message, again);
                    const auto back = streamParser.decode(again);
                    ASSERT_TRUE(back);
                    ASSERT_EQ(*back, *message) << message->debugDescription();
                    ASSERT_EQ(again.readableBytes(), 0u);
                } catch (const SFTPError& e) {
                    ++errors;
                    if (received.readerIndex() == before) {
                        dead = true; // a refused length: the stream cannot go on
                        break;
                    }
                }
            }
        }
    }
    // Lower bounds keep the test from passing emptily, for example with a parser that only waits
    // for more data.
    EXPECT_GT(messages, 1000u);
    EXPECT_GT(errors, 100u);
}

// Each optional field is present in about half of the calls, so many combinations of fields occur.
// Times are whole seconds cut to 32 bits, as version 3 carries them; a finer value would not
// survive the round trip.
SFTPFileAttributes randomAttributes(std::mt19937& rng)
{
    SFTPFileAttributes a;
    if (rng() % 2) {
        a.size = (uint64_t{rng()} << 32) | rng();
    }
    if (rng() % 2) {
        a.uidgid = {{static_cast<uint32_t>(rng()), static_cast<uint32_t>(rng())}};
    }
    if (rng() % 2) {
        a.permissions = static_cast<uint32_t>(rng());
    }
    if (rng() % 2) {
        a.accessModificationTime = {
            {SFTPFileAttributes::Date(std::chrono::seconds(static_cast<uint32_t>(rng()))),
             SFTPFileAttributes::Date(std::chrono::seconds(static_cast<uint32_t>(rng())))}};
    }
    for (uint32_t i = rng() % 3; i > 0; --i) {
        a.extendedData.push_back(
            {std::string("k").append(std::to_string(rng())), std::string("v").append(std::to_string(rng()))});
    }
    return a;
}

TEST(SFTPCodecRandom, RandomMessagesRoundTrip)
{
    std::mt19937 rng(99);
    auto text = [&] {
        std::string s(rng() % 40, 'a');
        for (auto& c : s) {
            // Printable ASCII: a space is 32 and the largest draw is 94, which gives 126, the
            // tilde.
            c = static_cast<char>(' ' + rng() % 95);
        }
        return s;
    };
    auto bytes = [&] {
        // The length runs from 0 to 299, so empty handles and empty contents occur too.
        std::vector<uint8_t> b(rng() % 300);
        for (auto& x : b) {
            x = static_cast<uint8_t>(rng());
        }
        return ByteBuffer(b);
    };
    using M = SFTPMessage;
    for (int i = 0; i < 2000; ++i) {
        const auto id = static_cast<uint32_t>(rng());
        std::vector<SFTPMessage> messages = {
            M::Version{korvane::SFTPProtocolVersion(rng() % 8), {{text(), text()}, {text(), text()}}},
            M::OpenFile{id, text(), korvane::SFTPOpenFileFlags{static_cast<uint32_t>(rng() & 0x3f)},
                        randomAttributes(rng)},
            M::WriteFile{id, bytes(), (uint64_t{rng()} << 32) | rng(), bytes()},
            M::Status(id, korvane::SFTPStatusCode(rng() % 12), text(), text()),
            M::Name{id, {{text(), text(), randomAttributes(rng)}, {text(), text(), randomAttributes(rng)}}},
            M::Attributes{id, randomAttributes(rng)},
            M::Rename{id, text(), text(), static_cast<uint32_t>(rng())},
            M::FileSetStat{id, bytes(), randomAttributes(rng)},
        };
        for (const auto& m : messages) {
            ByteBuffer out;
            streamSerializer.encode(m, out);
            const auto back = streamParser.decode(out);
            ASSERT_TRUE(back) << m.debugDescription();
            ASSERT_EQ(*back, m) << m.debugDescription();
        }
    }
}

} // namespace
