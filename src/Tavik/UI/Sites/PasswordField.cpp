/*
 * Shows one of five bodies for a node's password and swaps them as its state changes. A button
 * that decides something writes a bound flag or m_readWarning and calls changed(); refresh() then
 * asks display() which body is due, and rebuild() replaces the old one when needed, before
 * edited() goes out. The draft is only read here: the field writes the typed secret, the
 * acknowledged flag and the clear flag, and stores nothing itself. Outside changes to these values
 * show up when refresh() is called.
 */
#include "Tavik/UI/Sites/PasswordField.h"

#include "Tavik/App/AppState.h"
#include "Tavik/App/Typography.h"
#include "Tavik/UI/Sites/SettingsMetrics.h"
#include "Tavik/UI/Sites/SiteViewStyle.h"
#include "Tavik/UI/Widgets/InputSourceGuard.h"
#include "Tavik/UI/Widgets/SystemSymbol.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace tavik {

namespace {

using Tone = SiteViewStyle::Tone;

QWidget* iconLabel(const QString& symbol, QLabel* text, QWidget* parent)
{
    auto* holder = new QWidget(parent);
    auto* line = new QHBoxLayout(holder);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(4);
    auto* icon = new QLabel(holder);
    // Adding 0.5 before the cut to int rounds to the nearest pixel: 12.4 gives 12, 12.6 gives 13.
    const int size = int(Typography::shared().fontSize(11) + 0.5);
    icon->setPixmap(SystemSymbol::icon(symbol).pixmap(size, size));
    icon->setAccessibleName(symbol);
    line->addWidget(icon, 0, Qt::AlignTop);
    text->setParent(holder);
    line->addWidget(text, 1);
    return holder;
}

QLabel* bullet(const QString& label, const QString& text)
{
    // Both parts are fixed texts of this view; escaped all the same.
    auto* l = new QLabel;
    l->setTextFormat(Qt::RichText);
    // The two-argument arg() fills both places in one pass, so a %2 inside the label would stay as
    // it is.
    l->setText(QStringLiteral("<b>%1&nbsp;&nbsp;</b>%2").arg(label.toHtmlEscaped(), text.toHtmlEscaped()));
    l->setWordWrap(true);
    l->setFont(SiteViewStyle::font(10));
    SiteViewStyle::setTone(l, Tone::secondary);
    return l;
}

} // namespace

PasswordField::PasswordField(AppState& state, SiteInspectorTarget target,
                             std::function<QList<SiteStore::SettingsLayer>()> layers,
                             Binding<InheritableSettings> draft, Binding<QString> secret,
                             Binding<bool> acknowledged, Binding<bool> clearsPassword,
                             std::function<void()> onInstallKey, QWidget* parent)
    : QWidget(parent), m_state(state), m_target(target), m_layers(std::move(layers)),
      m_draft(std::move(draft)), m_secret(std::move(secret)), m_acknowledged(std::move(acknowledged)),
      m_clearsPassword(std::move(clearsPassword)), m_onInstallKey(std::move(onInstallKey))
{
    // The layout has to exist before refresh(), because rebuild() adds each new body to layout().
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(SettingsMetrics::controlInset(), 0, 0, 0);
    outer->setSpacing(0);
    refresh();
}

PasswordField::~PasswordField()
{
    // Releases the guard only when it is engaged on this field, so a secret field elsewhere keeps
    // its own engagement.
    if (m_secretField && InputSourceGuard::engagedField() == m_secretField)
        InputSourceGuard::disengage();
}

PasswordField::Display PasswordField::display(bool clearsPassword, bool stores, bool acknowledged,
                                              bool readWarning,
                                              const std::optional<SiteStore::PasswordSource>& source)
{
    // Clearing comes first because the clear button leaves the draft as it is: with clearsPassword
    // and stores both true the notice shows, and undoing the flag alone brings the editor back.
    if (clearsPassword)
        return Display::clearedNotice;
    if (stores)
        return Display::editor;
    if (acknowledged && readWarning)
        return Display::editor;
    if (acknowledged)
        return Display::warning;
    // A source that is the node itself is not inheritance and falls through to the offer.
    if (source && !source->isSelf)
        return Display::inheritedNotice;
    return Display::offer;
}

bool PasswordField::stores() const
{
    return m_draft.get().storesPassword == true;
}

QString PasswordField::editorCaption() const
{
    return m_display == Display::editor ? m_caption : QString();
}

void PasswordField::changed()
{
    // Refreshing first means that whoever handles edited() already sees the new display.
    refresh();
    emit edited();
}

void PasswordField::refresh()
{
    const auto source = SiteStore::passwordSource(m_layers());
    const Display next =
        display(m_clearsPassword.get(), stores(), m_acknowledged.get(), m_readWarning, source);
    // The editor is kept while it stays, so the text being typed and the focus survive.
    const bool storing = stores();
    // The same display is still rebuilt in three cases: on the first call, since m_display starts
    // as offer and could match before anything exists; when the stored state flips, since the
    // editor's placeholder and clear button depend on it; and for the inherited notice, whose
    // source may have a new name. A kept editor also keeps its caption, which is worked out only
    // in buildEditor().
    if (m_built && next == m_display && storing == m_builtStores && next != Display::inheritedNotice)
        return;
    m_display = next;
    m_builtStores = storing;
    rebuild();
}

