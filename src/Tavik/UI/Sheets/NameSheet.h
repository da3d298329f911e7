#pragma once

#include "Tavik/Features/Files/FileTreeModel.h"
#include "Tavik/UI/Sheets/SheetBody.h"

#include <functional>

class QLineEdit;

namespace tavik {

// The layout, validation and keys shared by the new-folder and rename sheets: a title, the folder
// the name goes into, the name field, a warning while the name holds "/" or is "." or "..", and
// cancel and confirm. Confirming passes the name exactly as typed; only a valid name can be
// confirmed.
class NameSheet : public SheetBody {
    Q_OBJECT
public:
    static constexpr int sheetWidth = 380;

    struct Texts {
        QString title;
        QString location;
        QString warning;
        // Said while the trimmed name is "." or "..", which name no new item.
        QString dotWarning;
        QString confirm;
    };

    NameSheet(FileTreeModel::Source source, Texts texts, QString initialName,
              std::function<bool(const QString&)> isValid, std::function<void(const QString&)> onConfirm,
              std::function<void()> onCancel, QWidget* parent = nullptr);

    QString name() const;
    QLineEdit* nameField() const { return m_field; }
    QLabel* warningLabel() const { return m_warning; }
    QPushButton* confirmButton() const { return m_confirm; }
    QPushButton* cancelButton() const { return m_cancel; }

    // A trimmed name that is not empty, not "." or ".." and holds no "/".
    static bool isValidName(const QString& name);
    // Whether the trimmed name is "." or "..".
    static bool isDotName(const QString& name);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void follow();

    std::function<bool(const QString&)> m_isValid;
    QString m_slashWarning;
    QString m_dotWarning;
    QLineEdit* m_field = nullptr;
    QLabel* m_warning = nullptr;
    QPushButton* m_confirm = nullptr;
    QPushButton* m_cancel = nullptr;
};

} // namespace tavik
