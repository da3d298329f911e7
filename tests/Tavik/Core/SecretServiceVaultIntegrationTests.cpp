// The vault against a real Secret Service: a private D-Bus session with gnome-keyring-daemon
// holding an unlocked login keyring in a temporary home, checked from outside with secret-tool.
#include "Common/TestSupport.h"
#include "LogCapture.h"
#include "Tavik/Core/Secrets/SecretServiceVault.h"

#include <QThread>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace tavik;
namespace fs = std::filesystem;

namespace {

// Sets only the environment; the other options keep their defaults.
test::ProcessOptions withEnv(std::map<std::string, std::string> env)
{
    test::ProcessOptions options;
    options.env = std::move(env);
    return options;
}

// Runs a session bus with a keyring daemon for as long as the object lives. The constructor does
// not report failure itself: a test has to check ready() before using the rest, and can print
// log() to see what went wrong.
class KeyringSession {
public:
    KeyringSession()
    {
        const std::string home = dir_.file("home");
        const std::string runtime = dir_.file("run");
        fs::create_directories(home);
        fs::create_directories(runtime);
        // The XDG base directory rules want the runtime directory open to its owner alone.
        chmod(runtime.c_str(), 0700);
        env_ = {{"HOME", home},
                {"XDG_DATA_HOME", home + "/.local/share"},
                {"XDG_CONFIG_HOME", home + "/.config"},
                {"XDG_RUNTIME_DIR", runtime}};
        const std::string busFile = dir_.file("bus");
        // The address is written to a temporary name and then renamed, so the loop below sees
        // either no file or a complete line, never half of one. The keyring password reaches the
        // daemon on its standard input. The closing wait keeps the shell running, because
        // dbus-run-session ends the bus as soon as its command exits. The path stands in single
        // quotes and so must not contain one.
        const std::string script = "echo \"$DBUS_SESSION_BUS_ADDRESS\" > '" + busFile + ".tmp' && mv '" +
                                   busFile + ".tmp' '" + busFile +
                                   "'; printf keyring-pass | gnome-keyring-daemon --foreground --unlock "
                                   "--components=secrets & wait";
        session_ = std::make_unique<test::BackgroundProcess>(
            std::vector<std::string>{"dbus-run-session", "--", "sh", "-c", script}, dir_.file("session.log"),
            env_);
        // Up to 200 tries with 50 ms between them, about 10 seconds. The file is opened anew each
        // time, and while it does not exist address_ stays empty.
        for (int i = 0; i < 200 && address_.empty(); ++i) {
            std::ifstream in(busFile);
            std::getline(in, address_);
            if (address_.empty())
                QThread::msleep(50);
        }
        // Leaves ready_ false, which is how the caller learns that no bus came up.
        if (address_.empty())
            return;
        // Added only now because the bus chooses its address when it starts. From here on the
        // commands run with env_ talk to this private bus.
        env_["DBUS_SESSION_BUS_ADDRESS"] = address_;
        // Wait for the keyring to own the service name, so nothing activates a second daemon.
        for (int i = 0; i < 200 && !ready_; ++i) {
            const auto r =
                test::runProcess({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                                  "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                                  "string:org.freedesktop.secrets"},
                                 withEnv(env_));
            // NameHasOwner answers with a boolean, which dbus-send prints as text. A failed call
            // lacks that text as well and simply counts as not ready yet.
            ready_ = r.out.find("boolean true") != std::string::npos;
            if (!ready_)
                QThread::msleep(50);
        }
    }

    bool ready() const { return ready_; }
    const std::string& address() const { return address_; }

    // Runs secret-tool on the private bus, so a test can see what the vault stored without asking
    // the vault.
    test::ProcessResult secretTool(const std::vector<std::string>& args) const
    {
        std::vector<std::string> argv{"secret-tool"};
        argv.insert(argv.end(), args.begin(), args.end());
        return test::runProcess(argv, withEnv(env_));
    }

    std::string log() const { return test::readFile(dir_.file("session.log")); }

private:
    // Declared before session_ so that it is destroyed after it: the process object goes first,
    // while the directory holding its log and home is still there.
    test::TempDir dir_;
    std::map<std::string, std::string> env_;
    std::unique_ptr<test::BackgroundProcess> session_;
    std::string address_;
    bool ready_ = false;
};

} // namespace

TEST(SecretServiceVaultIntegration, StoresReadsUpdatesAndDeletesOneItemPerNode)
{
    KeyringSession keyring;
    ASSERT_TRUE(keyring.ready()) << keyring.log();
    // libsecret connects to the session bus on first use, which happens below.
    qputenv("DBUS_SESSION_BUS_ADDRESS", QByteArray::fromStdString(keyring.address()));

    SecretServiceVault vault;
    const QUuid site = QUuid::createUuid();
    const QUuid folder = QUuid::createUuid();
    const std::string account = PasswordVault::account(site).toStdString();
    // Pins the account text, since items already stored are found by it: a change of form would
    // make them unreachable.
    EXPECT_EQ(account, QUuid(site).toString(QUuid::WithoutBraces).toUpper().toStdString());
    const std::vector<std::string> query{"service", "io.tavik.Tavik.password", "account", account};

    // An item that does not exist reads as no value, not as an empty password.
    EXPECT_FALSE(vault.password(site).has_value());

    // save returns nothing on success and the reason as text on failure, so a failed check prints
    // why.
    ASSERT_EQ(
        vault.save(QStringLiteral("첫 비밀 p@ss"), site, PasswordVault::label(QStringLiteral("web"), false)),
        std::nullopt);
    ASSERT_EQ(vault.save(QStringLiteral("folder-secret"), folder,
                         PasswordVault::label(QStringLiteral("운영"), true)),
              std::nullopt);
    EXPECT_EQ(vault.password(site), QStringLiteral("첫 비밀 p@ss"));
    auto lookup = keyring.secretTool({"lookup", query[0], query[1], query[2], query[3]});
    EXPECT_EQ(lookup.exitCode, 0) << lookup.err;
    EXPECT_EQ(lookup.out, "첫 비밀 p@ss");

    // Saving again updates the one item, label included.
    ASSERT_EQ(vault.save(QStringLiteral("second"), site,
                         PasswordVault::label(QStringLiteral("web-renamed"), false)),
              std::nullopt);
    EXPECT_EQ(vault.password(site), QStringLiteral("second"));
    const auto search = keyring.secretTool({"search", "--all", query[0], query[1], query[2], query[3]});
    EXPECT_EQ(search.exitCode, 0) << search.err;
    // Both streams are searched, so it does not matter on which of them the tool prints a given
    // line.
    const std::string listing = search.out + search.err;
    std::size_t items = 0;
    // Counts the items by their "secret = " lines. A save that added a second item instead of
    // replacing the first would give 2.
    for (std::size_t at = listing.find("secret = "); at != std::string::npos;
         at = listing.find("secret = ", at + 1))
        ++items;
    EXPECT_EQ(items, 1u) << listing;
    EXPECT_NE(listing.find("label = Tavik — web-renamed"), std::string::npos) << listing;
    EXPECT_NE(listing.find("secret = second"), std::string::npos) << listing;

    const auto folderLookup = keyring.secretTool({"search", "--all", "service", "io.tavik.Tavik.password",
                                                  "account", PasswordVault::account(folder).toStdString()});
    // The folder flag passed to label() adds the suffix in brackets, which the site's label above
    // does not have.
    EXPECT_NE((folderLookup.out + folderLookup.err).find("label = Tavik — 운영 (폴더)"), std::string::npos);

    // Another program's item with bytes that are not UTF-8 reads as nothing.
    const QUuid foreign = QUuid::createUuid();
    // The doubled backslashes leave octal escapes for the shell's printf, which writes the bytes
    // FF FE. Neither byte can occur in UTF-8.
    const auto stored = test::runProcess(
        {"sh", "-c",
         "printf '\\377\\376' | secret-tool store --label=x service io.tavik.Tavik.password account " +
             PasswordVault::account(foreign).toStdString()},
        withEnv({{"DBUS_SESSION_BUS_ADDRESS", keyring.address()}}));
    ASSERT_EQ(stored.exitCode, 0) << stored.err;
    EXPECT_FALSE(vault.password(foreign).has_value());

    // Deleting removes only that node's item; deleting again is silent.
    test::LogCapture log;
    EXPECT_EQ(vault.remove(site), std::nullopt);
    // Nothing is left to delete, and that still counts as success. The empty log checked at the
    // end shows that it is not reported there either.
    EXPECT_EQ(vault.remove(site), std::nullopt);
    EXPECT_FALSE(vault.password(site).has_value());
    lookup = keyring.secretTool({"lookup", query[0], query[1], query[2], query[3]});
    EXPECT_NE(lookup.exitCode, 0);
    EXPECT_EQ(vault.password(folder), QStringLiteral("folder-secret"));
    EXPECT_TRUE(log.lines().isEmpty());
}

TEST(SecretServiceVaultIntegration, WithoutAKeyringSavingAndDeletingAreRefusedWithItsReason)
{
    // No Secret Service to reach: never a plaintext fallback, and the callers hear why.
    test::TempDir dir;
    // A null array means that the variable was not set, an empty one that it was set to nothing.
    // The restore below needs the difference.
    const QByteArray before = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    // A socket path inside the new temporary directory, where no bus is listening.
    qputenv("DBUS_SESSION_BUS_ADDRESS",
            QByteArray("unix:path=") + QByteArray::fromStdString(dir.file("no-bus")));
    SecretServiceVault vault;
    const QUuid site = QUuid::createUuid();
    test::LogCapture log;
    const auto saved = vault.save(QStringLiteral("secret-never-shown"), site,
                                  PasswordVault::label(QStringLiteral("web"), false));
    const auto removed = vault.remove(site);
    // Restored before the first ASSERT, which would otherwise leave the test early with the
    // process still pointed at the dead address.
    if (before.isNull())
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    else
        qputenv("DBUS_SESSION_BUS_ADDRESS", before);
    ASSERT_TRUE(saved.has_value());
    EXPECT_FALSE(saved->trimmed().isEmpty());
    ASSERT_TRUE(removed.has_value());
    EXPECT_FALSE(removed->trimmed().isEmpty());
    // Neither the reasons given to the caller nor the log may contain the password that could not
    // be saved.
    for (const auto& text : {*saved, *removed, log.lines().join(QLatin1Char('\n'))})
        EXPECT_FALSE(text.contains(QStringLiteral("secret-never-shown"))) << text.toStdString();
    // The old bus address is back by now, but the id is new and its save was refused, so there is
    // nothing to find.
    EXPECT_FALSE(vault.password(site).has_value());
}
