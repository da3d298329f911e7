// The terminal model bound to a real serial port, over a pseudo-terminal pair.
#include "Tavik/Features/Terminal/TerminalModel.h"
#include "Tavik/Transport/Serial/SerialLineConfig.h"

#include "PseudoTerminal.h"
#include "Support/AwaitFuture.h"

#include <gtest/gtest.h>

namespace tavik {
namespace {

int occurrences(const VTEngine& engine, const QString& text)
{
    int count = 0;
    for (const auto& row : engine.scrollback())
        count += VTEngine::plainText(row).count(text);
    for (const auto& row : engine.buffer())
        count += VTEngine::plainText(row).count(text);
    return count;
}

TEST(TerminalModelSerialLine, CarriesInputAndOutputAndEndsOnceWhenUnplugged)
{
    test::PseudoTerminal board;
    TerminalModel model;
    QList<QPair<QByteArray, bool>> inputs;
    QByteArray outputs;
    model.onInput = [&](const QByteArray& bytes, bool secret) { inputs.append({bytes, secret}); };
    model.onOutput = [&](const QByteArray& bytes) { outputs += bytes; };

    ASSERT_EQ(model.startSerial(board.path(), SerialLineConfig{}), std::nullopt);
    EXPECT_TRUE(model.isRunning());

    model.send(QStringLiteral("reboot\r"));
    EXPECT_EQ(board.received(7), QByteArray("reboot\r"));
    EXPECT_EQ(inputs, (QList<QPair<QByteArray, bool>>{{"reboot\r", false}}));

    ASSERT_TRUE(board.type("login: "));
    ASSERT_TRUE(test::processEventsUntil([&] { return outputs == "login: "; }));
    EXPECT_EQ(model.engine().currentLineText(), QStringLiteral("login:"));

    // A serial line has no window size: resizing touches the engine only.
    model.resize(30, 90);
    EXPECT_EQ(model.engine().rows(), 30);
    EXPECT_TRUE(model.isRunning());

    board.unplug();
    ASSERT_TRUE(test::processEventsUntil([&] { return model.exitCode().has_value(); }));
    EXPECT_FALSE(model.isRunning());
    EXPECT_EQ(model.exitCode(), 1);
    test::processEventsUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(occurrences(model.engine(), QStringLiteral("── 장치가 빠졌습니다 ──")), 1);
    EXPECT_EQ(outputs, QByteArray("login: ")) << "the closing line never reaches onOutput";

    // Reopening the vanished device fails behind the reconnect line.
    EXPECT_EQ(model.startSerial(board.path(), SerialLineConfig{}),
              QStringLiteral("장치가 없습니다 — 빠졌거나 자리가 바뀌었습니다"));
    EXPECT_FALSE(model.isRunning());
    EXPECT_FALSE(model.exitCode().has_value());
    EXPECT_EQ(occurrences(model.engine(), QStringLiteral("── 다시 접속 ──")), 1);
}

TEST(TerminalModelSerialLine, TerminatingReportsNothingAndFreesTheLine)
{
    test::PseudoTerminal board;
    TerminalModel model;
    ASSERT_EQ(model.startSerial(board.path(), SerialLineConfig{}), std::nullopt);
    model.terminate();
    EXPECT_FALSE(model.isRunning());
    model.send(QStringLiteral("dropped"));
    test::processEventsUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_FALSE(model.exitCode().has_value());
    EXPECT_EQ(occurrences(model.engine(), QStringLiteral("──")), 0);
    EXPECT_TRUE(board.received(1, std::chrono::milliseconds(100)).isEmpty());

    // The reading thread lets go of the exclusive hold shortly after, and the same device opens
    // again; no stream is stored, so no reconnect line either.
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return model.startSerial(board.path(), SerialLineConfig{}) == std::nullopt; }));
    model.send(QStringLiteral("y"));
    EXPECT_EQ(board.received(1), QByteArray("y"));
    EXPECT_EQ(occurrences(model.engine(), QStringLiteral("──")), 0);
}

} // namespace
} // namespace tavik
