#include "Tavik/Transport/RealHome.h"

#include <QDir>
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

using namespace tavik;

// The account database wins over $HOME (which a sandbox or a wrapper may point elsewhere), and
// the answer does not change once computed.
TEST(RealHome, ComesFromTheAccountDatabaseNotTheEnvironment)
{
    const passwd* entry = getpwuid(getuid());
    ASSERT_NE(entry, nullptr);
    const QString expected = QString::fromLocal8Bit(entry->pw_dir);

    const QByteArray saved = qgetenv("HOME");
    qputenv("HOME", "/nonexistent/sandbox-container");
    EXPECT_EQ(RealHome::lookUp(QStringLiteral("/fallback")), expected);
    EXPECT_EQ(RealHome::path(), expected);
    qputenv("HOME", saved);
    EXPECT_EQ(RealHome::path(), expected);
}
