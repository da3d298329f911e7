// Output carried from a reading thread to the main thread: in order, the end after the output
// before it, and everything that arrived meanwhile in one batch per turn of the main loop.
#include "Support/AwaitFuture.h"

#include "Tavik/Transport/OutputRelay.h"

#include <QCoreApplication>
#include <QStringList>

#include <gtest/gtest.h>

#include <thread>

using namespace tavik;

namespace {

struct Received {
    QStringList events; // "out:<bytes>" and "end:<message>", in the order handed over
    // The output joined without regard to batch borders, for tests where the number of batches may
    // vary.
    QByteArray output;
};

// Both handlers keep a reference to received, so it must outlive the relay; the tests declare it
// first. With maxBatch left at 0, the cases below expect batches that are not cut.
std::shared_ptr<OutputRelay> relayInto(Received& received, qsizetype maxBatch = 0)
{
    return OutputRelay::create(
        [&received](const QByteArray& bytes) {
            received.events << QStringLiteral("out:") + QString::fromLatin1(bytes);
            received.output += bytes;
        },
        [&received](const QString& message) { received.events << QStringLiteral("end:") + message; },
        maxBatch);
}

TEST(OutputRelay, WhatArrivesBetweenTwoTurnsIsOneBatchAndTheEndKeepsItsPlace)
{
    struct Case {
        const char* name;
        std::function<void(OutputRelay&)> produce;
        qsizetype maxBatch;
        QStringList events;
    };
    // The last case cuts 7 bytes at 3, giving pieces of 3, 3 and 1 that stay in order.
    const Case cases[] = {
        {"pieces coalesce",
         [](OutputRelay& r) {
             r.push("ab");
             r.push("c");
             r.push("def");
         },
         0,
         {"out:abcdef"}},
        {"the end after its output, later output after the end",
         [](OutputRelay& r) {
             r.push("ab");
             r.end("bye");
             r.push("late");
         },
         0,
         {"out:ab", "end:bye", "out:late"}},
        {"an end alone", [](OutputRelay& r) { r.end("gone"); }, 0, {"end:gone"}},
        {"empty pieces are nothing",
         [](OutputRelay& r) {
             r.push("");
             r.push("x");
         },
         0,
         {"out:x"}},
        {"batches cut to their largest size",
         [](OutputRelay& r) { r.push("abcdefg"); },
         3,
         {"out:abc", "out:def", "out:g"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Received received;
        auto relay = relayInto(received, c.maxBatch);
        c.produce(*relay);
        EXPECT_TRUE(received.events.isEmpty()); // nothing before the main loop turns
        // The pushes were made on this same thread, yet delivery waits for the loop; this one call
        // must hand over everything queued, including several cut batches.
        QCoreApplication::processEvents();
        EXPECT_EQ(received.events, c.events);
        EXPECT_EQ(relay->queuedBytes(), 0);
    }
}

TEST(OutputRelay, AReadingThreadsFloodArrivesWholeInOrderInFewBatches)
{
    Received received;
    auto relay = relayInto(received);
    QByteArray sent;
    // Numbers with commas make each stretch recognizable, so a lost, repeated or swapped piece
    // changes the result. The total is 588,890 bytes, sent as 6,071 pieces of 97 bytes and a last
    // one of 3.
    for (int i = 0; i < 100000; ++i)
        sent += QByteArray::number(i) + ',';
    std::thread reader([&] {
        for (qsizetype at = 0; at < sent.size(); at += 97)
            relay->push(sent.constData() + at, std::min<qsizetype>(97, sent.size() - at));
        relay->end(QStringLiteral("done"));
    });
    // The main thread must keep turning its loop while the reader pushes. Waiting for the end is
    // enough, because the relay hands it over after all output pushed before it.
    ASSERT_TRUE(tavik::test::processEventsUntil(
        [&] { return received.events.contains(QStringLiteral("end:done")); }));
    reader.join();
    // Compared with == inside EXPECT_TRUE, so a failure does not print more than half a megabyte
    // twice.
    EXPECT_TRUE(received.output == sent);
    EXPECT_EQ(received.events.last(), QStringLiteral("end:done"));
    // One wake-up at a time: far fewer batches than pieces.
    EXPECT_LT(received.events.size(), int(sent.size() / 97) / 4);
}

} // namespace
