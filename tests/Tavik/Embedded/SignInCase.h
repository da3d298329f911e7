#pragma once

#include "Common/TestSupport.h"
#include "Tavik/Core/Secrets/MemoryPasswordVault.h"
#include "Tavik/Transport/EmbeddedTransportRegistry.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QString>

#include <memory>

namespace tavik::test {

// A case that signs in as the app does, with a client side of its own: a home with an empty .ssh, a
// vault, and a known-hosts file (TAVIK_KNOWN_HOSTS) in the case's folder. The questions the case
// answers through the registry's hooks are taken back when it ends.
struct SignInCase : ::testing::Test {
    TempDir dir;
    QString home = QString::fromStdString(dir.file("home"));
    std::shared_ptr<MemoryPasswordVault> vault = std::make_shared<MemoryPasswordVault>();

    void SetUp() override
    {
        QDir().mkpath(home + "/.ssh");
        qputenv("TAVIK_KNOWN_HOSTS", QByteArray::fromStdString(dir.file("known_hosts")));
    }
    void TearDown() override
    {
        EmbeddedTransportRegistry::hostKeyDecision = {};
        EmbeddedTransportRegistry::interactivePrompt = {};
        qunsetenv("TAVIK_KNOWN_HOSTS");
    }
};

} // namespace tavik::test
