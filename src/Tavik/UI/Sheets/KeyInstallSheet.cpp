/*
 * Lets the user pick a public key file and asks the application state to install it on the site's
 * server. The constructor resolves the site's settings, loads the keys and builds the rows;
 * m_config, m_home and m_selected must be set before the sentence about the key's use is first
 * composed. Later choices run through the picker's signal, which updates m_selected, the install
 * button and that sentence together. Installing passes the site and the path to AppState,
 * cancelling clears the state's key-install site, and neither handler closes the sheet itself.
 */
#include "Tavik/UI/Sheets/KeyInstallSheet.h"

#include "Tavik/App/AppState.h"
#include "Tavik/App/Localized.h"
#include "Tavik/App/Typography.h"
#include "Tavik/Core/SiteStore.h"
#include "Tavik/Sessions/InstalledKeyUse.h"
#include "Tavik/Sessions/PublicKeyInstallCommand.h"
#include "Tavik/Sessions/SessionConnectionSettings.h"
#include "Tavik/Transport/PathWords.h"
#include "Tavik/Transport/RealHome.h"
#include "Tavik/UI/Sites/SettingsMetrics.h"
#include "Tavik/UI/Widgets/WheelPassThrough.h"
#include "Tavik/UI/Window/WindowAccessor.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace tavik {

QString KeyInstallSheet::comment(const QString& keyLine)
{
    // The split only counts the pieces. The comment is cut from the original line, so its inner
    // spaces survive: "ssh-ed25519 AAAA my  laptop" gives "my  laptop" with both blanks.
    const QStringList pieces = keyLine.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (pieces.size() < 3)
        return {};
    // At most two splits: the comment is everything after the second run of spaces.
    qsizetype at = 0;
    // Each round skips blanks and then one word, first the key type, then the key data. The size
    // checks stop the walk at the end of the line.
    for (int piece = 0; piece < 2; ++piece) {
        while (at < keyLine.size() && keyLine.at(at) == u' ')
            ++at;
        while (at < keyLine.size() && keyLine.at(at) != u' ')
            ++at;
    }
    while (at < keyLine.size() && keyLine.at(at) == u' ')
        ++at;
    return keyLine.mid(at).trimmed();
}

KeyInstallSheet::Keys KeyInstallSheet::loadKeys(const QString& folder)
{
    Keys result;
    const QDir dir(folder);
    // Hidden and special entries are listed as well, because the load below decides what
    // qualifies. A missing folder gives an empty list, and so no keys and no selection.
    QStringList names = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    names.erase(std::remove_if(names.begin(), names.end(),
                               [](const QString& name) { return !name.endsWith(QLatin1String(".pub")); }),
                names.end());
    // Compares by character code, not by the user's locale, so capitals sort before small letters.
    // The order decides both the picker's entries and which key is preselected.
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) { return a < b; });
    for (const QString& name : names) {
        // Only what holds one public key is offered: not a FIFO, a folder, a huge file or a
        // private key saved under a ".pub" name.
        const QString path = PathWords::join(folder, name);
        const auto loaded = PublicKeyInstallCommand::load(path);
        if (loaded.keyLine.isEmpty())
            continue;
        result.keys.append({path, comment(loaded.keyLine)});
    }
    // Goes by the file name, not by the key's type. Of id_ecdsa.pub, id_ed25519.pub and
    // work_ed25519.pub the second is taken; with only id_ecdsa.pub and id_rsa.pub the fallback
    // below takes the first. A selection therefore exists whenever there is a key, and the
    // constructor relies on this when it dereferences it.
    for (const auto& key : result.keys) {
        if (PathWords::lastComponent(key.path).contains(QLatin1String("ed25519"))) {
            result.selected = key.path;
            break;
        }
    }
    if (!result.selected && !result.keys.isEmpty())
        result.selected = result.keys.first().path;
    return result;
}

