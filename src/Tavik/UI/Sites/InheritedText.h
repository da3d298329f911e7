#pragma once

#include "Tavik/UI/Sites/InheritedField.h"

class QLineEdit;

namespace tavik {

// An inherited free-text setting: a text field whose placeholder shows what would be inherited,
// a caption, an optional example line and the revert button.
class InheritedText : public QWidget {
    Q_OBJECT
public:
    InheritedText(const QString& title, Binding<std::optional<QString>> override,
                  InheritedField::InheritedSource<QString> inherited, const QString& fallback,
                  const QString& example, bool isMonospaced, QWidget* parent = nullptr);
    ~InheritedText() override;

    // What a typed text makes of the override: none when only spaces and tabs remain, else the
    // text exactly as typed.
    static std::optional<QString> overrideFor(const QString& typed);
    // An inherited pair with an empty value counts as none.
    static QString caption(bool overridden, const std::optional<SiteStore::Inherited<QString>>& inherited,
                           const QString& fallback);
    static QString hint(const std::optional<SiteStore::Inherited<QString>>& inherited,
                        const QString& fallback);

    bool isOverridden() const { return m_override.get().has_value(); }
    QLineEdit* field() const { return m_field; }
    QAbstractButton* revertButton() const { return m_revert; }
    QLabel* captionLabel() const { return m_caption; }
    QLabel* exampleLabel() const { return m_example; }

    void refresh();

signals:
    void edited();

protected:
    // How the binding hands back a written text; the number row reads back its own digits.
    void setReadBack(std::function<std::optional<QString>(const std::optional<QString>&)> readBack)
    {
        m_readBack = std::move(readBack);
    }

private:
    void showStoredText();

    std::function<std::optional<QString>(const std::optional<QString>&)> m_readBack;
    Binding<std::optional<QString>> m_override;
    InheritedField::InheritedSource<QString> m_inherited;
    QString m_fallback;
    QLineEdit* m_field = nullptr;
    QAbstractButton* m_revert = nullptr;
    QLabel* m_caption = nullptr;
    QLabel* m_example = nullptr;
};

} // namespace tavik
