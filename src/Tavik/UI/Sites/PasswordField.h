#pragma once

#include "Tavik/App/SiteInspectorTarget.h"
#include "Tavik/Core/SiteStore.h"
#include "Tavik/UI/Sites/Binding.h"

#include <QWidget>

#include <functional>
#include <optional>

class QLineEdit;
class QVBoxLayout;

namespace tavik {

class AppState;

// Decides whether a node keeps a password in the keyring. It never reads or shows a stored
// password: it edits the inspector's password draft and two flags, and steers the user towards
// a public key first.
class PasswordField : public QWidget {
    Q_OBJECT
public:
    enum class Display { clearedNotice, editor, warning, inheritedNotice, offer };

    PasswordField(AppState& state, SiteInspectorTarget target,
                  std::function<QList<SiteStore::SettingsLayer>()> layers, Binding<InheritableSettings> draft,
                  Binding<QString> secret, Binding<bool> acknowledged, Binding<bool> clearsPassword,
                  std::function<void()> onInstallKey, QWidget* parent = nullptr);
    ~PasswordField() override;

    // The one display for these values; the first rule that holds wins.
    static Display display(bool clearsPassword, bool stores, bool acknowledged, bool readWarning,
                           const std::optional<SiteStore::PasswordSource>& source);

    Display currentDisplay() const { return m_display; }
    bool readWarning() const { return m_readWarning; }
    // The masked field; only while the editor shows.
    QLineEdit* secretField() const { return m_secretField; }
    // The caption under the editor; empty when there is none.
    QString editorCaption() const;

    // Shows the display the current values call for.
    void refresh();

signals:
    // A button changed the draft's password flags or the typed secret.
    void edited();

private:
    bool isFolder() const { return m_target.kind == SiteInspectorTarget::Kind::folder; }
    bool stores() const;
    void rebuild();
    void addButton(QLayout* line, const QString& title, std::function<void()> action);
    void buildOffer();
    void buildInheritedNotice(const SiteStore::PasswordSource& source);
    // Under the offer and the inherited notice: `takeOver` gives this node a password of its own;
    // a site is also offered a key instead. The stack then goes into the column.
    void addChoices(QVBoxLayout* stack, const QString& takeOver);
    void buildWarning();
    void buildEditor();
    void buildClearedNotice();
    void changed();

    AppState& m_state;
    SiteInspectorTarget m_target;
    std::function<QList<SiteStore::SettingsLayer>()> m_layers;
    Binding<InheritableSettings> m_draft;
    Binding<QString> m_secret;
    Binding<bool> m_acknowledged;
    Binding<bool> m_clearsPassword;
    std::function<void()> m_onInstallKey;
    bool m_readWarning = false;
    Display m_display = Display::offer;
    bool m_built = false;
    bool m_builtStores = false;
    QWidget* m_body = nullptr;
    QVBoxLayout* m_column = nullptr;
    QLineEdit* m_secretField = nullptr;
    QString m_caption;
};

} // namespace tavik