void PasswordField::addButton(QLayout* line, const QString& title, std::function<void()> action)
{
    auto* button = new QPushButton(title);
    button->setFont(SiteViewStyle::font(10));
    button->setAutoDefault(false);
    connect(button, &QPushButton::clicked, this, [action = std::move(action)] { action(); });
    line->addWidget(button);
}

void PasswordField::rebuild()
{
    // Has to run while m_secretField still points to the old field; after the reset the comparison
    // could no longer match.
    if (m_secretField && InputSourceGuard::engagedField() == m_secretField)
        InputSourceGuard::disengage();
    m_secretField = nullptr;
    m_caption.clear();
    if (m_body) {
        // Hidden at once so the old body takes no room beside the new one, and deleted later
        // because the click that led here may come from a button inside it.
        m_body->hide();
        m_body->deleteLater();
    }
    m_body = new QWidget(this);
    m_column = new QVBoxLayout(m_body);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(6);
    layout()->addWidget(m_body);
    m_built = true;
    switch (m_display) {
    case Display::clearedNotice:
        buildClearedNotice();
        break;
    case Display::editor:
        buildEditor();
        break;
    case Display::warning:
        buildWarning();
        break;
    case Display::inheritedNotice:
        // display() picks this case only when a source exists, so the dereference counts on
        // m_layers giving the same answer as it did in refresh().
        buildInheritedNotice(*SiteStore::passwordSource(m_layers()));
        break;
    case Display::offer:
        buildOffer();
        break;
    }
}

void PasswordField::buildOffer()
{
    auto* stack = new QVBoxLayout;
    stack->setSpacing(4);
    auto* text = SiteViewStyle::label(
        SiteViewStyle::text("연결할 때마다 창을 띄워 패스워드를 묻습니다. 앱은 저장하지 않습니다."), 10,
        Tone::secondary);
    text->setWordWrap(true);
    stack->addWidget(text);
    addChoices(stack, SiteViewStyle::text("패스워드 저장…"));
}

void PasswordField::buildInheritedNotice(const SiteStore::PasswordSource& source)
{
    auto* stack = new QVBoxLayout;
    stack->setSpacing(4);
    auto* text = SiteViewStyle::markupLabel(
        SiteViewStyle::text("**%1** 에서 상속받습니다").arg(SiteViewStyle::markupEscaped(source.name)), 11);
    stack->addWidget(iconLabel(QStringLiteral("lock.fill"), text, m_body));
    addChoices(stack, SiteViewStyle::text("여기서 따로 설정"));
}

void PasswordField::addChoices(QVBoxLayout* stack, const QString& takeOver)
{
    auto* line = new QHBoxLayout;
    line->setSpacing(8);
    addButton(line, takeOver, [this] {
        // Normally leads to the warning; when m_readWarning is still true from before, display()
        // goes straight to the editor.
        m_acknowledged.set(true);
        changed();
    });
    // A folder has no key to install, so it is offered only the first button.
    if (!isFolder())
        addButton(line, SiteViewStyle::text("이 서버에 공개키 등록…"), [this] { m_onInstallKey(); });
    line->addStretch(1);
    stack->addLayout(line);
    m_column->addLayout(stack);
}

