#pragma once

#include "Tavik/App/InspectorEdits.h"
#include "Tavik/App/SiteInspectorTarget.h"
#include "Tavik/Core/SiteStore.h"
#include "Tavik/UI/Sites/Binding.h"
#include "Tavik/UI/Sites/InheritedField.h"
#include "Tavik/UI/Sites/PasswordField.h"

#include "Tavik/UI/Window/WindowAccessor.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>
#include <variant>

class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace tavik {

class AppState;

// Edits one node of the catalogue (a server, a serial console or a folder) on copies of its
// values; nothing reaches the catalogue before "저장", and every inheritable setting shows where
// its value comes from.
class SiteInspector : public QWidget {
    Q_OBJECT
public:
    using Target = SiteInspectorTarget;

    SiteInspector(AppState& state, Target target, QWidget* parent = nullptr);
    ~SiteInspector() override;

    const Target& target() const { return m_target; }

    // The drafts.
    const InheritableSettings& draft() const { return m_edits.draft; }
    const QString& name() const { return m_edits.name; }
    const QString& host() const { return m_edits.host; }
    const QString& tagText() const { return m_edits.tagText; }
    const std::optional<SerialDeviceIdentity>& serialDevice() const { return m_edits.serialDevice; }
    bool serialAdvancedOpen() const { return m_edits.serialAdvancedOpen; }
    bool passwordWarningAcknowledged() const { return m_edits.passwordWarningAcknowledged; }
    bool clearsPassword() const { return m_edits.clearsPassword; }
    bool hasPasswordDraft() const { return !m_edits.passwordDraft.isEmpty(); }
    const std::optional<QString>& nameConflict() const { return m_nameConflict; }

    // The node's settings layers as stored, top folder first and the node itself last.
    QList<SiteStore::SettingsLayer> layers() const;
    bool isSerialSite() const;
    AuthMethod effectiveAuth() const;
    RiskLevel effectiveRisk() const;
    // The header's title and breadcrumb.
    QString title() const;
    QString breadcrumb() const;
    // The sections shown, in order: "identity", "appearance", "connection", "serial", "safety", "paths".
    QStringList sectionNames() const;

    // Fills the drafts from the catalogue; runs whenever the inspector comes on screen.
    void load();
    void save();
    void deleteSite();
    void cancel();
    // Saves a site and then asks for the public-key installation sheet; nothing for a folder.
    void installKey();

    // Tags from the tag line: split at spaces only, "#" removed from both ends, empties dropped.
    static QStringList splitTags(const QString& text);
    // The list editor's text and back: one entry per line, trimmed; none for no entry.
    static QString listText(const std::optional<QStringList>& list);
    static std::optional<QStringList> listFromText(const QString& text);

    // The section heading.
    static QLabel* sectionTitle(const QString& text);
    // A label and a control, 8 points apart.
    static QWidget* row(const QString& title, Qt::Alignment alignment, QWidget* control);
    // "예) " and the example, under a row's control.
    static QLabel* exampleCaption(const QString& example);

    QSize sizeHint() const override;
    // The sheet's least size: 350 points times the font scale plus the label column, by 420.
    static int leastWidth();
    static constexpr int leastHeight = 420;

signals:
    // A draft changed through one of the sections.
    void draftChanged();

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // The least size at the current font scale, here and on the sheet's window.
    void applyLeastSize();
    template <typename T> Binding<std::optional<T>> field(std::optional<T> InheritableSettings::*member)
    {
        return {[this, member] { return m_edits.draft.*member; },
                [this, member](std::optional<T> value) { m_edits.draft.*member = std::move(value); }};
    }
    template <typename T>
    InheritedField::InheritedSource<T> inheritedOf(std::optional<T> InheritableSettings::*member)
    {
        return [this, member] { return SiteStore::inherited(layers(), member); };
    }

    void buildContent();
    void scheduleBuild();
    void edited();
    void refresh();
    void watch(QWidget* row);
    QWidget* buildHeader();
    QWidget* identity();
    QWidget* appearance();
    QWidget* connection();
    QWidget* serial();
    QWidget* safety();
    QWidget* paths();
    QWidget* footer();
    QWidget* keyInstallButton();
    QWidget* listField(const QString& title, Binding<std::optional<QStringList>> binding,
                       std::function<QStringList()> inheritedList, const QString& example,
                       const QString& note);
    void rebuildMethodBlock();

    // A save on its way to the catalogue: the node as the inspector leaves it, and what becomes of
    // its stored password.
    struct PendingSave {
        enum class Password { unchanged, store, clear };
        Target target;
        std::variant<Site, SiteFolder> node;
        Password password = Password::unchanged;
        QString secret;
        QString label;
    };
    PendingSave::Password passwordChange(QString& secret) const;
    // "이 사이트는 이미 지워졌다" or the folder's form.
    static QString goneText(Target::Kind kind);
    static bool nodeExists(const AppState& state, const Target& target);
    // Hands the password to the keyring off the main thread, then writes the node unless the
    // keyring refused or the node is gone. The inspector may be gone by then; the save is
    // finished all the same.
    static QCoro::Task<> finishSave(QPointer<SiteInspector> self, QPointer<AppState> state, PendingSave save);

    AppState& m_state;
    const Target m_target;

    // The drafts, for this inspector's target; handed to the app state while another sheet takes
    // this one's place.
    InspectorEdits m_edits;
    // load() ran since the inspector last came on screen: the drafts hold the node (or the edits
    // handed back), not empty values.
    bool m_loaded = false;
    std::optional<QString> m_nameConflict;

    QVBoxLayout* m_outer = nullptr;
    QWidget* m_content = nullptr;
    QScrollArea* m_scroll = nullptr;
    QStringList m_sectionNames;
    // What each refresh updates: rows, texts that follow the draft, parts shown on a condition.
    QList<std::function<void()>> m_refreshers;
    QWidget* m_methodBlock = nullptr;
    std::optional<AuthMethod> m_methodBlockAuth;
    QPointer<PasswordField> m_passwordField;
    QTimer m_buildTimer;
    // Sets the least size on the sheet's window each time it is shown.
    QPointer<WindowAccessor> m_sheetSize;
    bool m_tearingDown = false;
    // A save waits for the keyring: the buttons do nothing meanwhile.
    bool m_saving = false;
};

} // namespace tavik
