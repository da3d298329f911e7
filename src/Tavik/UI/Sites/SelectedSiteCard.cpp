/*
 * Keeps one set of widgets and fills it from the selected site, its resolved settings and its
 * password source. refresh() is the centre: the constructor, setSite(), and the session and scale
 * signals all end there, and it calls build() only when no widgets exist or the font scale has
 * changed. The static functions turn a site and its settings into text without touching the
 * widgets. The same pass that sets the labels writes m_texts, so texts() follows what the card
 * shows.
 */
#include "Tavik/UI/Sites/SelectedSiteCard.h"

#include "Tavik/App/AppState.h"
#include "Tavik/App/Typography.h"
#include "Tavik/Sessions/Session.h"
#include "Tavik/Sessions/SessionManager.h"
#include "Tavik/UI/Sites/SiteViewStyle.h"
#include "Tavik/UI/Widgets/RiskMark.h"
#include "Tavik/UI/Widgets/SystemSymbol.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tavik {

namespace {

using Tone = SiteViewStyle::Tone;

QLabel* selectedCardDetail(const QString& text)
{
    return SiteViewStyle::elidedLabel(text, Qt::ElideMiddle, 10, Tone::secondary, QFont::Normal, true);
}

// Tags web and db give "#web #db".
QString tagLine(const Site& site)
{
    QStringList tags;
    for (const QString& tag : site.tags)
        tags.append(QLatin1Char('#') + tag);
    return tags.join(QLatin1Char(' '));
}

} // namespace

QString SelectedSiteCard::target(const Site& site, const ResolvedSettings& settings)
{
    // A serial console has no address, user or port: it is reached through its device.
    if (site.isSerial())
        return Session::serialLine(site, std::nullopt, settings.baudRate);
    // User deploy, host db1 and port 2222 give deploy@db1:2222; without a username the @ goes too.
    QString out;
    if (settings.username)
        out += *settings.username + QLatin1Char('@');
    out += site.host.isEmpty() ? SiteViewStyle::text("주소 없음") : site.host;
    if (settings.port != 22)
        out += QLatin1Char(':') + QString::number(settings.port);
    return out;
}

QString SelectedSiteCard::authDescription(AuthMethod auth,
                                          const std::optional<SiteStore::PasswordSource>& source)
{
    switch (auth) {
    case AuthMethod::automatic:
        return SiteViewStyle::text("자동 인증");
    case AuthMethod::keyFile:
        return SiteViewStyle::text("키 파일");
    case AuthMethod::password:
        break;
    }
    // Only password sign-in reaches this point; for the other two methods a source in reach plays
    // no part.
    if (!source)
        return SiteViewStyle::text("패스워드 · 연결할 때 묻습니다");
    if (source->isSelf)
        return SiteViewStyle::text("패스워드 · 이 서버");
    return SiteViewStyle::text("패스워드 · %1").arg(source->name);
}

QString SelectedSiteCard::authSymbol(AuthMethod auth, const std::optional<SiteStore::PasswordSource>& source)
{
    // The condition groups as (password and source): a password that will be asked for on
    // connecting has no source and shows the key.
    return auth == AuthMethod::password && source ? QStringLiteral("lock.fill")
                                                  : QStringLiteral("key.horizontal");
}

QStringList SelectedSiteCard::detailLines(const Site& site, const ResolvedSettings& settings)
{
    QStringList lines;
    // A serial line has no remote folders; its tags are all it shares with a server here.
    if (site.isSerial()) {
        if (!site.tags.isEmpty())
            lines.append(tagLine(site));
        return lines;
    }
    // An alias wins over the import flag, so there is at most one origin line; without an alias
    // the site's own name stands in.
    if (site.sshConfigAlias)
        lines.append(QStringLiteral("~/.ssh/config · ") + *site.sshConfigAlias);
    else if (site.importedFromSSHConfig)
        lines.append(QStringLiteral("~/.ssh/config · ") + site.name);
    if (settings.defaultRemotePath != QStringLiteral("~"))
        lines.append(settings.defaultRemotePath);
    if (!site.tags.isEmpty())
        lines.append(tagLine(site));
    return lines;
}

SelectedSiteCard::SelectedSiteCard(AppState& state, Site site, QWidget* parent)
    : QWidget(parent), m_state(state), m_site(std::move(site))
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(10, 8, 10, 8);
    outer->setSpacing(0);
    // An opened or closed session changes the connect button's text; a new scale makes refresh()
    // build the widgets afresh, since their fonts are set only in build().
    connect(&m_state.sessions(), &SessionManager::sessionsChanged, this, &SelectedSiteCard::refresh);
    connect(&Typography::shared(), &Typography::scaleChanged, this, &SelectedSiteCard::refresh);
    refresh();
}

bool SelectedSiteCard::isOpen() const
{
    // One session of this site is enough, compared by id because m_site is a copy that may differ
    // in its other fields.
    for (const auto& session : m_state.sessions().sessions())
        if (session->site().id == m_site.id)
            return true;
    return false;
}

