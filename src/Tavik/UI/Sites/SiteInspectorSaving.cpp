// The inspector's footer: saving, committing the password and deleting a site.
#include "Tavik/UI/Sites/SiteInspector.h"

#include "Tavik/App/AppState.h"
#include "Tavik/App/Typography.h"
#include "Tavik/Core/SpaceTrimming.h"
#include "Tavik/UI/Sheets/SheetPresenter.h"
#include "Tavik/UI/Sites/SiteViewStyle.h"
#include "Tavik/UI/Widgets/SystemSymbol.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include <QCoro/QCoroFuture>

namespace tavik {

QStringList SiteInspector::splitTags(const QString& text)
{
    QStringList tags;
    for (const QString& piece : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        qsizetype start = 0;
        qsizetype end = piece.size();
        while (start < end && piece.at(start) == QLatin1Char('#'))
            ++start;
        while (end > start && piece.at(end - 1) == QLatin1Char('#'))
            --end;
        if (end > start)
            tags.append(piece.mid(start, end - start));
    }
    return tags;
}

QWidget* SiteInspector::footer()
{
    auto* bar = new QWidget;
    auto* line = new QHBoxLayout(bar);
    line->setContentsMargins(12, 12, 12, 12);

    auto* warning = new QWidget;
    warning->setObjectName(QStringLiteral("nameConflict"));
    auto* warningLine = new QHBoxLayout(warning);
    warningLine->setContentsMargins(0, 0, 0, 0);
    warningLine->setSpacing(4);
    auto* icon = new QLabel;
    const int size = int(Typography::shared().fontSize(10) + 0.5);
    icon->setPixmap(SystemSymbol::icon(QStringLiteral("exclamationmark.triangle.fill")).pixmap(size, size));
    warningLine->addWidget(icon, 0, Qt::AlignTop);
    auto* text = SiteViewStyle::label(m_nameConflict.value_or(QString()), 10, SiteViewStyle::Tone::warning);
    text->setObjectName(QStringLiteral("nameConflictText"));
    text->setWordWrap(true);
    warningLine->addWidget(text, 1);
    warning->setVisible(m_nameConflict.has_value());
    line->addWidget(warning, 1);

    if (m_target.kind == Target::Kind::site) {
        auto* remove = new QPushButton(SiteViewStyle::text("이 사이트 지우기"));
        remove->setObjectName(QStringLiteral("deleteButton"));
        remove->setAutoDefault(false);
        QPalette palette = remove->palette();
        palette.setColor(QPalette::ButtonText, Qt::red);
        remove->setPalette(palette);
        connect(remove, &QPushButton::clicked, this, &SiteInspector::deleteSite);
        line->addWidget(remove);
    }
    // The warning, when shown, takes the room the buttons leave; the spring only fills it otherwise.
    line->addStretch(0);
    auto* cancelButton = new QPushButton(SiteViewStyle::text("취소"));
    cancelButton->setObjectName(QStringLiteral("cancelButton"));
    cancelButton->setAutoDefault(false);
    cancelButton->setProperty(SheetPresenter::cancelRole, true);
    connect(cancelButton, &QPushButton::clicked, this, &SiteInspector::cancel);
    line->addWidget(cancelButton);
    auto* saveButton = new QPushButton(SiteViewStyle::text("저장"));
    saveButton->setObjectName(QStringLiteral("saveButton"));
    saveButton->setDefault(true);
    connect(saveButton, &QPushButton::clicked, this, &SiteInspector::save);
    line->addWidget(saveButton);

    m_refreshers.append([this, warning, text] {
        text->setText(m_nameConflict.value_or(QString()));
        warning->setVisible(m_nameConflict.has_value());
    });
    return bar;
}

void SiteInspector::cancel()
{
    m_edits.wipe();
    m_state.cancelInspector();
}

SiteInspector::PendingSave::Password SiteInspector::passwordChange(QString& secret) const
{
    using Password = PendingSave::Password;
    if (m_edits.clearsPassword)
        return Password::clear;
    if (m_edits.passwordDraft.isEmpty())
        return Password::unchanged;
    // Never trimmed: a password of spaces is a password. The draft stays until the keyring has
    // taken it, so that a refusal leaves it for another try.
    secret = m_edits.passwordDraft;
    return Password::store;
}

QString SiteInspector::goneText(Target::Kind kind)
{
    return kind == Target::Kind::folder ? SiteViewStyle::text("이 폴더는 이미 지워졌다")
                                        : SiteViewStyle::text("이 사이트는 이미 지워졌다");
}

bool SiteInspector::nodeExists(const AppState& state, const Target& target)
{
    return target.kind == Target::Kind::folder ? state.store().folder(target.nodeID).has_value()
                                               : state.store().site(target.nodeID).has_value();
}

void SiteInspector::save()
{
    if (m_saving)
        return;
    m_nameConflict.reset();
    refresh();
    SiteStore& store = m_state.store();
    const QString newName = trimmedSpacesAndTabs(m_edits.name);

    PendingSave pending{m_target, Site{}, PendingSave::Password::unchanged, QString(), QString()};
    // Removed meanwhile (another window, an import, the sidebar): nothing brings it back.
    if (!nodeExists(m_state, m_target)) {
        m_nameConflict = goneText(m_target.kind);
        refresh();
        return;
    }
    if (m_target.kind == Target::Kind::folder) {
        auto folder = store.folder(m_target.nodeID);
        if (store.isFolderNameTaken(newName, folder->parentID, m_target.nodeID)) {
            m_nameConflict = SiteViewStyle::text("같은 자리에 %1 폴더가 이미 있다").arg(newName);
            refresh();
            return;
        }
        folder->settings = m_edits.draft.normalized();
        folder->name = newName;
        pending.node = *folder;
    } else {
        auto site = store.site(m_target.nodeID);
        if (store.isSiteNameTaken(newName, site->parentID, m_target.nodeID)) {
            m_nameConflict = SiteViewStyle::text("같은 폴더에 %1 서버가 이미 있다").arg(newName);
            refresh();
            return;
        }
        site->settings = m_edits.draft.normalized();
        site->name = newName;
        site->host = trimmedSpacesAndTabs(m_edits.host);
        if (site->isSerial())
            site->serialDevice = m_edits.serialDevice;
        site->tags = splitTags(m_edits.tagText);
        pending.node = *site;
    }
    pending.password = passwordChange(pending.secret);
    pending.label = PasswordVault::label(newName, m_target.kind == Target::Kind::folder);
    m_saving = true;
    finishSave(QPointer<SiteInspector>(this), QPointer<AppState>(&m_state), std::move(pending));
}

QCoro::Task<> SiteInspector::finishSave(QPointer<SiteInspector> self, QPointer<AppState> state,
                                        PendingSave save)
{
    using Password = PendingSave::Password;
    const QUuid id = save.target.nodeID;
    PasswordVault::Refusal refusal;
    if (save.password == Password::store)
        refusal = co_await state->store().keyring().save(std::move(save.secret), id, save.label);
    else if (save.password == Password::clear)
        refusal = co_await state->store().keyring().remove(id);
    save.secret.fill(QChar(0));
    save.secret.clear();
    if (!state)
        co_return;
    if (self)
        self->m_saving = false;
    // In the sheet's warning line while the sheet shows this node; in a banner once it does not.
    const auto refuse = [&](const QString& message) {
        if (self && self->isVisible() && state->inspectorTarget() == save.target) {
            self->m_nameConflict = message;
            self->refresh();
        } else {
            state->showBanner(message);
        }
    };

    if (save.password != Password::unchanged && !refusal && self) {
        // The keyring holds what was asked: the typed password has no reason to stay, and the
        // drafts say what the keyring now holds, whatever becomes of the rest of the save.
        self->m_edits.wipe();
        self->m_edits.clearsPassword = false;
        if (save.password == Password::store)
            self->m_edits.draft.storesPassword = true;
        else
            self->m_edits.draft.storesPassword.reset();
    }
    if (!nodeExists(*state, save.target)) {
        refuse(goneText(save.target.kind));
        co_return;
    }
    // A refusal writes nothing: the node keeps the password it had (its item stays and stays in
    // use) and every draft, the typed password included, stays in the sheet for another try.
    if (refusal) {
        refuse(save.password == Password::store
                   ? SiteViewStyle::text("패스워드를 키링에 저장하지 못했다: %1").arg(*refusal)
                   : SiteViewStyle::text("패스워드를 키링에서 지우지 못했다: %1").arg(*refusal));
        co_return;
    }

    const auto applyPassword = [&](InheritableSettings& settings) {
        if (save.password == Password::clear)
            settings.storesPassword.reset();
        else if (save.password == Password::store)
            settings.storesPassword = true;
    };
    std::optional<QString> message;
    if (auto* folder = std::get_if<SiteFolder>(&save.node)) {
        applyPassword(folder->settings);
        message = state->store().update(*folder);
    } else {
        Site& site = std::get<Site>(save.node);
        applyPassword(site.settings);
        message = state->store().update(site);
    }
    if (message) {
        refuse(*message);
        co_return;
    }
    // Closing the sheet may take this inspector with it. A sheet that shows another node by now
    // stays; the saved node is a draft no more either way.
    if (state->inspectorTarget() == save.target)
        state->finishInspector();
    else if (state->draftCreation() == save.target)
        state->setDraftCreation(std::nullopt);
}

void SiteInspector::deleteSite()
{
    AppState& state = m_state;
    if (m_target.kind == Target::Kind::site)
        state.store().removeSite(m_target.nodeID);
    state.finishInspector();
}

void SiteInspector::installKey()
{
    if (m_target.kind != Target::Kind::site)
        return;
    AppState& state = m_state;
    const QUuid id = m_target.nodeID;
    save();
    // Set whatever the save did: the installation sheet shows once the inspector has gone.
    state.setKeyInstallSiteID(id);
}

} // namespace tavik
