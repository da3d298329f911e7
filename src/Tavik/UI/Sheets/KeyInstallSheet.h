#pragma once

#include "Tavik/Core/ResolvedSettings.h"
#include "Tavik/Core/Site.h"
#include "Tavik/Transport/EmbeddedTransportConfig.h"
#include "Tavik/UI/Sheets/SheetBody.h"

#include <QList>
#include <QString>

#include <optional>

class QComboBox;

namespace tavik {

class AppState;

// Puts one of the user's own public keys on a site's server: lists the public-key files of the
// real home's .ssh folder, preselects an Ed25519 key, and hands the chosen file to the
// application state. The sheet itself writes nothing.
class KeyInstallSheet : public SheetBody {
    Q_OBJECT
public:
    struct PublicKey {
        QString path;
        QString comment;

        bool operator==(const PublicKey&) const = default;
    };
    struct Keys {
        QList<PublicKey> keys;
        std::optional<QString> selected;
    };

    // The keys come from the real home's .ssh folder unless another folder is given; the folder
    // above it holds the default keys the site's sign-in tries.
    KeyInstallSheet(AppState& state, Site site, QWidget* parent = nullptr,
                    std::optional<QString> sshFolder = {});

    const Site& site() const { return m_site; }
    const QList<PublicKey>& keys() const { return m_keys; }
    const std::optional<QString>& selected() const { return m_selected; }
    void setSelected(const std::optional<QString>& path);

    // The ".pub" files of a folder that hold one public key (small regular files only), in plain
    // order, with the preselected one.
    static Keys loadKeys(const QString& folder);
    // The third blank-separated piece of a key line, trimmed; empty when there is none.
    static QString comment(const QString& keyLine);
    static QString target(const Site& site, const ResolvedSettings& settings);
    static QString itemTitle(const PublicKey& key);

    static QSize minimumSheetSize();

    QComboBox* picker() const { return m_picker; }
    QLabel* noKeysLabel() const { return m_noKeys; }
    QLabel* targetLabel() const { return m_target; }
    // What will come of the installation for this site and key, and how the key is sent.
    QLabel* keyUseLabel() const { return m_keyUse; }
    QLabel* howSentLabel() const { return m_howSent; }
    QPushButton* installButton() const { return m_install; }
    QPushButton* cancelButton() const { return m_cancel; }

private:
    QWidget* row(const QString& title, QWidget* content);
    QString keyUseSentence() const;

    AppState& m_state;
    Site m_site;
    // How the site's session would connect, and the home of its default keys.
    EmbeddedTransportConfig m_config;
    QString m_home;
    QList<PublicKey> m_keys;
    std::optional<QString> m_selected;
    QComboBox* m_picker = nullptr;
    QLabel* m_noKeys = nullptr;
    QLabel* m_target = nullptr;
    QLabel* m_keyUse = nullptr;
    QLabel* m_howSent = nullptr;
    QPushButton* m_install = nullptr;
    QPushButton* m_cancel = nullptr;
};

} // namespace tavik
