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

TEST_F(KeyInstall, TheExplanationSaysHowTheKeyGoesAndWhatComesOfItForThisSite)
{
    // The key goes over the site's own connection, so nothing is typed into a terminal; whether the
    // next connection uses it depends on the site's sign-in and on which key is chosen.
    const QString ssh = dataDir() + "/home/.ssh";
    QDir().mkpath(ssh);
    for (const char* name : {"id_ed25519", "work"})
        writeKeyPair(ssh.toStdString(), name);
    const QString howSent =
        "Tavik이 이 사이트의 연결로 키를 보냅니다. 이미 연결되어 있으면 아무것도 묻지 않고, 아니면 사이트의 "
        "인증 방식대로 접속하며 패스워드가 필요하면 저장해 둔 패스워드를 쓰거나 창을 띄워 묻습니다.";
    const QString used = "등록하면 다음부터 패스워드 없이 연결됩니다.";
    const QString passwordOnly = "이 사이트는 인증 방식이 '패스워드'여서 등록해도 다음 접속은 패스워드로 "
                                 "로그인합니다 — 키로 붙으려면 사이트 설정의 인증 방식을 '자동'이나 '키 "
                                 "파일'로 바꾸십시오.";
    const QString notTried = "이 사이트의 로그인은 이 키를 쓰지 않아 등록해도 패스워드 없이 연결되지 "
                             "않습니다 — 쓰려면 사이트 설정에서 이 키의 개인 키를 키 파일로 지정하십시오.";
    struct Case {
        const char* name;
        AuthMethod auth;
        std::optional<QString> identityFile;
        QString chosen;
        QString promise;
    };
    const QList<Case> cases{
        {"automatic, a default key", AuthMethod::automatic, std::nullopt, "id_ed25519.pub", used},
        {"automatic, a key it does not try", AuthMethod::automatic, std::nullopt, "work.pub", notTried},
        {"the key file is the key", AuthMethod::keyFile, ssh + "/work", "work.pub", used},
        {"the key file is another key", AuthMethod::keyFile, ssh + "/work", "id_ed25519.pub", notTried},
        {"password sign-in", AuthMethod::password, std::nullopt, "id_ed25519.pub", passwordOnly},
    };
    int sites = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Site site = serverSite(QString("site %1").arg(++sites));
        site.settings.auth = c.auth;
        site.settings.identityFile = c.identityFile;
        site = addSite(site);
        auto hosted = host(std::make_unique<KeyInstallSheet>(*state, site, nullptr, ssh));
        hosted->setSelected(ssh + "/" + c.chosen);
        ASSERT_EQ(hosted->selected(), ssh + "/" + c.chosen);
        QStringList texts;
        for (const QLabel* label : hosted->findChildren<QLabel*>())
            texts.append(label->text());
        EXPECT_TRUE(texts.contains(c.promise)) << texts.join("\n").toStdString();
        EXPECT_TRUE(texts.contains(howSent)) << texts.join("\n").toStdString();
        for (const QString& text : texts)
            EXPECT_FALSE(text.contains("터미널에 직접")) << text.toStdString();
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