void PasswordField::buildWarning()
{
    auto* box = new QFrame(m_body);
    box->setObjectName(QStringLiteral("passwordWarning"));
    const QColor amber = SiteViewStyle::warning();
    // Each arg() fills both places of its number, so the fill and the border share one colour at
    // 0.1 and 0.45 opacity. The object name in the selector keeps the style off the labels inside
    // the box.
    box->setStyleSheet(
        QStringLiteral("QFrame#passwordWarning { background: rgba(%1,%2,%3,0.1); border: 1px solid "
                       "rgba(%1,%2,%3,0.45); border-radius: 7px; }")
            .arg(amber.red())
            .arg(amber.green())
            .arg(amber.blue()));
    auto* stack = new QVBoxLayout(box);
    stack->setContentsMargins(9, 9, 9, 9);
    stack->setSpacing(6);

    auto* title = SiteViewStyle::label(isFolder() ? SiteViewStyle::text("이 폴더에 패스워드를 저장합니다")
                                                  : SiteViewStyle::text("이 서버의 패스워드를 저장합니다"),
                                       11, Tone::warning, QFont::DemiBold);
    stack->addWidget(iconLabel(QStringLiteral("exclamationmark.triangle.fill"), title, box));

    auto* bullets = new QVBoxLayout;
    bullets->setSpacing(3);
    bullets->addWidget(
        bullet(QStringLiteral("저장 위치"),
               SiteViewStyle::text(
                   "로그인 키링(Secret Service). 설정 파일과 팀 공유 내보내기에는 들어가지 않습니다.")));
    bullets->addWidget(bullet(
        QStringLiteral("권장하지 않는 이유"),
        isFolder() ? SiteViewStyle::text(
                         "이 사용자로 실행되는 프로그램은 로그인 키링에서 꺼내 볼 수 있습니다. 서버 한 대가 "
                         "아니라 이 폴더 전부의 열쇠입니다.")
                   : SiteViewStyle::text(
                         "이 사용자로 실행되는 프로그램은 로그인 키링에서 꺼내 볼 수 있습니다. 앱이 대신 "
                         "입력하므로 앱이 곧 그 서버의 열쇠가 됩니다.")));
    bullets->addWidget(bullet(QStringLiteral("더 나은 길"),
                              QStringLiteral("공개키를 한 번 등록하면 패스워드가 아예 필요 없어집니다.")));
    stack->addLayout(bullets);

    auto* line = new QHBoxLayout;
    line->setSpacing(8);
    if (!isFolder())
        addButton(line, SiteViewStyle::text("공개키 등록…"), [this] { m_onInstallKey(); });
    line->addStretch(1);
    addButton(line, SiteViewStyle::text("저장하지 않기"), [this] {
        // Takes back all that led here, including a secret typed earlier, so the offer or the
        // inherited notice returns.
        m_acknowledged.set(false);
        m_readWarning = false;
        m_secret.set(QString());
        changed();
    });
    addButton(line, SiteViewStyle::text("알고도 저장"), [this] {
        // display() gives the warning only when acknowledged is true, so this flag alone is enough
        // to reach the editor.
        m_readWarning = true;
        changed();
    });
    stack->addLayout(line);
    m_column->addWidget(box);
}

void PasswordField::buildEditor()
{
    const bool storing = stores();
    auto* line = new QHBoxLayout;
    line->setSpacing(6);
    m_secretField = new QLineEdit(m_body);
    m_secretField->setEchoMode(QLineEdit::Password);
    m_secretField->setInputMethodHints(InputSourceGuard::secretHints);
    m_secretField->setFont(SiteViewStyle::font(13, QFont::Normal, true));
    m_secretField->setPlaceholderText(
        storing ? SiteViewStyle::text("저장되어 있습니다 — 바꾸려면 새로 입력하십시오")
                : SiteViewStyle::text("서버 패스워드"));
    m_secretField->setText(m_secret.get());
    InputSourceGuard::watch(m_secretField);
    // textEdited reports the user's typing only, not the setText() above. It skips changed(), so
    // typing neither rebuilds the body nor emits edited().
    connect(m_secretField, &QLineEdit::textEdited, this, [this](const QString& text) { m_secret.set(text); });
    line->addWidget(m_secretField, 1);
    if (storing)
        addButton(line, SiteViewStyle::text("지우기"), [this] {
            // Only the flag and the typed text change; the draft still says it stores, which is
            // what undo relies on.
            m_clearsPassword.set(true);
            m_secret.set(QString());
            changed();
        });
    m_column->addLayout(line);

    std::optional<Tone> tone;
    if (isFolder()) {
        // A folder always gets a caption: three servers below it give the warning tone, none the
        // muted one.
        const auto count = m_state.store().sitesWouldUsePassword(m_target.nodeID).size();
        m_caption = SiteViewStyle::text("이 폴더 아래 서버 %1대가 이 패스워드를 사용합니다.").arg(count);
        tone = count > 0 ? Tone::warning : Tone::tertiary;
    } else if (const auto source = SiteStore::passwordSource(m_layers());
               storing && source && !source->isSelf) {
        // A site has a caption only when it stores a password and the layers name another node as
        // the source.
        m_caption = SiteViewStyle::text("이 서버만 따로 사용합니다. 지우면 %1 것을 다시 사용합니다.")
                        .arg(source->name);
        tone = Tone::tertiary;
    }
    if (tone) {
        auto* caption = SiteViewStyle::label(m_caption, 10, *tone);
        caption->setWordWrap(true);
        m_column->addWidget(caption);
    }
}

void PasswordField::buildClearedNotice()
{
    auto* line = new QHBoxLayout;
    line->setSpacing(8);
    auto* text = SiteViewStyle::label(SiteViewStyle::text("저장을 누르면 이 패스워드를 지웁니다"), 11);
    QPalette palette = text->palette();
    palette.setColor(QPalette::WindowText, QColor::fromRgbF(0.7f, 0.22f, 0.17f));
    text->setPalette(palette);
    line->addWidget(iconLabel(QStringLiteral("trash"), text, m_body));
    addButton(line, SiteViewStyle::text("되돌리기"), [this] {
        // The clear button emptied the typed secret, so the editor comes back with a blank field.
        m_clearsPassword.set(false);
        changed();
    });
    line->addStretch(1);
    m_column->addLayout(line);
}

} // namespace tavik
