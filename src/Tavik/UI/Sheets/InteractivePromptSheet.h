#pragma once

#include "Tavik/App/InteractivePromptRequest.h"
#include "Tavik/UI/Sheets/SheetBody.h"

#include <QList>
#include <QStringList>

#include <functional>
#include <memory>

class QLineEdit;

namespace tavik {

class ContentScrollArea;

// Shows an authentication question (the server's prompts or a key file's passphrase) with one
// field per prompt line and returns the typed answers in field order. Secret fields are masked,
// keep input methods out while they have the focus, and are emptied once answered.
class InteractivePromptSheet : public SheetBody {
    Q_OBJECT
public:
    InteractivePromptSheet(std::shared_ptr<InteractivePromptRequest> request,
                           std::function<void(const QStringList&)> onSubmit, std::function<void()> onCancel,
                           QWidget* parent = nullptr);
    ~InteractivePromptSheet() override;

    const std::shared_ptr<InteractivePromptRequest>& request() const { return m_request; }
    QStringList answers() const;
    const QList<QLineEdit*>& fields() const { return m_fields; }
    QPushButton* submitButton() const { return m_submit; }
    QPushButton* cancelButton() const { return m_cancel; }

    static QString title(const InteractivePrompt& prompt);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void clearAnswers();

    std::shared_ptr<InteractivePromptRequest> m_request;
    QList<QLineEdit*> m_fields;
    ContentScrollArea* m_scroll = nullptr;
    QPushButton* m_submit = nullptr;
    QPushButton* m_cancel = nullptr;
};

} // namespace tavik
