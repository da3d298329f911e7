#pragma once

#include "Tavik/App/PendingPaste.h"

#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;

namespace tavik {

class PastePreview;

// The sheet before a risky paste: the site and its risk level, every reason the guard found with
// its excerpt, the whole text, and two answers. Return, Escape and closing the sheet drop the paste;
// only the send button (clicked, or Return while it has the focus) sends it as it is.
class PasteConfirmation : public QWidget {
    Q_OBJECT

public:
    static constexpr int sheetWidth = 520;
    static constexpr int previewMaxHeight = 140;
    static constexpr int sheetMargin = 20;

    PasteConfirmation(PendingPaste pending, std::function<void()> onConfirm, std::function<void()> onCancel,
                      QWidget* parent = nullptr);

    QPushButton* cancelButton() const { return m_cancel; }
    QPushButton* confirmButton() const { return m_confirm; }
    PastePreview* preview() const { return m_preview; }

private:
    void applyFonts();

    PendingPaste m_pending;
    std::function<void()> m_onConfirm;
    std::function<void()> m_onCancel;
    QLabel* m_riskTitle = nullptr;
    QLabel* m_name = nullptr;
    QLabel* m_host = nullptr;
    QList<QLabel*> m_reasonTitles;
    QList<QLabel*> m_reasonIcons;
    QList<QLabel*> m_excerpts;
    PastePreview* m_preview = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_confirm = nullptr;
};

} // namespace tavik
