// Whether a site's sign-in will use an installed key: the private half beside the ".pub" file must
// be one of the key files the site's sign-in method offers.
#include "TestPublicKeys.h"

#include "Tavik/Sessions/InstalledKeyUse.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace tavik {
namespace {

TEST(InstalledKeyUse, TheKeyIsUsedWhenTheSignInOffersItsPrivateHalf)
{
    // The temporary folder holds a home of its own, so the result does not depend on the keys of
    // whoever runs the test.
    test::TempDir dir;
    const QString home = QString::fromStdString(dir.file("home"));
    const QString ssh = home + "/.ssh";
    std::filesystem::create_directories(ssh.toStdString());
    // Automatic sign-in is expected to try the first two names unasked; "work" counts only where a
    // site names it as its key file.
    for (const char* name : {"id_ed25519", "id_rsa", "work"})
        test::writeKeyPair(ssh.toStdString(), name);
    // No file "lonely" is written, so a site naming that path matches the public key by name alone
    // and must still get notTried.
    test::writeFile((ssh + "/lonely.pub").toStdString(), test::ed25519KeyLine);
    // "alias" and "work" are two paths to one private key: comparing the paths as text would miss
    // the match the link case expects.
    std::filesystem::create_symlink((ssh + "/work").toStdString(), (ssh + "/alias").toStdString());

    using Kind = InstalledKeyUse::Kind;
    struct Case {
        const char* name;
        AuthMethod auth;
        std::optional<QString> identityFile;
        QString publicKey;
        Kind kind;
    };
    // The password row names the very key it asks about, so passwordOnly there can come only from
    // the sign-in method.
    const Case cases[] = {
        {"automatic, the first default key", AuthMethod::automatic, std::nullopt, ssh + "/id_ed25519.pub",
         Kind::used},
        {"automatic, the second default key", AuthMethod::automatic, std::nullopt, ssh + "/id_rsa.pub",
         Kind::used},
        {"automatic, a key it does not try", AuthMethod::automatic, std::nullopt, ssh + "/work.pub",
         Kind::notTried},
        {"automatic, the site's key file written with ~", AuthMethod::automatic, QString("~/.ssh/work"),
         ssh + "/work.pub", Kind::used},
        {"key file: the default keys are not tried", AuthMethod::keyFile, QString("~/.ssh/work"),
         ssh + "/id_ed25519.pub", Kind::notTried},
        {"key file named through a link", AuthMethod::keyFile, ssh + "/alias", ssh + "/work.pub", Kind::used},
        {"key file without one", AuthMethod::keyFile, std::nullopt, ssh + "/work.pub", Kind::notTried},
        {"a public key without its private half", AuthMethod::automatic, ssh + "/lonely", ssh + "/lonely.pub",
         Kind::notTried},
        {"password sign-in, whatever the key", AuthMethod::password, ssh + "/id_ed25519",
         ssh + "/id_ed25519.pub", Kind::passwordOnly},
    };
    for (const auto& c : cases) {
        EmbeddedTransportConfig config;
        config.auth = c.auth;
        config.identityFile = c.identityFile;
        // Passing home lets "~/.ssh/work" match the absolute path of work.pub; a failed row prints
        // its name and the rest still run.
        EXPECT_EQ(InstalledKeyUse::of(config, c.publicKey, home), c.kind) << c.name;
    }
}

} // namespace
} // namespace tavik
