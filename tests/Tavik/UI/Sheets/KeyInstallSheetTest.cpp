#include "UI/FileViewsFixture.h"
#include "UI/WheelTurn.h"

#include "Sessions/TestPublicKeys.h"
#include "Tavik/UI/Sheets/KeyInstallSheet.h"

#include <QComboBox>
#include <QDir>
#include <QPushButton>
#include <QTest>

#include <sys/stat.h>

namespace tavik::test {
namespace {

class KeyInstall : public FileViewsFixture {
protected:
    QString keyFolder(const QMap<QString, QString>& files)
    {
        const QString folder = dataDir() + "/ssh-" + QString::number(++m_folders);
        QDir().mkpath(folder);
        for (auto it = files.begin(); it != files.end(); ++it)
            writeFile(std::filesystem::path((folder + "/" + it.key()).toStdString()),
                      it.value().toStdString());
        return folder;
    }

    int m_folders = 0;
};

TEST_F(KeyInstall, ListsPublicKeysInPlainOrderAndPreselectsEd25519)
{
    struct Case {
        QStringList files;
        QStringList listed;
        QString selected;
    };
    const QList<Case> cases{
        {{"id_rsa.pub", "id_ed25519.pub", "id_ed25519"}, {"id_ed25519.pub", "id_rsa.pub"}, "id_ed25519.pub"},
        {{"id_ed25519.pub", "aaa_ed25519.pub"}, {"aaa_ed25519.pub", "id_ed25519.pub"}, "aaa_ed25519.pub"},
        {{"id_rsa.pub", "id_ecdsa.pub"}, {"id_ecdsa.pub", "id_rsa.pub"}, "id_ecdsa.pub"},
        {{"b.pub", "Z.pub", ".hidden.pub", "x.PUB"}, {".hidden.pub", "Z.pub", "b.pub"}, ".hidden.pub"},
        {{"config", "known_hosts"}, {}, ""},
    };
    for (const auto& c : cases) {
        QMap<QString, QString> files;
        for (const QString& name : c.files)
            files[name] = QString::fromUtf8(ed25519KeyLine) + "\n";
        const QString folder = keyFolder(files);
        const auto found = KeyInstallSheet::loadKeys(folder);
        QStringList names;
        for (const auto& key : found.keys)
            names.append(key.path.section('/', -1));
        EXPECT_EQ(names, c.listed) << c.files.join(",").toStdString();
        EXPECT_EQ(found.selected.value_or(QString()).section('/', -1), c.selected);
    }
    const auto missing = KeyInstallSheet::loadKeys(dataDir() + "/no-such-folder");
    EXPECT_TRUE(missing.keys.isEmpty());
    EXPECT_FALSE(missing.selected);

    struct Comment {
        QString line;
        QString comment;
    };
    for (const Comment& c : {Comment{"ssh-ed25519 AAAA", ""}, Comment{"ssh-ed25519 AAAA me@box\n", "me@box"},
                             Comment{"ssh-rsa  AAAA   work laptop key\n", "work laptop key"},
                             Comment{"ssh-ed25519 AAAA \n", ""}, Comment{"", ""}})
        EXPECT_EQ(KeyInstallSheet::comment(c.line), c.comment) << c.line.toStdString();
    EXPECT_EQ(KeyInstallSheet::itemTitle({"/h/.ssh/id.pub", ""}), "id.pub");
    EXPECT_EQ(KeyInstallSheet::loadKeys(keyFolder({{"id_rsa.pub", QString::fromUtf8(rsaKeyLine) + "\n"}}))
                  .keys.first()
                  .comment,
              "");
    EXPECT_EQ(KeyInstallSheet::itemTitle({"/h/.ssh/id.pub", "me@box"}), "id.pub — me@box");
}

TEST_F(KeyInstall, OnlySmallRegularFilesThatHoldAPublicKeyAreListed)
{
    // A ".pub" name promises nothing: a FIFO would hang the window, a huge file would be read
    // whole, and a private key saved under that name would show its body as the "comment".
    const QString folder = keyFolder({
        {"good_ed25519.pub", QString::fromUtf8(ed25519KeyLine) + "\n"},
        {"private.pub", "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAA secret\n"
                        "-----END OPENSSH PRIVATE KEY-----\n"},
        {"not-a-key.pub", "ssh-ed25519 AAAA me@box\n"},
        {"huge.pub", QString::fromUtf8(ed25519KeyLine) + QString(70000, ' ') + "x\n"},
    });
    ASSERT_EQ(::mkfifo((folder + "/fifo.pub").toUtf8().constData(), 0644), 0);
    ASSERT_TRUE(QDir().mkpath(folder + "/folder.pub"));
    const auto found = KeyInstallSheet::loadKeys(folder);
    ASSERT_EQ(found.keys.size(), 1);
    EXPECT_EQ(found.keys.first().path, folder + "/good_ed25519.pub");
    EXPECT_EQ(found.keys.first().comment, "me@laptop");
    EXPECT_EQ(found.selected, folder + "/good_ed25519.pub");
}

TEST_F(KeyInstall, TargetNamesTheServer)
{
    struct Case {
        std::optional<QString> alias;
        bool imported;
        std::optional<QString> user;
        qint64 port;
        QString target;
    };
    const QList<Case> cases{
        {QString("prod-db"), true, QString("ops"), 2200, "prod-db"},
        {std::nullopt, true, QString("ops"), 22, "web"},
        {std::nullopt, false, QString("ops"), 22, "ops@web.example"},
        {std::nullopt, false, QString("ops"), 2200, "ops@web.example:2200"},
        {std::nullopt, false, std::nullopt, 2200, "web.example:2200"},
        {std::nullopt, false, std::nullopt, 22, "web.example"},
    };
    for (const auto& c : cases) {
        Site site = serverSite();
        site.sshConfigAlias = c.alias;
        site.importedFromSSHConfig = c.imported;
        ResolvedSettings settings;
        settings.username = c.user;
        settings.port = c.port;
        EXPECT_EQ(KeyInstallSheet::target(site, settings), c.target);
    }
}

TEST_F(KeyInstall, InstallsTheChosenKeyOrCancels)
{
    Site site = serverSite();
    site.settings.username = QString("ops");
    site = addSite(site);
    const QString folder = keyFolder({{"id_ed25519.pub", QString::fromUtf8(ed25519KeyLine) + "\n"},
                                      {"id_rsa.pub", QString::fromUtf8(rsaKeyLine) + "\n"}});
    state->setKeyInstallSiteID(site.id);
    {
        auto hosted = host(std::make_unique<KeyInstallSheet>(*state, site, nullptr, folder));
        KeyInstallSheet& sheet = *hosted.body;
        EXPECT_EQ(sheet.targetLabel()->text(), "ops@web.example");
        ASSERT_TRUE(sheet.picker());
        EXPECT_EQ(sheet.picker()->count(), 2);
        EXPECT_EQ(sheet.picker()->currentText(), "id_ed25519.pub — me@laptop");
        // A wheel turn over the picker chooses no other key.
        turnWheelOver(sheet.picker(), -120);
        EXPECT_EQ(sheet.selected(), folder + "/id_ed25519.pub");
        sheet.picker()->setCurrentIndex(1);
        EXPECT_EQ(sheet.selected(), folder + "/id_rsa.pub");
        EXPECT_TRUE(sheet.installButton()->isDefault());
        ASSERT_TRUE(processEventsUntil([&] { return hosted.dialog->maximumWidth() == 4000; }))
            << "the user may resize this sheet";
        EXPECT_EQ(hosted.dialog->minimumSize(), KeyInstallSheet::minimumSheetSize());
        QTest::keyClick(hosted.dialog.get(), Qt::Key_Return);
    }
    EXPECT_FALSE(state->keyInstallSiteID());
    EXPECT_EQ(banner(), "web · 공개키 등록");
    ASSERT_TRUE(state->sessions().active());
    EXPECT_EQ(state->sessions().active()->site().id, site.id);

    // Without keys: the explanation, and nothing can be installed; Escape closes.
    state->setKeyInstallSiteID(site.id);
    auto hosted = host(std::make_unique<KeyInstallSheet>(*state, site, nullptr, keyFolder({})));
    KeyInstallSheet& empty = *hosted.body;
    ASSERT_TRUE(empty.noKeysLabel());
    EXPECT_TRUE(empty.noKeysLabel()->text().contains("<code>~/.ssh</code>"));
    EXPECT_FALSE(empty.picker());
    EXPECT_FALSE(empty.installButton()->isEnabled());
    const int sessions = int(state->sessions().sessions().size());
    QTest::keyClick(hosted.dialog.get(), Qt::Key_Return);
    EXPECT_TRUE(state->keyInstallSiteID());
    EXPECT_TRUE(SheetBody::hasCancelRole(empty.cancelButton()));
    empty.cancelButton()->click();
    EXPECT_FALSE(state->keyInstallSiteID());
    EXPECT_EQ(state->sessions().sessions().size(), sessions);
}

} // namespace
} // namespace tavik::test
