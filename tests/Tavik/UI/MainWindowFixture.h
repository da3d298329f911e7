#pragma once
// An application state with fake transports, plus helpers to open sessions at a risk level, reach
// their shell channel, and show widgets at a fixed size.

#include "App/AppStateFixture.h"

#include "Support/FakeTerminalChannel.h"

#include <QApplication>
#include <QTest>
#include <QWidget>

#include <memory>

namespace tavik::test {

class MainWindowFixture : public AppStateFixture {
protected:
    void SetUp() override
    {
        AppStateFixture::SetUp();
        makeState();
    }

    // A connected session of a new catalogue site.
    std::shared_ptr<Session> openSession(const QString& name = QStringLiteral("web-01"),
                                         RiskLevel risk = RiskLevel::development,
                                         std::optional<SiteColor> colour = std::nullopt)
    {
        Site site = serverSite(name, name + QStringLiteral(".example"));
        site.settings.risk = risk;
        site.settings.color = colour;
        return openConnected(addSite(site));
    }

    // The shell channel the session's terminal writes to.
    std::shared_ptr<FakeTerminalChannel> shellOf(const std::shared_ptr<Session>& session) const
    {
        const auto transport = std::dynamic_pointer_cast<FakeTransport>(session->embeddedTransport());
        return transport ? transport->lastShell() : nullptr;
    }

    // Shows a top-level widget at the size and waits until it is exposed.
    static void show(QWidget& widget, QSize size)
    {
        widget.resize(size);
        widget.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
    }
};

} // namespace tavik::test