QString KeyInstallSheet::target(const Site& site, const ResolvedSettings& settings)
{
    // The alias wins over the imported site's name, and both stand alone, without user or port.
    // Other sites are spelled out: user "admin", host "box" and port 2222 give "admin@box:2222",
    // while no user and port 22 give just "box".
    if (site.sshConfigAlias)
        return *site.sshConfigAlias;
    if (site.importedFromSSHConfig)
        return site.name;
    QString text;
    if (settings.username)
        text = *settings.username + QLatin1Char('@');
    text += site.host;
    if (settings.port != 22)
        text += QLatin1Char(':') + QString::number(settings.port);
    return text;
}

QString KeyInstallSheet::itemTitle(const PublicKey& key)
{
    const QString name = PathWords::lastComponent(key.path);
    return key.comment.isEmpty() ? name : name + QStringLiteral(" — ") + key.comment;
}

QWidget* KeyInstallSheet::row(const QString& title, QWidget* content)
{
    auto* line = new QWidget(this);
    auto* layout = new QHBoxLayout(line);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(new SettingsMetrics::Label(title, line), 0, Qt::AlignBaseline);
    // Adding the content to this layout makes the row widget its parent, so the row owns it from
    // here on.
    layout->addWidget(content, 0, Qt::AlignBaseline);
    layout->addStretch(1);
    return line;
}

KeyInstallSheet::KeyInstallSheet(AppState& state, Site site, QWidget* parent,
                                 std::optional<QString> sshFolder)
    : SheetBody(parent), m_state(state), m_site(std::move(site))
{
    const double scale = Typography::shared().scale();
    setMinimumSize(minimumSheetSize());
    WindowAccessor::resizableSheet(this, minimumSheetSize().width(), minimumSheetSize().height());
    resize(int(std::ceil(420 * scale)) + SettingsMetrics::labelWidth(), 300);

    auto* stack = column(0, 0);

    auto* titleBar = new QHBoxLayout;
    titleBar->setContentsMargins(16, 11, 16, 11);
    titleBar->setSpacing(8);
    titleBar->addWidget(symbol(QStringLiteral("key.horizontal.fill"), toneColor(Tone::secondary), 13));
    titleBar->addWidget(text(localized("공개키 등록"), 13, QFont::DemiBold));
    titleBar->addStretch(1);
    stack->addLayout(titleBar);
    stack->addWidget(divider());

    auto* body = new QVBoxLayout;
    body->setContentsMargins(16, 16, 16, 16);
    body->setSpacing(12);
    m_target = text(target(m_site, m_state.store().resolved(m_site)), 13, QFont::Normal, Tone::primary, true);
    m_target->setObjectName(QStringLiteral("target"));
    body->addWidget(row(localized("서버"), m_target));

    // A given folder replaces the default for both the key list and m_home. The path is cleaned
    // below because of a trailing slash: for "/home/me/.ssh/" QFileInfo would name "/home/me/.ssh"
    // as the parent instead of "/home/me".
    const QString keyFolder = sshFolder.value_or(PathWords::join(RealHome::path(), QStringLiteral(".ssh")));
    // The folder above the keys holds the default keys the sign-in tries.
    m_home = QFileInfo(QDir::cleanPath(keyFolder)).absolutePath();
    const SessionEnvironment& environment = m_state.environment().sessions;
    const ResolvedSettings resolved = m_state.store().resolved(m_site);
    m_config = SessionConnectionSettings::make(m_site, resolved, environment);
    const Keys found = loadKeys(keyFolder);
    m_keys = found.keys;
    m_selected = found.selected;
    // Only one of m_noKeys and m_picker is created; the other stays null, and so does what its
    // accessor returns.
    QWidget* keyContent = nullptr;
    if (m_keys.isEmpty()) {
        m_noKeys =
            markup(localized("`~/.ssh` 에 공개키가 없다. 터미널에서 `ssh-keygen -t ed25519` 로 하나 만든다."),
                   11, Tone::primary);
        setForeground(m_noKeys, QColor::fromRgbF(0.7f, 0.22f, 0.17f));
        keyContent = m_noKeys;
    } else {
        m_picker = new QComboBox(this);
        WheelPassThrough::install(m_picker);
        // The path travels as item data, so that entries are found by path and not by the
        // displayed title.
        for (const auto& key : m_keys)
            m_picker->addItem(itemTitle(key), key.path);
        m_picker->setCurrentIndex(m_picker->findData(*m_selected));
        // Connected only after the items and the starting index are in place. The handler uses
        // m_install and m_keyUse, which are created further down and are still null here.
        connect(m_picker, &QComboBox::currentIndexChanged, this, [this](int index) {
            m_selected =
                index >= 0 ? std::optional<QString>(m_picker->itemData(index).toString()) : std::nullopt;
            m_install->setEnabled(m_selected.has_value());
            m_keyUse->setText(keyUseSentence());
        });
        keyContent = m_picker;
    }
    body->addWidget(row(localized("보낼 공개키"), keyContent));

    auto* explanation = new QVBoxLayout;
    explanation->setSpacing(4);
    m_keyUse = text(keyUseSentence(), 10, QFont::Normal, Tone::secondary);
    m_keyUse->setObjectName(QStringLiteral("keyUse"));
    m_keyUse->setWordWrap(true);
    explanation->addWidget(m_keyUse);
    // The key goes over the session's own connection: nothing is typed into a terminal.
    m_howSent = text(localized("Tavik이 이 사이트의 연결로 키를 보냅니다. 이미 연결되어 있으면 아무것도 묻지 "
                               "않고, 아니면 사이트의 인증 방식대로 접속하며 패스워드가 필요하면 저장해 둔 "
                               "패스워드를 쓰거나 창을 띄워 묻습니다."),
                     10, QFont::Normal, Tone::secondary);
    m_howSent->setObjectName(QStringLiteral("howSent"));
    m_howSent->setWordWrap(true);
    explanation->addWidget(m_howSent);
    body->addLayout(explanation);
    body->addStretch(1);
    stack->addLayout(body, 1);
    stack->addWidget(divider());

    m_cancel = cancelRoleButton(localized("취소"));
    m_install = defaultButton(localized("등록"));
    // Without any key the button starts disabled, and it stays so because there is no picker to
    // change the selection.
    m_install->setEnabled(m_selected.has_value());
    auto* buttons = buttonRow({m_cancel, m_install});
    buttons->setContentsMargins(12, 12, 12, 12);
    stack->addLayout(buttons);
    connect(m_cancel, &QPushButton::clicked, this, [this] { m_state.setKeyInstallSiteID(std::nullopt); });
    connect(m_install, &QPushButton::clicked, this, [this] {
        // The check guards the dereference, since the picker's handler can empty m_selected.
        if (m_selected)
            m_state.installKey(m_site, *m_selected);
    });
}

