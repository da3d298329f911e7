/*
 * Asks for authentication answers with one line edit per field of the prompt and hands the typed
 * texts on as a list. The constructor fills m_fields in prompt order, and reading, clearing,
 * focusing and scrolling all work from that list, so its order is also the order of the answers.
 * Long texts get break points and sit in a scroll area, with the buttons outside it. Either button
 * empties the fields before it calls out, and the destructor empties them again for a sheet that
 * goes away without a click.
 */
#include "Tavik/UI/Sheets/InteractivePromptSheet.h"

#include "Tavik/App/Localized.h"
#include "Tavik/UI/Sheets/StaleKeyGuard.h"
#include "Tavik/UI/Widgets/ContentScrollArea.h"
#include "Tavik/UI/Widgets/InputSourceGuard.h"

#include <QApplication>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace tavik {

namespace {

// What a server sends may hold words longer than a screen is wide (a URL, a token): they may break
// anywhere, so that the sheet stays within the screen.
QString breakable(const QString& text)
{
    constexpr qsizetype longWord = 24;
    QString out;
    out.reserve(text.size());
    // Counts the characters since the last space. From the 25th on, a zero-width space goes in
    // before each, so a 30-character token gets six break points. Low surrogates and combining
    // marks get none before them, since a break there would split one visible character in two.
    qsizetype run = 0;
    for (const QChar c : text) {
        run = c.isSpace() ? 0 : run + 1;
        if (run > longWord && !c.isLowSurrogate() && !c.isMark())
            out += QChar(0x200B);
        out += c;
    }
    return out;
}

} // namespace

QString InteractivePromptSheet::title(const InteractivePrompt& prompt)
{
    return prompt.source == InteractivePrompt::Source::server
               ? localized("서버에서 요청이 왔습니다")
               : localized("이 키를 열려면 패스워드가 필요합니다");
}

InteractivePromptSheet::InteractivePromptSheet(std::shared_ptr<InteractivePromptRequest> request,
                                               std::function<void(const QStringList&)> onSubmit,
                                               std::function<void()> onCancel, QWidget* parent)
    : SheetBody(parent), m_request(std::move(request))
{
    setMinimumWidth(380);
    new StaleKeyGuard(*this);
    const InteractivePrompt& prompt = m_request->prompt();

    auto* stack = column(20, 14);

    auto* header = new QHBoxLayout;
    header->setSpacing(10);
    header->addWidget(symbol(QStringLiteral("person.badge.key"), toneColor(Tone::secondary), 22, false));
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    titles->addWidget(text(title(prompt), 13, QFont::DemiBold));
    // A site named "Lab" with user "admin" on host "box" reads "Lab · admin@box".
    QString asker = prompt.user + QLatin1Char('@') + prompt.host;
    if (!m_request->siteName().isEmpty())
        asker = m_request->siteName() + QStringLiteral(" · ") + asker;
    QLabel* subtitle = text(asker, 10, QFont::Normal, Tone::secondary, true);
    subtitle->setObjectName(QStringLiteral("subtitle"));
    titles->addWidget(subtitle);
    header->addLayout(titles, 1);
    stack->addLayout(header);

    // What the server sends (its instruction, its prompts) may be longer than the screen: it scrolls,
    // and the buttons stay in view.
    auto* scroll = new ContentScrollArea(this);
    m_scroll = scroll;
    // The field that has the keyboard stays in view, however much the server said above it.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        // Focus changes from the whole application arrive here: now is null when no widget has the
        // focus, and widgets other than this sheet's fields are ignored.
        if (now && m_fields.contains(now))
            m_scroll->ensureWidgetVisible(now);
    });
    auto* body = new QWidget(scroll);
    auto* fields = new QVBoxLayout(body);
    fields->setContentsMargins(0, 0, 0, 0);
    fields->setSpacing(14);
    // Only a server's prompt shows its name; the instruction below is shown for either source.
    if (prompt.source == InteractivePrompt::Source::server && !prompt.name.isEmpty()) {
        QLabel* name = text(breakable(prompt.name), 13, QFont::Medium);
        name->setObjectName(QStringLiteral("name"));
        name->setWordWrap(true);
        fields->addWidget(name);
    }
    if (!prompt.instruction.isEmpty()) {
        QLabel* instruction = text(breakable(prompt.instruction), 10, QFont::Normal, Tone::secondary);
        instruction->setObjectName(QStringLiteral("instruction"));
        instruction->setWordWrap(true);
        fields->addWidget(instruction);
    }

    for (const auto& field : prompt.fields) {
        auto* block = new QVBoxLayout;
        block->setSpacing(4);
        QLabel* label = text(breakable(trimmedSpaces(field.label)), 10, QFont::Normal, Tone::secondary);
        label->setObjectName(QStringLiteral("label"));
        block->addWidget(label);
        // The body widget owns the line edit; m_fields only points to it.
        auto* input = new QLineEdit(body);
        if (field.isSecret) {
            input->setEchoMode(QLineEdit::Password);
            InputSourceGuard::watch(input);
        }
        scaled(input, 13);
        block->addWidget(input);
        fields->addLayout(block);
        m_fields.append(input);
    }

    scroll->setWidget(body);
    stack->addWidget(scroll, 1);

    m_cancel = cancelRoleButton(localized("취소"));
    m_submit = defaultButton(localized("보내기"));
    stack->addLayout(buttonRow({m_cancel, m_submit}));
    connect(m_cancel, &QPushButton::clicked, this, [this, onCancel] {
        clearAnswers();
        if (onCancel)
            onCancel();
    });
    connect(m_submit, &QPushButton::clicked, this, [this, onSubmit] {
        // The order matters: the texts are read before clearing empties them, and the fields are
        // cleared before the callback, so the handler touches nothing of this sheet after
        // onSubmit, which may close it.
        const QStringList typed = answers();
        clearAnswers();
        if (onSubmit)
            onSubmit(typed);
    });
}

InteractivePromptSheet::~InteractivePromptSheet()
{
    // The line edits still exist here, because Qt deletes child widgets only after this body has
    // run.
    clearAnswers();
}

// Gives one entry per field, an empty string for a blank one, so positions match the prompt's
// fields. After clearAnswers() all entries are empty.
QStringList InteractivePromptSheet::answers() const
{
    QStringList out;
    for (QLineEdit* field : m_fields)
        out.append(field->text());
    return out;
}

void InteractivePromptSheet::clearAnswers()
{
    for (QLineEdit* field : m_fields)
        field->clear();
}

void InteractivePromptSheet::showEvent(QShowEvent* event)
{
    SheetBody::showEvent(event);
    // A prompt may come without fields, as a server's message alone; first() must not be called on
    // an empty list.
    if (m_fields.isEmpty())
        return;
    m_fields.first()->setFocus();
    // Once the sheet has its size: the first field is in view as the sheet shows.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // By the time this queued call runs the focus may have moved to another field, and
            // then that one is kept in view instead of the first. With the sheet as context
            // object, the call is dropped if the sheet is destroyed before.
            if (QWidget* focused = focusWidget(); focused && m_fields.contains(focused))
                m_scroll->ensureWidgetVisible(focused);
            else
                m_scroll->ensureWidgetVisible(m_fields.first());
        },
        Qt::QueuedConnection);
}

} // namespace tavik
