#pragma once

#include "Tavik/Core/ResolvedSettings.h"
#include "Tavik/Core/Site.h"
#include "Tavik/Core/SiteStore.h"

#include <QWidget>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace tavik {

class AppState;
class RiskMark;

// The summary of the site selected in the sidebar: what it is, how it is reached, and the two
// most frequent actions.
class SelectedSiteCard : public QWidget {
    Q_OBJECT
public:
    SelectedSiteCard(AppState& state, Site site, QWidget* parent = nullptr);

    // user@host:port, with "주소 없음" for an empty host and no port when it is 22; a serial
    // console's device and rate.
    static QString target(const Site& site, const ResolvedSettings& settings);
    static QString authDescription(AuthMethod auth, const std::optional<SiteStore::PasswordSource>& source);
    // "lock.fill" for a password in reach, else "key.horizontal".
    static QString authSymbol(AuthMethod auth, const std::optional<SiteStore::PasswordSource>& source);
    // The detail lines under the address: SSH-configuration origin, start path, tags (a serial
    // console's tags only).
    static QStringList detailLines(const Site& site, const ResolvedSettings& settings);

    const Site& site() const { return m_site; }
    bool isOpen() const;
    // Every line the card shows, in order (header name and level first).
    QStringList texts() const;
    QPushButton* connectButton() const { return m_connect; }
    QPushButton* settingsButton() const { return m_settings; }

    // Shows the site (this one or another) as the catalogue and the sessions have it now. The
    // card keeps its widgets and changes only what they show.
    void setSite(const Site& site);
    void refresh();

private:
    // Makes the widgets, with the fonts of the current scale.
    void build();

    AppState& m_state;
    Site m_site;
    QWidget* m_body = nullptr;
    QVBoxLayout* m_column = nullptr;
    RiskMark* m_mark = nullptr;
    QLabel* m_name = nullptr;
    QLabel* m_level = nullptr;
    // The address line and the detail lines under it; the unused ones hidden.
    QList<QLabel*> m_details;
    QWidget* m_authRow = nullptr;
    QLabel* m_authSymbol = nullptr;
    QLabel* m_authText = nullptr;
    QPushButton* m_connect = nullptr;
    QPushButton* m_settings = nullptr;
    double m_builtScale = 0;
    QString m_shownSymbol;
    QStringList m_texts;
};

} // namespace tavik