QStringList SelectedSiteCard::texts() const
{
    return m_texts;
}

void SelectedSiteCard::setSite(const Site& site)
{
    m_site = site;
    refresh();
}

void SelectedSiteCard::build()
{
    if (m_body) {
        m_body->hide();
        m_body->deleteLater();
    }
    // The old labels go with the old body, so pointers kept here would dangle. The symbol is
    // forgotten too: otherwise refresh() would find it unchanged and leave the new label without a
    // picture.
    m_details.clear();
    m_shownSymbol.clear();
    m_builtScale = Typography::shared().scale();
    m_body = new QWidget(this);
    layout()->addWidget(m_body);
    m_column = new QVBoxLayout(m_body);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(5);

    auto* header = new QHBoxLayout;
    header->setSpacing(5);
    m_mark = new RiskMark(RiskLevel::development, SiteColor::gray);
    header->addWidget(m_mark);
    m_name = SiteViewStyle::elidedLabel(QString(), Qt::ElideRight, 13, Tone::primary, QFont::DemiBold);
    header->addWidget(m_name, 1);
    header->addSpacing(4);
    m_level = SiteViewStyle::label(QString(), 9, Tone::primary, QFont::Bold);
    header->addWidget(m_level);
    m_column->addLayout(header);

    // A widget rather than a bare layout, so refresh() can hide the whole row with one call.
    m_authRow = new QWidget;
    auto* auth = new QHBoxLayout(m_authRow);
    auth->setContentsMargins(0, 0, 0, 0);
    auth->setSpacing(4);
    m_authSymbol = new QLabel;
    m_authSymbol->setObjectName(QStringLiteral("authSymbol"));
    auth->addWidget(m_authSymbol);
    m_authText = SiteViewStyle::elidedLabel(QString(), Qt::ElideMiddle, 10, Tone::secondary);
    auth->addWidget(m_authText, 1);
    m_column->addWidget(m_authRow);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(6);
    buttons->setContentsMargins(0, 2, 0, 0);
    m_connect = new QPushButton;
    m_settings = new QPushButton(SiteViewStyle::text("설정…"));
    for (QPushButton* button : {m_connect, m_settings}) {
        button->setFont(SiteViewStyle::font(10));
        button->setAutoDefault(false);
        buttons->addWidget(button);
    }
    buttons->addStretch(1);
    m_column->addLayout(buttons);
    connect(m_connect, &QPushButton::clicked, this, [this] {
        // The card's copy may be a redraw old; open what the catalogue holds now.
        if (auto site = m_state.store().site(m_site.id))
            m_state.open(*site, false);
    });
    connect(m_settings, &QPushButton::clicked, this,
            [this] { m_state.setInspectorTarget(SiteInspectorTarget::site(m_site.id)); });
}

void SelectedSiteCard::refresh()
{
    if (!m_body || m_builtScale != Typography::shared().scale())
        build();
    const SiteStore& store = m_state.store();
    const ResolvedSettings settings = store.resolved(m_site);
    const auto source = store.passwordSource(m_site);

    m_mark->set(settings.risk, settings.color);
    m_name->setText(m_site.name);
    m_level->setText(title(settings.risk));
    QPalette palette = m_level->palette();
    palette.setColor(QPalette::WindowText, color(settings.color));
    m_level->setPalette(palette);
    m_texts = QStringList{m_site.name, title(settings.risk)};

    QStringList lines{target(m_site, settings)};
    lines << detailLines(m_site, settings);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (i == m_details.size()) {
            // Below the header and the lines before it.
            m_details.append(selectedCardDetail(QString()));
            m_column->insertWidget(int(1 + i), m_details.last());
        }
        m_details[i]->setText(lines[i]);
        // A reused label may have been hidden by a site with fewer lines.
        m_details[i]->show();
    }
    // After a site with four lines, one with two leaves labels 2 and 3 hidden in place, ready for
    // the next.
    for (qsizetype i = lines.size(); i < m_details.size(); ++i)
        m_details[i]->hide();
    m_texts << lines;

    // Nobody signs in on a serial line: the way of authenticating is a server's line only.
    m_authRow->setVisible(!m_site.isSerial());
    if (!m_site.isSerial()) {
        const QString symbol = authSymbol(settings.auth, source);
        // Drawing the pixmap is skipped while the symbol stays; a new scale still redraws it, as
        // build() clears m_shownSymbol.
        if (symbol != m_shownSymbol) {
            const int size = int(Typography::shared().fontSize(9) + 0.5);
            m_authSymbol->setPixmap(SystemSymbol::icon(symbol).pixmap(size, size));
            m_authSymbol->setAccessibleName(symbol);
            m_shownSymbol = symbol;
        }
        const QString description = authDescription(settings.auth, source);
        m_authText->setText(description);
        // A serial site never gets here, so texts() leaves out the sign-in line just as the card
        // does.
        m_texts << description;
    }

    m_connect->setText(isOpen() ? SiteViewStyle::text("이 세션으로") : SiteViewStyle::text("접속"));
}

} // namespace tavik
