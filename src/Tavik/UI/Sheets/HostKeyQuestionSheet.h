#pragma once

#include "Tavik/App/HostKeyQuestionRequest.h"
#include "Tavik/UI/Sheets/SheetBody.h"

#include <functional>
#include <memory>

namespace tavik {

// Puts a connection's host-key question before the user: the server, the arriving key (and the
// remembered one when it changed), what it means, the console command that shows the fingerprint
// on the machine itself, and the two answers. Return never trusts a changed key.
class HostKeyQuestionSheet : public SheetBody {
    Q_OBJECT
public:
    HostKeyQuestionSheet(std::shared_ptr<HostKeyQuestionRequest> request, std::function<void()> onTrust,
                         std::function<void()> onCancel, QWidget* parent = nullptr);

    const std::shared_ptr<HostKeyQuestionRequest>& request() const { return m_request; }
    // The host alone on port 22, else host:port.
    static QString serverLine(const HostKeyQuestion& question);
    // Both remembered values are present for a changed key.
    static bool showsRememberedKey(const HostKeyQuestion& question);

    QPushButton* trustButton() const { return m_trust; }
    QPushButton* cancelButton() const { return m_cancel; }
    QPushButton* copyButton() const { return m_copy; }

private:
    QWidget* keyRow(const QString& label, const QString& keyType, const QString& fingerprint);

    std::shared_ptr<HostKeyQuestionRequest> m_request;
    QPushButton* m_trust = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_copy = nullptr;
};

} // namespace tavik
