#pragma once
// Shared by the session and session-manager tests: a test environment, site builders and a
// fixture that installs a fake transport factory.

#include "Tavik/Features/Terminal/TerminalModel.h"
#include "Tavik/Sessions/Session.h"
#include "Tavik/Sessions/SessionEnvironment.h"
#include "Tavik/Transport/EmbeddedTransportRegistry.h"

#include "Common/TestSupport.h"
#include "Support/AwaitFuture.h"
#include "Support/FakeTransport.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace tavik {

// "connecting", "signing in", "failed(<sentence>)"...: a state log that differs reads as one.
inline void PrintTo(const ConnectionState& state, std::ostream* os)
{
    switch (state.kind()) {
    case ConnectionState::Kind::idle:
        *os << "idle";
        return;
    case ConnectionState::Kind::connecting:
        *os << (state.isSigningIn() ? "signing in" : "connecting");
        return;
    case ConnectionState::Kind::connected:
        *os << "connected";
        return;
    case ConnectionState::Kind::failed:
        *os << "failed(" << state.message().toStdString() << ")";
        return;
    }
}

} // namespace tavik

namespace tavik::test {

inline SessionEnvironment testEnvironment(const QString& localRoot, const QString& sshConfigPath = QString())
{
    SessionEnvironment environment;
    environment.sshConfigPath =
        sshConfigPath.isEmpty() ? localRoot + QStringLiteral("/no-such-config") : sshConfigPath;
    environment.localRootPath = [localRoot] { return localRoot; };
    environment.loginName = QStringLiteral("login");
    environment.scanSerialDevices = [] { return QList<SerialDeviceInfo>{}; };
    environment.clock = [] { return QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC); };
    environment.unplugPollInterval = std::chrono::milliseconds(10);
    environment.mirrorHoldInterval = std::chrono::milliseconds(40);
    return environment;
}

inline Site serverSite(const QString& name = QStringLiteral("web"),
                       const QString& host = QStringLiteral("web.example"))
{
    Site site;
    site.name = name;
    site.host = host;
    return site;
}

// The screen's text, a line each, up to its last line with text: what a failure shows.
inline std::string screenText(const VTEngine& engine)
{
    QStringList lines;
    for (const auto& row : engine.buffer())
        lines.append(VTEngine::plainText(row).trimmed());
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines.join(QStringLiteral("\n")).toStdString();
}

// The engine must look exactly like an engine that was fed `bytes` alone.
inline void expectEngineFedExactly(const VTEngine& engine, const QByteArray& bytes)
{
    VTEngine reference(engine.rows(), engine.columns());
    reference.feed(bytes);
    EXPECT_EQ(screenText(engine), screenText(reference));
    EXPECT_EQ(engine.buffer(), reference.buffer());
    EXPECT_EQ(engine.scrollback().size(), reference.scrollback().size());
    EXPECT_EQ(engine.cursorRow(), reference.cursorRow());
    EXPECT_EQ(engine.cursorColumn(), reference.cursorColumn());
}

inline bool settle(std::chrono::milliseconds time = std::chrono::milliseconds(20))
{
    return processEventsUntil([] { return false; }, time);
}

// Handles what is posted for a bounded number of turns of the event loop, without waiting on the
// clock: what a change set going has run when it returns.
inline void runTurns(int turns = 200)
{
    for (int i = 0; i < turns; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// Installs a factory that hands out one fake transport per session and remembers the settings.
class SessionFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        EmbeddedTransportRegistry::factory = [this](const EmbeddedTransportConfig& config) {
            configs.append(config);
            auto transport = makeTransport();
            transports.append(transport);
            return std::static_pointer_cast<ServerTransport>(transport);
        };
    }
    void TearDown() override
    {
        // A case's handlers may reach its locals, gone by now: what it left running gets the plain
        // fake's answers.
        for (const auto& transport : transports) {
            transport->runHandler = nullptr;
            transport->transferHandler = nullptr;
        }
        EmbeddedTransportRegistry::factory = nullptr;
        settle(std::chrono::milliseconds(5));
    }

    virtual std::shared_ptr<FakeTransport> makeTransport() { return std::make_shared<FakeTransport>(); }

    SessionEnvironment environment() const { return testEnvironment(QString::fromStdString(home.path())); }

    std::shared_ptr<Session> makeSession(const Site& site, const ResolvedSettings& settings = {})
    {
        return Session::create(site, settings, environment());
    }

    TempDir home;
    QList<EmbeddedTransportConfig> configs;
    QList<std::shared_ptr<FakeTransport>> transports;
};

} // namespace tavik::test
