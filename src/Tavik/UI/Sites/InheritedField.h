#pragma once

#include "Tavik/Core/SiteStore.h"
#include "Tavik/UI/Sites/Binding.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QAbstractButton;
class QLabel;
class QHBoxLayout;

namespace tavik {

// One inheritable setting of the inspector: the value in force, a caption saying where it comes
// from, the row's own control to override it and a button that goes back to inheriting.
class InheritedField : public QWidget {
    Q_OBJECT
public:
    // The editing control a row is built with, and how it shows a changed value.
    struct Editor {
        QWidget* widget = nullptr;
        std::function<void()> refresh;
    };

    template <typename T> using InheritedSource = std::function<std::optional<SiteStore::Inherited<T>>()>;

    // `inherited` is asked again on every refresh; the editor gets a binding that reads the value
    // in force and writes an override.
    template <typename T>
    static InheritedField* make(const QString& title, Binding<std::optional<T>> override,
                                InheritedSource<T> inherited, T fallback,
                                std::function<QString(const T&)> describe,
                                const std::function<Editor(Binding<T>)>& editor, QWidget* parent = nullptr)
    {
        return make<T>(title, std::move(override), std::move(inherited),
                       std::function<T()>([fallback] { return fallback; }), std::move(describe), editor,
                       parent);
    }

    // The same with a default that follows other values of the draft (a risk level, say).
    template <typename T>
    static InheritedField* make(const QString& title, Binding<std::optional<T>> override,
                                InheritedSource<T> inherited, std::function<T()> fallback,
                                std::function<QString(const T&)> describe,
                                const std::function<Editor(Binding<T>)>& editor, QWidget* parent = nullptr)
    {
        auto* row = new InheritedField(title, parent);
        auto effective = [override, inherited, fallback]() -> T {
            if (auto own = override.get())
                return *own;
            if (auto above = inherited())
                return above->value;
            return fallback();
        };
        row->m_isOverridden = [override] { return override.get().has_value(); };
        row->m_clear = [override] { override.set(std::nullopt); };
        row->m_caption = [override, inherited, fallback, describe] {
            std::optional<std::pair<QString, QString>> above;
            if (auto pair = inherited())
                above = std::make_pair(pair->from, describe(pair->value));
            return source(override.get().has_value(), above, describe(fallback()));
        };
        QPointer<InheritedField> guard(row);
        Binding<T> binding{effective, [override, guard](T value) {
                               override.set(std::move(value));
                               if (guard)
                                   guard->written();
                           }};
        Editor built = editor(binding);
        row->setEditor(built);
        row->refresh();
        return row;
    }

    // The caption: `inherited` holds the supplying layer's name and its described value.
    static QString source(bool overridden, const std::optional<std::pair<QString, QString>>& inherited,
                          const QString& describedFallback);

    bool isOverridden() const { return m_isOverridden && m_isOverridden(); }
    QString caption() const;
    QLabel* captionLabel() const { return m_caption_label; }
    QAbstractButton* revertButton() const { return m_revert; }
    QWidget* editorWidget() const { return m_editor.widget; }

    // Shows the current draft: control, caption and revert button.
    void refresh();

signals:
    // The row wrote its override (a control edit or the revert button).
    void edited();

protected:
    InheritedField(const QString& title, QWidget* parent);

private:
    void setEditor(const Editor& editor);
    void written();

    std::function<bool()> m_isOverridden;
    std::function<void()> m_clear;
    std::function<QString()> m_caption;
    Editor m_editor;
    QHBoxLayout* m_line = nullptr;
    QAbstractButton* m_revert = nullptr;
    QLabel* m_caption_label = nullptr;
};

// The revert button shared by the inherited rows.
QAbstractButton* makeRevertButton(QWidget* parent);

} // namespace tavik
