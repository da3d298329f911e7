/*
 * Asks the user whether a server's host key may be trusted, either for a server met for the first
 * time or for a key that differs from the remembered one. The constructor does nearly all the
 * work: it reads the question from the shared request, stacks header, key rows, explanation, check
 * command and buttons from top to bottom, and ties the two answers to the callbacks it was given.
 * The static helpers settle what is displayed, and one row builder serves both the arriving and
 * the remembered key. No key is stored or removed here; the decision leaves through the callbacks.
 */
#include "Tavik/UI/Sheets/HostKeyQuestionSheet.h"

#include "Tavik/App/Localized.h"
#include "Tavik/UI/Sheets/StaleKeyGuard.h"
#include "Tavik/UI/Widgets/SystemSymbol.h"
#include "Tavik/UI/Widgets/ViewStyle.h"

#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tavik {

// Port 22 is SSH's default and is left out: host "box" reads "box" on port 22 and "box:2222" on
// port 2222.
QString HostKeyQuestionSheet::serverLine(const HostKeyQuestion& question)
{
    return question.port == 22 ? question.host
                               : question.host + QLatin1Char(':') + QString::number(question.port);
}

// The constructor dereferences both optionals once this returns true, so neither presence check
// can be dropped.
bool HostKeyQuestionSheet::showsRememberedKey(const HostKeyQuestion& question)
{
    return question.kind == HostKeyQuestion::Kind::changed && question.oldKeyType && question.oldFingerprint;
}

QWidget* HostKeyQuestionSheet::keyRow(const QString& label, const QString& keyType,
                                      const QString& fingerprint)
{
    auto* row = new QWidget(this);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    // The fixed width and right alignment make the key types start at the same place when two rows
    // stand above each other, which makes the keys easy to compare.
    QLabel* title = text(label, 10, QFont::Normal, Tone::secondary);
    title->setFixedWidth(72);
    title->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    line->addWidget(title, 0, Qt::AlignBaseline);
    line->addWidget(text(keyType, 11, QFont::Normal, Tone::primary, true), 0, Qt::AlignBaseline);
    QLabel* print = text(fingerprint, 11, QFont::Normal, Tone::primary, true);
    // With a changed key two labels carry this object name, the arriving key's first, so a lookup
    // by name has to expect both.
    print->setObjectName(QStringLiteral("fingerprint"));
    print->setTextInteractionFlags(Qt::TextSelectableByMouse);
    line->addWidget(print, 1, Qt::AlignBaseline);
    return row;
}

HostKeyQuestionSheet::HostKeyQuestionSheet(std::shared_ptr<HostKeyQuestionRequest> request,
                                           std::function<void()> onTrust, std::function<void()> onCancel,
                                           QWidget* parent)
    : SheetBody(parent), m_request(std::move(request))
{
    setMinimumWidth(460);
    // The constructor's parameter is empty after the move into m_request, so the question is read
    // through the member.
    const HostKeyQuestion& question = m_request->question();
    const bool changed = question.kind == HostKeyQuestion::Kind::changed;

    new StaleKeyGuard(*this);
    auto* stack = column(20, 14);

    auto* header = new QHBoxLayout;
    header->setSpacing(10);
    header->addWidget(
        changed ? symbol(QStringLiteral("exclamationmark.triangle.fill"), ViewStyle::red(), 24, false)
                : symbol(QStringLiteral("questionmark.key.filled"), toneColor(Tone::secondary), 24, false));
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    titles->addWidget(text(changed ? localized("호스트 키가 바뀌었다") : localized("처음 보는 서버입니다"),
                           13, QFont::DemiBold));
    // A named site comes before the address: site "Lab" with host "box" and port 2222 gives "Lab ·
    // box:2222"; without a name only "box:2222" remains.
    QString asker = serverLine(question);
    if (!m_request->siteName().isEmpty())
        asker = m_request->siteName() + QStringLiteral(" · ") + asker;
    QLabel* server = text(asker, 10, QFont::Normal, Tone::secondary, true);
    server->setObjectName(QStringLiteral("server"));
    titles->addWidget(server);
    header->addLayout(titles, 1);
    stack->addLayout(header);

    stack->addWidget(keyRow(changed ? localized("지금 오는") : localized("서버 키"), question.keyType,
                            question.fingerprint));
    if (showsRememberedKey(question)) {
        stack->addWidget(keyRow(localized("기억해 둔"), *question.oldKeyType, *question.oldFingerprint));
        QLabel* warning = markup(
            localized("바뀌는 이유는 둘뿐이다 — 서버를 **다시 설치**했거나, 누군가 **중간에서 가로채고** "
                      "있거나. 앱은 이 둘을 구별할 수 없다."),
            10, Tone::primary);
        warning->setObjectName(QStringLiteral("warning"));
        stack->addWidget(warning);
    } else {
        QLabel* explanation =
            text(localized("처음 보는 서버입니다. 지문이 맞는지 확인한 뒤 기억하기를 클릭하시면 "
                           "다음부터는 묻지 않습니다."),
                 10, QFont::Normal, Tone::secondary);
        explanation->setWordWrap(true);
        explanation->setObjectName(QStringLiteral("explanation"));
        stack->addWidget(explanation);
    }

    auto* check = new QVBoxLayout;
    check->setSpacing(6);
    QLabel* how = text(
        localized("장비 콘솔에서(SSH 말고 화면이나 시리얼로) 아래를 치고, 나오는 지문이 위와 같은지 본다."),
        10, QFont::Normal, Tone::secondary);
    how->setWordWrap(true);
    check->addWidget(how);
    auto* commandRow = new QHBoxLayout;
    QLabel* command = text(question.verifyCommand(), 11, QFont::Normal, Tone::primary, true);
    command->setObjectName(QStringLiteral("verifyCommand"));
    command->setTextInteractionFlags(Qt::TextSelectableByMouse);
    commandRow->addWidget(command);
    m_copy = button(QString());
    m_copy->setFlat(true);
    m_copy->setIcon(SystemSymbol::pixmap(QStringLiteral("doc.on.doc"), toneColor(Tone::secondary), 14,
                                         devicePixelRatioF()));
    m_copy->setToolTip(localized("명령을 복사한다"));
    // Neither Tab nor a click moves the keyboard focus onto the copy button.
    m_copy->setFocusPolicy(Qt::NoFocus);
    // The lambda keeps its own copy of the command, so a later click does not depend on the local
    // question reference.
    connect(m_copy, &QPushButton::clicked, this, [command = question.verifyCommand()] {
        QGuiApplication::clipboard()->clear();
        QGuiApplication::clipboard()->setText(command);
    });
    commandRow->addWidget(m_copy);
    commandRow->addStretch(1);
    check->addLayout(commandRow);
    stack->addLayout(check);

    m_cancel = cancelRoleButton(localized("끊기"));
    if (changed) {
        // Replacing remembered trust takes a deliberate click.
        m_trust = button(localized("옛 키를 지우고 새 키를 기억하기"));
        m_trust->setProperty("destructive", true);
    } else {
        // A server met for the first time has no earlier trust to lose, so here trusting may be
        // the default button.
        m_trust = defaultButton(localized("기억하고 계속"));
    }
    stack->addLayout(buttonRow({m_cancel, m_trust}));
    // Connected after the branch because m_trust is created there. Both kinds answer through the
    // same onTrust, so its receiver has to learn from the request whether an old key is being
    // replaced.
    onClick(m_cancel, onCancel);
    onClick(m_trust, onTrust);
}

} // namespace tavik