QString KeyInstallSheet::keyUseSentence() const
{
    // Without a key to name, what the site's sign-in method allows.
    if (!m_selected)
        return InstalledKeyUse::promise(m_config.auth == AuthMethod::password
                                            ? InstalledKeyUse::Kind::passwordOnly
                                            : InstalledKeyUse::Kind::used);
    // With a key chosen, the outcome depends on the file as well as on the connection settings and
    // the home of the default keys, so this is composed anew at every change of selection.
    return InstalledKeyUse::promise(InstalledKeyUse::of(m_config, *m_selected, m_home));
}

QSize KeyInstallSheet::minimumSheetSize()
{
    // Only the content's share grows with the text scale here: at 1.5 it is 525 pixels, to which
    // the label column's width is added. The constructor's starting width follows the same pattern
    // with 420, so it stays above this minimum.
    return QSize(int(std::ceil(350 * Typography::shared().scale())) + SettingsMetrics::labelWidth(), 260);
}

// Changes the picker and leaves the rest to its signal, so m_selected, the button and the sentence
// stay in step. An unknown path gives index -1, which clears the selection and disables
// installing; an empty optional, or a sheet without keys, changes nothing.
void KeyInstallSheet::setSelected(const std::optional<QString>& path)
{
    if (m_picker && path)
        m_picker->setCurrentIndex(m_picker->findData(*path));
}

} // namespace tavik
