// The inspector's sections: identity, appearance, connection, serial, safety and paths.
#include "Tavik/UI/Sites/SiteInspector.h"

#include "Tavik/App/AppState.h"
#include "Tavik/App/Typography.h"
#include "Tavik/Core/SpaceTrimming.h"
#include "Tavik/Sessions/SessionEnvironment.h"
#include "Tavik/Transport/Serial/SerialDeviceScanner.h"
#include "Tavik/UI/Sites/BaudRateField.h"
#include "Tavik/UI/Sites/InheritedNumber.h"
#include "Tavik/UI/Sites/InheritedText.h"
#include "Tavik/UI/Sites/InheritedToggle.h"
#include "Tavik/UI/Sites/PasswordField.h"
#include "Tavik/UI/Sites/SerialDevicePicker.h"
#include "Tavik/UI/Sites/SettingsMetrics.h"
#include "Tavik/UI/Sites/SiteViewStyle.h"
#include "Tavik/UI/Widgets/SystemSymbol.h"
#include "Tavik/UI/Widgets/WheelPassThrough.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

namespace tavik {

namespace {

using Tone = SiteViewStyle::Tone;

// Puts a vertical layout on the section widget, which owns it from then on. The layout's margins
// are zero, so an inset comes from the widget's own contents margins, which Qt adds to the
// layout's; indented() and the advanced serial group rely on that. The returned pointer is for
// adding rows.
QVBoxLayout* sectionStack(QWidget* section, int spacing)
{
    auto* stack = new QVBoxLayout(section);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(spacing);
    return stack;
}

// One entry of a picker. An empty symbol means a plain text entry; segmented() reads title and
// value and leaves the symbol aside.
template <typename T> struct Choice {
    QString title;
    T value;
    QString symbol;
};

// Entries come out in the order of allCases<T>(), so that order is also the order on screen. T
// needs an allCases specialisation and a tavik::title overload.
template <typename T> QList<Choice<T>> enumChoices()
{
    QList<Choice<T>> out;
    for (const T value : allCases<T>())
        out.append({tavik::title(value), value, QString()});
    return out;
}

// A pop-up menu of fixed width, leading-aligned, then a flexible space.
template <typename T>
InheritedField::Editor menuPicker(Binding<T> value, const QList<Choice<T>>& choices, int width)
{
    // The value travels through the combo box as a qint64 in the item data. That lets one template
    // serve both the enums and the plain numbers of the serial section, as long as T converts to
    // and from qint64 without loss.
    auto* holder = new QWidget;
    auto* line = new QHBoxLayout(holder);
    line->setContentsMargins(0, 0, 0, 0);
    auto* box = new QComboBox(holder);
    box->setFixedWidth(width);
    WheelPassThrough::install(box);
    for (const auto& choice : choices) {
        if (choice.symbol.isEmpty())
            box->addItem(choice.title, QVariant::fromValue(qint64(choice.value)));
        else
            box->addItem(SystemSymbol::icon(choice.symbol), choice.title,
                         QVariant::fromValue(qint64(choice.value)));
    }
    line->addWidget(box);
    // The stretch takes up the spare width, so the fixed-width box stays at the leading edge.
    line->addStretch(1);
    // Qt emits activated when the user picks an entry, not when code changes the index, so the
    // refresh function below cannot write a value back. With the holder as context, the connection
    // ends when the holder is destroyed.
    QObject::connect(box, &QComboBox::activated, holder,
                     [box, value](int index) { value.set(T(box->itemData(index).toLongLong())); });
    // An editor is a widget together with a function that brings it in line with the bound value.
    // Box and binding are captured by value, because the function runs long after this one has
    // returned.
    return {holder, [box, value] {
                const QSignalBlocker block(box);
                // findData() gives -1 for a value that is not among the choices, and the box then
                // shows no selection. With data bits offered as 5 to 8, a bound 9 leaves the box
                // blank and the value itself untouched. Both sides are wrapped as qint64 so that
                // the variants compare equal.
                box->setCurrentIndex(box->findData(QVariant::fromValue(qint64(value.get()))));
            }};
}

// A segmented picker: one checkable segment per choice.
template <typename T> InheritedField::Editor segmented(Binding<T> value, const QList<Choice<T>>& choices)
{
    // Builds a row of equally wide tool buttons in an exclusive group. Clicks write to the
    // binding, and the returned function marks the segment that matches the bound value.
    auto* holder = new QWidget;
    auto* line = new QHBoxLayout(holder);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(0);
    auto* group = new QButtonGroup(holder);
    group->setExclusive(true);
    QList<std::pair<QAbstractButton*, T>> buttons;
    for (const auto& choice : choices) {
        auto* segment = new QToolButton(holder);
        segment->setText(choice.title);
        segment->setCheckable(true);
        segment->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        group->addButton(segment);
        line->addWidget(segment, 1);
        buttons.append({segment, choice.value});
        // A copy for each pass of the loop, so every segment's handler keeps the value of its own
        // choice.
        const T tag = choice.value;
        // Listens to clicked rather than toggled: setChecked() during a refresh does not emit
        // clicked, so marking a segment from code does not set the value again.
        QObject::connect(segment, &QToolButton::clicked, holder, [value, tag] { value.set(tag); });
    }
    return {holder, [buttons, value] {
                const T current = value.get();
                // Qt refuses to uncheck the marked button of an exclusive group directly. The
                // former segment loses its mark when the loop reaches the current one and checks
                // it; the order of the buttons therefore does not matter.
                for (const auto& [button, tag] : buttons) {
                    const QSignalBlocker block(button);
                    button->setChecked(tag == current);
                }
            }};
}

// A colour swatch: a 15-point circle, ringed while its colour is the one in force.
class Swatch : public QAbstractButton {
public:
    Swatch(SiteColor color, QWidget* parent) : QAbstractButton(parent), m_color(color)
    {
        setFixedSize(15, 15);
        // The tooltip carries the title meant for the user, while the accessible name is the
        // colour's stored text.
        setToolTip(tavik::title(color));
        setAccessibleName(storedText(color));
        setCheckable(true);
    }

protected:
    // QAbstractButton draws nothing by itself, so the circle and its ring are painted completely
    // here. The checked state is the sole input besides the colour.
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(color(m_color));
        painter.drawEllipse(QRectF(0, 0, 15, 15));
        if (isChecked()) {
            painter.setBrush(Qt::NoBrush);
            // A pen is centred on its path. The 2-point pen on a circle from 1 to 14 covers 0 to
            // 15, so the ring ends exactly at the widget's edge and is not clipped.
            painter.setPen(QPen(palette().color(QPalette::WindowText), 2));
            painter.drawEllipse(QRectF(1, 1, 13, 13));
        }
    }

private:
    SiteColor m_color;
};

// Sets the inset on the widget itself and hands the same widget back, so the call can sit inside
// addWidget(). It replaces contents margins the widget had before.
QWidget* indented(QWidget* widget)
{
    widget->setContentsMargins(SettingsMetrics::controlInset(), 0, 0, 0);
    return widget;
}

// A label with a symbol in front of a text, indented under the controls.
QWidget* symbolNote(const QString& symbol, QLabel* text)
{
    // Takes over the label it is given by placing it in the holder's layout. The inset belongs to
    // that layout, not to the holder widget.
    auto* holder = new QWidget;
    auto* line = new QHBoxLayout(holder);
    line->setContentsMargins(SettingsMetrics::controlInset(), 0, 0, 0);
    line->setSpacing(4);
    auto* icon = new QLabel;
    // Adding 0.5 before the cast rounds to the nearest whole pixel: 11.6 becomes 12, where a bare
    // cast would give 11.
    const int size = int(Typography::shared().fontSize(10) + 0.5);
    icon->setPixmap(SystemSymbol::icon(symbol).pixmap(size, size));
    icon->setAccessibleName(symbol);
    // Top alignment keeps the symbol beside the first line when the text wraps over several.
    line->addWidget(icon, 0, Qt::AlignTop);
    // A note takes the width it is given: one long line would widen the sheet past its size.
    text->setWordWrap(true);
    line->addWidget(text, 1);
    return holder;
}

} // namespace

// Builds the name row for both kinds of node and the address, device and tag rows for sites. The
// line edits are filled once, here, and no refresher updates them, so a draft changed from
// elsewhere shows in them after the next build.
QWidget* SiteInspector::identity()
{
    auto* section = new QWidget;
    auto* stack = sectionStack(section, 8);

    auto* nameField = new QLineEdit(m_edits.name);
    nameField->setObjectName(QStringLiteral("nameField"));
    // The text goes into the draft as typed; save() trims it. Trimming at this point would take
    // away a space between two words while the user is still typing the second. The handler does
    // not call edited().
    connect(nameField, &QLineEdit::textEdited, this, [this](const QString& text) { m_edits.name = text; });
    stack->addWidget(row(SiteViewStyle::text("이름"), Qt::AlignVCenter, nameField));

    if (m_target.kind == Target::Kind::site) {
        // A serial console has a device where other sites have a host address, so just one of the
        // two rows is built. save() follows the same split and writes the device back for serial
        // sites only.
        if (isSerialSite()) {
            // A scan function supplied by the session environment takes precedence over the real
            // device scanner. The local is a copy, so filling in the fallback leaves the
            // environment unchanged.
            auto scan = m_state.environment().sessions.scanSerialDevices;
            if (!scan)
                scan = [] { return SerialDeviceScanner::scan(); };
            // The picker reads and writes the draft through this pair of functions. The setter
            // stores silently; the selectionChanged connection below is what leads to edited().
            auto* picker = new SerialDevicePicker({[this] { return m_edits.serialDevice; },
                                                   [this](std::optional<SerialDeviceIdentity> device) {
                                                       m_edits.serialDevice = std::move(device);
                                                   }},
                                                  scan);
            picker->setObjectName(QStringLiteral("devicePicker"));
            connect(picker, &SerialDevicePicker::selectionChanged, this, &SiteInspector::edited);
            stack->addWidget(row(SiteViewStyle::text("장치"), Qt::AlignTop, picker));
        } else {
            auto* address = new QWidget;
            auto* column = sectionStack(address, 3);
            auto* hostField = new QLineEdit(m_edits.host);
            hostField->setObjectName(QStringLiteral("hostField"));
            hostField->setFont(SiteViewStyle::font(13, QFont::Normal, true));
            connect(hostField, &QLineEdit::textEdited, this,
                    [this](const QString& text) { m_edits.host = text; });
            column->addWidget(row(SiteViewStyle::text("서버 주소"), Qt::AlignVCenter, hostField));
            column->addWidget(exampleCaption(QStringLiteral("example.com")));
            stack->addWidget(address);
        }
        auto* tags = new QWidget;
        auto* column = sectionStack(tags, 3);
        // Holds the whole tag line as text. splitTags() takes it apart on saving: "#운영 nginx ##"
        // gives the tags "운영" and "nginx", because the "#" is stripped and a piece with nothing
        // left is dropped. A comma does not separate tags.
        auto* tagField = new QLineEdit(m_edits.tagText);
        tagField->setObjectName(QStringLiteral("tagField"));
        connect(tagField, &QLineEdit::textEdited, this,
                [this](const QString& text) { m_edits.tagText = text; });
        column->addWidget(row(SiteViewStyle::text("태그"), Qt::AlignVCenter, tagField));
        column->addWidget(exampleCaption(SiteViewStyle::text("운영 nginx 야간작업")));
        stack->addWidget(tags);

        // Asks the catalogue, not the draft, since neither of these two properties can be edited
        // here. If the site has been removed, the lookup yields nothing and the note is left out.
        if (const auto site = m_state.store().site(m_target.nodeID);
            site && (site->sshConfigAlias || site->importedFromSSHConfig)) {
            // A site marked as imported may have no alias of its own; its stored name stands in
            // then. A new name typed into the field above does not change this text, because the
            // draft is not consulted.
            const QString alias = site->sshConfigAlias.value_or(site->name);
            // The text is parsed as markup, so the alias is escaped before it is inserted. An
            // asterisk in it would otherwise be read as emphasis.
            auto* text = SiteViewStyle::markupLabel(
                SiteViewStyle::text("`~/.ssh/config`의 **%1** 항목으로 연결합니다. 포트·키·그 밖의 옵션은 그 "
                                    "파일이 정합니다.")
                    .arg(SiteViewStyle::markupEscaped(alias)),
                10, Tone::secondary);
            text->setObjectName(QStringLiteral("sshConfigNote"));
            auto* note = symbolNote(QStringLiteral("link"), text);
            note->setContentsMargins(0, 0, 0, 0);
            stack->addWidget(note);
        }
    }
    return section;
}

// Builds the rows for risk, icon and colour. Rows made by InheritedField or InheritedToggle are
// passed to watch(), while InheritedText rows connect their edited signal directly; a new row
// needs whichever fits its type, or its changes go unnoticed by the inspector.
QWidget* SiteInspector::appearance()
{
    auto* section = new QWidget;
    auto* stack = sectionStack(section, 10);
    stack->addWidget(sectionTitle(SiteViewStyle::text("표시")));

    // The last argument is a factory that receives a plain binding to the value, so the pickers
    // need not know about optional settings. The free function title() is qualified because the
    // inspector's own title() would hide it in here.
    auto* risk = InheritedField::make<RiskLevel>(
        SiteViewStyle::text("주의 등급"), field(&InheritableSettings::risk),
        inheritedOf(&InheritableSettings::risk), RiskLevel::development,
        [](const RiskLevel& level) { return tavik::title(level); },
        [](Binding<RiskLevel> value) { return segmented(value, enumChoices<RiskLevel>()); });
    risk->setObjectName(QStringLiteral("riskRow"));
    stack->addWidget(risk);
    watch(risk);

    // Unlike enumChoices(), this fills in the symbol, so the menu shows each icon next to its
    // title. The list is captured by value and does not depend on this function's locals.
    QList<Choice<SiteIcon>> icons;
    for (const SiteIcon icon : allCases<SiteIcon>())
        icons.append({tavik::title(icon), icon, symbolName(icon)});
    auto* icon = InheritedField::make<SiteIcon>(
        SiteViewStyle::text("아이콘"), field(&InheritableSettings::icon),
        inheritedOf(&InheritableSettings::icon), SiteIcon::monitor,
        [](const SiteIcon& value) { return tavik::title(value); },
        [icons](Binding<SiteIcon> value) { return menuPicker(value, icons, 200); });
    icon->setObjectName(QStringLiteral("iconRow"));
    stack->addWidget(icon);
    watch(icon);

    auto* colour = InheritedField::make<SiteColor>(
        SiteViewStyle::text("색상"), field(&InheritableSettings::color),
        inheritedOf(&InheritableSettings::color), SiteColor::gray,
        [](const SiteColor& value) { return tavik::title(value); },
        [](Binding<SiteColor> value) {
            auto* holder = new QWidget;
            auto* line = new QHBoxLayout(holder);
            line->setContentsMargins(0, 0, 0, 0);
            line->setSpacing(4);
            // The swatches are not in a button group, so nothing unchecks the former one on a
            // click, and a click on a ringed swatch removes its ring. The marks agree with the
            // value again once the editor's refresh function has run.
            QList<std::pair<Swatch*, SiteColor>> swatches;
            for (const SiteColor c : allCases<SiteColor>()) {
                auto* swatch = new Swatch(c, holder);
                line->addWidget(swatch);
                swatches.append({swatch, c});
                QObject::connect(swatch, &QAbstractButton::clicked, holder, [value, c] { value.set(c); });
            }
            line->addStretch(1);
            return InheritedField::Editor{holder, [swatches, value] {
                                              const SiteColor current = value.get();
                                              for (const auto& [swatch, c] : swatches) {
                                                  const QSignalBlocker block(swatch);
                                                  // Colours are matched by their stored text. The
                                                  // update() that follows asks for a repaint even when
                                                  // the checked state stayed the same.
                                                  swatch->setChecked(storedText(c) == storedText(current));
                                                  swatch->update();
                                              }
                                          }};
        });
    colour->setObjectName(QStringLiteral("colorRow"));
    stack->addWidget(colour);
    watch(colour);

    auto* note = symbolNote(
        QStringLiteral("paintpalette.fill"),
        SiteViewStyle::label(
            SiteViewStyle::text(
                "운영은 이 색으로 칠하되 빨간 테두리로 표시됩니다 — 여러 운영 서버를 색으로 가르세요."),
            10, Tone::secondary));
    note->setObjectName(QStringLiteral("productionNote"));
    stack->addWidget(note);
    // Goes by effectiveRisk(), because the draft's own risk is empty while the node sets none. The
    // refresher holds a bare pointer to the note, as the others do to their widgets, so
    // m_refreshers has to be emptied before the widgets are deleted.
    m_refreshers.append([this, note] { note->setVisible(effectiveRisk() == RiskLevel::production); });
    return section;
}

// Returns null for a folder, which has no server to install a key on, so callers test the result
// before adding it. Otherwise each call makes a new widget without a parent, and the layout it is
// added to gives it one.
QWidget* SiteInspector::keyInstallButton()
{
    if (m_target.kind == Target::Kind::folder)
        return nullptr;
    auto* holder = new QWidget;
    auto* line = new QHBoxLayout(holder);
    line->setContentsMargins(SettingsMetrics::controlInset(), 0, 0, 0);
    auto* button = new QPushButton(SiteViewStyle::text("이 서버에 공개키 등록…"));
    button->setObjectName(QStringLiteral("keyInstallButton"));
    button->setFont(SiteViewStyle::font(10));
    // Keeps this button from becoming the dialog's default when it has the focus; Enter stays with
    // the save button, which the footer makes the default.
    button->setAutoDefault(false);
    // installKey() starts with save(), so a click here also submits the drafts of the other
    // sections, not just the authentication settings.
    connect(button, &QPushButton::clicked, this, &SiteInspector::installKey);
    line->addWidget(button);
    line->addStretch(1);
    return holder;
}

// Fills the block below the authentication row with the controls for the method in force. It runs
// on refreshes and changes widgets only; what was typed lives in m_edits and survives a switch to
// another method and back.
void SiteInspector::rebuildMethodBlock()
{
    const AuthMethod auth = effectiveAuth();
    // Without this return a refresh caused by typing would destroy the field being typed in. An
    // empty m_methodBlockAuth equals no method, so the first call builds. It must also be empty
    // when connection() has made a new block, or that block would remain blank.
    if (m_methodBlockAuth == auth)
        return;
    m_methodBlockAuth = auth;
    // The cast relies on connection() having given the block its layout through sectionStack(),
    // which creates a QVBoxLayout.
    auto* column = static_cast<QVBoxLayout*>(m_methodBlock->layout());
    while (QLayoutItem* item = column->takeAt(0)) {
        if (QWidget* old = item->widget()) {
            // The old widget leaves the screen and the parent at once but is destroyed later. This
            // code can be reached from a signal of that very widget, and deleting it immediately
            // would pull it away while its handler is still running.
            old->hide();
            old->setParent(nullptr);
            old->deleteLater();
        }
        // takeAt() hands the layout item to the caller. Deleting the item does not delete the
        // widget in it, which is why the two are dealt with separately.
        delete item;
    }
    // The QPointer would clear itself only when the old field is really destroyed, which
    // deleteLater() postpones. Until then a refresh would still reach the discarded field.
    m_passwordField = nullptr;
    switch (auth) {
    case AuthMethod::automatic:
        if (QWidget* button = keyInstallButton())
            column->addWidget(button);
        break;
    case AuthMethod::keyFile: {
        // The path is an ordinary inheritable setting. Choosing another method removes the row but
        // leaves the path in the draft.
        auto* keyFile =
            new InheritedText(SiteViewStyle::text("SSH 키"), field(&InheritableSettings::identityFile),
                              inheritedOf(&InheritableSettings::identityFile), QString(),
                              QStringLiteral("~/.ssh/id_ed25519"), true);
        keyFile->setObjectName(QStringLiteral("identityFileRow"));
        connect(keyFile, &InheritedText::edited, this, &SiteInspector::edited);
        column->addWidget(keyFile);
        auto* note = symbolNote(
            QStringLiteral("info.circle"),
            SiteViewStyle::markupLabel(
                SiteViewStyle::text("터미널에서 그냥 `ssh` 로 연결되던 서버라면 **자동이 맞습니다.** 여기에 "
                                    "키를 지정하면 그 키 하나만 시도합니다."),
                10, Tone::secondary));
        note->setObjectName(QStringLiteral("keyFileNote"));
        column->addWidget(note);
        if (QWidget* button = keyInstallButton())
            column->addWidget(button);
        break;
    }
    case AuthMethod::password: {
        // The field works on the inspector's drafts through getter and setter pairs. The first
        // pair passes the whole settings draft by value, so a write replaces all of it: whoever
        // changes one setting has to start from a freshly read copy, or edits made in other rows
        // are lost.
        auto* password = new PasswordField(
            m_state, m_target, [this] { return layers(); },
            {[this] { return m_edits.draft; },
             [this](InheritableSettings value) { m_edits.draft = std::move(value); }},
            {[this] { return m_edits.passwordDraft; },
             [this](QString value) { m_edits.passwordDraft = std::move(value); }},
            {[this] { return m_edits.passwordWarningAcknowledged; },
             [this](bool value) { m_edits.passwordWarningAcknowledged = value; }},
            {[this] { return m_edits.clearsPassword; },
             [this](bool value) { m_edits.clearsPassword = value; }},
            [this] { installKey(); });
        password->setObjectName(QStringLiteral("passwordField"));
        connect(password, &PasswordField::edited, this, &SiteInspector::edited);
        // Remembered so that the refresher in connection() can tell the field about draft changes
        // without rebuilding it.
        m_passwordField = password;
        column->addWidget(password);
        break;
    }
    }
}

QWidget* SiteInspector::connection()
{
    auto* section = new QWidget;
    auto* stack = sectionStack(section, 10);
    stack->addWidget(sectionTitle(SiteViewStyle::text("접속 정보")));

    // The local login name goes to the user row, which suits SSH's habit of using it when no user
    // is given. It is read once per build.
    const QString login = m_state.environment().sessions.loginName;
    auto* user =
        new InheritedText(SiteViewStyle::text("사용자"), field(&InheritableSettings::username),
                          inheritedOf(&InheritableSettings::username), login, QStringLiteral("deploy"), true);
    user->setObjectName(QStringLiteral("usernameRow"));
    connect(user, &InheritedText::edited, this, &SiteInspector::edited);
    stack->addWidget(user);

    auto* port = new InheritedNumber(SiteViewStyle::text("포트"), field(&InheritableSettings::port),
                                     inheritedOf(&InheritableSettings::port), 22);
    port->setObjectName(QStringLiteral("portRow"));
    // InheritedNumber takes its signal from InheritedText, hence the base class in the connection.
    connect(port, &InheritedText::edited, this, &SiteInspector::edited);
    stack->addWidget(port);

    auto* auth = InheritedField::make<AuthMethod>(
        SiteViewStyle::text("인증 방식"), field(&InheritableSettings::auth),
        inheritedOf(&InheritableSettings::auth), AuthMethod::automatic,
        [](const AuthMethod& method) { return tavik::title(method); },
        [](Binding<AuthMethod> value) { return segmented(value, enumChoices<AuthMethod>()); });
    auth->setObjectName(QStringLiteral("authRow"));
    stack->addWidget(auth);
    watch(auth);

    auto* caption = SiteViewStyle::label(QString(), 10, Tone::secondary);
    caption->setObjectName(QStringLiteral("authCaption"));
    caption->setWordWrap(true);
    stack->addWidget(indented(caption));
    // The function is qualified because the label named caption hides it here. The label starts
    // out empty and gets its text from this refresher.
    m_refreshers.append([this, caption] { caption->setText(tavik::caption(effectiveAuth())); });

    // The block starts with an empty layout. Its content comes from the refresher below, so
    // nothing is visible in it until refreshers have run once after the build.
    m_methodBlock = new QWidget;
    m_methodBlock->setObjectName(QStringLiteral("methodBlock"));
    auto* block = sectionStack(m_methodBlock, 10);
    Q_UNUSED(block);
    stack->addWidget(m_methodBlock);
    m_refreshers.append([this] {
        // The rebuild has to come first: it may replace or clear m_passwordField, and the test
        // after it then sees the field that belongs to the current method, or null.
        rebuildMethodBlock();
        // The password block keeps its own state; it only learns of the draft.
        if (m_passwordField)
            m_passwordField->refresh();
    });

    auto* jump = new InheritedText(SiteViewStyle::text("점프 호스트"), field(&InheritableSettings::jumpHost),
                                   inheritedOf(&InheritableSettings::jumpHost), QString(),
                                   QStringLiteral("bastion"), true);
    jump->setObjectName(QStringLiteral("jumpHostRow"));
    connect(jump, &InheritedText::edited, this, &SiteInspector::edited);
    stack->addWidget(jump);

    auto* encoding = InheritedField::make<RemoteTextEncoding>(
        SiteViewStyle::text("파일명 인코딩"), field(&InheritableSettings::encoding),
        inheritedOf(&InheritableSettings::encoding), RemoteTextEncoding::utf8,
        [](const RemoteTextEncoding& value) { return tavik::title(value); },
        [](Binding<RemoteTextEncoding> value) {
            return menuPicker(value, enumChoices<RemoteTextEncoding>(), 180);
        });
    encoding->setObjectName(QStringLiteral("encodingRow"));
    stack->addWidget(encoding);
    watch(encoding);
    return section;
}

// Builds the line settings of a serial console. Speed and flow control are in plain view; parity,
// data bits and stop bits sit in a group that can be folded away.
QWidget* SiteInspector::serial()
{
    auto* section = new QWidget;
    auto* stack = sectionStack(section, 10);
    stack->addWidget(sectionTitle(SiteViewStyle::text("직렬")));

    auto* speed = InheritedField::make<qint64>(
        SiteViewStyle::text("속도"), field(&InheritableSettings::baudRate),
        inheritedOf(&InheritableSettings::baudRate), qint64(115200),
        [](const qint64& rate) { return BaudRateField::display(rate) + QStringLiteral(" bps"); },
        [](Binding<qint64> value) {
            auto* holder = new QWidget;
            auto* line = new QHBoxLayout(holder);
            line->setContentsMargins(0, 0, 0, 0);
            // The holder is the parent, so the pointer captured by the refresh function stays
            // valid as long as the editor's widget exists.
            auto* field = new BaudRateField(value, holder);
            field->setObjectName(QStringLiteral("baudRateField"));
            line->addWidget(field);
            line->addStretch(1);
            return InheritedField::Editor{holder, [field] { field->refresh(); }};
        });
    speed->setObjectName(QStringLiteral("baudRateRow"));
    stack->addWidget(speed);
    watch(speed);

    auto* flow = InheritedField::make<SerialFlowControl>(
        SiteViewStyle::text("흐름 제어"), field(&InheritableSettings::flowControl),
        inheritedOf(&InheritableSettings::flowControl), SerialFlowControl::none,
        [](const SerialFlowControl& value) { return tavik::title(value); },
        [](Binding<SerialFlowControl> value) {
            return menuPicker(value, enumChoices<SerialFlowControl>(), 180);
        });
    flow->setObjectName(QStringLiteral("flowControlRow"));
    stack->addWidget(flow);
    watch(flow);

    auto* disclosure = new QToolButton;
    disclosure->setObjectName(QStringLiteral("advancedDisclosure"));
    disclosure->setAutoRaise(true);
    disclosure->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    disclosure->setText(SiteViewStyle::text("고급 (패리티 · 비트)"));
    disclosure->setFont(SiteViewStyle::font(13));
    auto* disclosureHolder = new QWidget;
    auto* disclosureLine = new QHBoxLayout(disclosureHolder);
    disclosureLine->setContentsMargins(SettingsMetrics::controlInset(), 0, 0, 0);
    disclosureLine->addWidget(disclosure);
    disclosureLine->addStretch(1);
    stack->addWidget(disclosureHolder);

    auto* advanced = new QWidget;
    advanced->setObjectName(QStringLiteral("advancedGroup"));
    auto* group = sectionStack(advanced, 10);
    // The layout's own margins are zero, so this widget margin is the group's entire indent. The
    // rows inside are shifted right of the two rows above.
    advanced->setContentsMargins(SettingsMetrics::controlInset(), 0, 0, 0);
    auto* parity = InheritedField::make<SerialParity>(
        SiteViewStyle::text("패리티"), field(&InheritableSettings::parity),
        inheritedOf(&InheritableSettings::parity), SerialParity::none,
        [](const SerialParity& value) { return tavik::title(value); },
        [](Binding<SerialParity> value) { return menuPicker(value, enumChoices<SerialParity>(), 120); });
    parity->setObjectName(QStringLiteral("parityRow"));
    group->addWidget(parity);
    watch(parity);
    // The choices are qint64 like the setting itself, so menuPicker() needs no conversion.
    // Together with no parity and one stop bit, the 8 passed below makes up the 8N1 that the note
    // at the end of the section describes.
    QList<Choice<qint64>> dataChoices;
    for (const qint64 bits : {5, 6, 7, 8})
        dataChoices.append({QString::number(bits), bits, QString()});
    auto* dataBits = InheritedField::make<qint64>(
        SiteViewStyle::text("데이터 비트"), field(&InheritableSettings::dataBits),
        inheritedOf(&InheritableSettings::dataBits), qint64(8),
        [](const qint64& v) { return QString::number(v); },
        [dataChoices](Binding<qint64> value) { return menuPicker(value, dataChoices, 80); });
    dataBits->setObjectName(QStringLiteral("dataBitsRow"));
    group->addWidget(dataBits);
    watch(dataBits);
    QList<Choice<qint64>> stopChoices;
    for (const qint64 bits : {1, 2})
        stopChoices.append({QString::number(bits), bits, QString()});
    auto* stopBits = InheritedField::make<qint64>(
        SiteViewStyle::text("정지 비트"), field(&InheritableSettings::stopBits),
        inheritedOf(&InheritableSettings::stopBits), qint64(1),
        [](const qint64& v) { return QString::number(v); },
        [stopChoices](Binding<qint64> value) { return menuPicker(value, stopChoices, 80); });
    stopBits->setObjectName(QStringLiteral("stopBitsRow"));
    group->addWidget(stopBits);
    watch(stopBits);
    stack->addWidget(advanced);

    // Brings the arrow and the group in line with the flag. Being no refresher, it runs once
    // during the build and after each click. The flag is part of m_edits, so a rebuilt section
    // opens as the user left it.
    auto showAdvanced = [this, disclosure, advanced] {
        const QString symbol =
            m_edits.serialAdvancedOpen ? QStringLiteral("chevron.down") : QStringLiteral("chevron.right");
        disclosure->setIcon(SystemSymbol::icon(symbol));
        // An icon has no text of its own, so the symbol's name is repeated as the description,
        // where it tells open from closed.
        disclosure->setAccessibleDescription(symbol);
        // Closing only hides the rows; their values stay in the draft.
        advanced->setVisible(m_edits.serialAdvancedOpen);
    };
    // Opening or closing the group alters no setting, so the handler updates the view directly and
    // does not call edited().
    connect(disclosure, &QToolButton::clicked, this, [this, showAdvanced] {
        m_edits.serialAdvancedOpen = !m_edits.serialAdvancedOpen;
        showAdvanced();
    });
    showAdvanced();

    auto* note =
        SiteViewStyle::label(SiteViewStyle::text("기본은 8N1 · 흐름 제어 없음 — 대부분의 콘솔이 이 값입니다. "
                                                 "STM32 UART 부트로더(8E1)나 4선 케이블 흐름 "
                                                 "제어처럼 다를 때만 바꿉니다. 1,500,000처럼 표준 밖의 "
                                                 "속도도 됩니다 — 어댑터가 받는 값이어야 합니다."),
                             10, Tone::tertiary);
    note->setWordWrap(true);
    stack->addWidget(indented(note));
    return section;
}

// Builds the overwrite, trash and host-key settings. The first two take their default from the
// risk level, and the level also decides which of the host-key parts are visible.
QWidget* SiteInspector::safety()
{
    auto* section = new QWidget;
    auto* stack = sectionStack(section, 10);
    stack->addWidget(sectionTitle(SiteViewStyle::text("안전장치")));
    // A function rather than a value, so that the default follows the level whenever it is
    // evaluated: development gives false, any other level gives true. The two toggles below share
    // it.
    auto guarded = std::function<bool()>([this] { return effectiveRisk() != RiskLevel::development; });

    auto* backup = InheritedToggle::make(SiteViewStyle::text("덮어쓰기 전 사본 생성"),
                                         field(&InheritableSettings::backupBeforeOverwrite),
                                         inheritedOf(&InheritableSettings::backupBeforeOverwrite), guarded);
    backup->setObjectName(QStringLiteral("backupRow"));
    stack->addWidget(backup);
    watch(backup);
    auto* trash = InheritedToggle::make(SiteViewStyle::text("원격 휴지통 사용"),
                                        field(&InheritableSettings::remoteTrash),
                                        inheritedOf(&InheritableSettings::remoteTrash), guarded);
    trash->setObjectName(QStringLiteral("remoteTrashRow"));
    stack->addWidget(trash);
    watch(trash);
    auto* defaults = SiteViewStyle::label(
        SiteViewStyle::text(
            "등급을 바꾸면 이 둘의 기본값도 함께 바뀝니다. 직접 켜거나 끄시면 그 값이 우선합니다."),
        10, Tone::tertiary);
    defaults->setWordWrap(true);
    stack->addWidget(indented(defaults));

    // The host-key setting.
    auto* lock =
        symbolNote(QStringLiteral("lock.shield.fill"),
                   SiteViewStyle::markupLabel(
                       SiteViewStyle::text(
                           "**호스트 키 기억 안 함**은 운영에서 켤 수 없습니다. 가장 위험한 곳에서 가장 큰 "
                           "보호막을 걷는 일이라 등급이 우선합니다."),
                       10, Tone::secondary));
    lock->setObjectName(QStringLiteral("hostKeyLockNote"));
    stack->addWidget(lock);
    // Here the default is false whatever the level, so host-key checking is skipped only where the
    // node or a folder above says so.
    auto* skip = InheritedToggle::make(
        SiteViewStyle::text("호스트 키 기억 안 함"), field(&InheritableSettings::skipsHostKeyCheck),
        inheritedOf(&InheritableSettings::skipsHostKeyCheck), std::function<bool()>([] { return false; }));
    skip->setObjectName(QStringLiteral("hostKeyRow"));
    stack->addWidget(skip);
    watch(skip);
    auto* warning = SiteViewStyle::markupLabel(
        SiteViewStyle::text(
            "**중간자 공격을 알아채지 못합니다.** 자주 다시 굽는 사설망 개발 장비에만 사용하십시오. "
            "`~/.ssh/known_hosts`는 건드리지 않으므로 위험은 이 서버에만 머뭅니다."),
        10, Tone::warning);
    auto* warningNote = symbolNote(QStringLiteral("exclamationmark.triangle.fill"), warning);
    warningNote->setObjectName(QStringLiteral("hostKeyWarning"));
    stack->addWidget(warningNote);
    auto* offNote =
        SiteViewStyle::label(SiteViewStyle::text("구울 때마다 키가 바뀌는 개발 보드라면 켜십시오. 확인 창을 "
                                                 "매번 누르게 되면 그 창은 곧 아무 생각 없이 누르는 "
                                                 "단추가 됩니다."),
                             10, Tone::tertiary);
    offNote->setWordWrap(true);
    offNote->setObjectName(QStringLiteral("hostKeyOffNote"));
    stack->addWidget(indented(offNote));
    // Shows the lock note alone in production; at other levels it shows the toggle with one of two
    // notes, depending on whether the setting is on. Hiding the toggle does not clear the draft's
    // value, which appears again when the level is lowered.
    m_refreshers.append([this, lock, skip, warningNote, offNote] {
        const bool production = effectiveRisk() == RiskLevel::production;
        bool on = false;
        // Tests whether the node has a value of its own, not whether that value is true. An
        // explicit false therefore wins over a folder's true. With no own value and true in the
        // folder, on becomes true and the warning shows; with neither, it stays false.
        if (m_edits.draft.skipsHostKeyCheck)
            on = *m_edits.draft.skipsHostKeyCheck;
        else if (const auto above = SiteStore::inherited(layers(), &InheritableSettings::skipsHostKeyCheck))
            on = above->value;
        lock->setVisible(production);
        skip->setVisible(!production);
        warningNote->setVisible(!production && on);
        offNote->setVisible(!production && !on);
    });
    return section;
}

// Builds two single-line settings and two lists. The lists go through listField(), which connects
// its editor itself, so they need neither a connection nor watch() here.
QWidget* SiteInspector::paths()
{
    auto* section = new QWidget;
    auto* stack = sectionStack(section, 10);
    stack->addWidget(sectionTitle(SiteViewStyle::text("경로와 명령")));
    auto* remotePath = new InheritedText(SiteViewStyle::text("기본 원격 경로"),
                                         field(&InheritableSettings::defaultRemotePath),
                                         inheritedOf(&InheritableSettings::defaultRemotePath),
                                         QStringLiteral("~"), QStringLiteral("/var/www"), true);
    remotePath->setObjectName(QStringLiteral("defaultRemotePathRow"));
    connect(remotePath, &InheritedText::edited, this, &SiteInspector::edited);
    stack->addWidget(remotePath);
    auto* hook = new InheritedText(SiteViewStyle::text("업로드 후 자동실행 명령"),
                                   field(&InheritableSettings::uploadHook),
                                   inheritedOf(&InheritableSettings::uploadHook), QString(),
                                   QStringLiteral("sudo systemctl reload nginx"), true);
    hook->setObjectName(QStringLiteral("uploadHookRow"));
    connect(hook, &InheritedText::edited, this, &SiteInspector::edited);
    stack->addWidget(hook);

    // Turns a settings member into a function that looks up the inherited list at the time of the
    // call, so a change in a folder is picked up by the next refresh. No value above gives an
    // empty list, which hides the line that would show it.
    auto inheritedList = [this](std::optional<QStringList> InheritableSettings::*member) {
        return std::function<QStringList()>([this, member] {
            if (const auto above = SiteStore::inherited(layers(), member))
                return above->value;
            return QStringList();
        });
    };
    auto* pins = listField(SiteViewStyle::text("핀 경로"), field(&InheritableSettings::pins),
                           inheritedList(&InheritableSettings::pins), QStringLiteral("/var/www\n/etc/nginx"),
                           SiteViewStyle::text("폴더의 핀과 합쳐진다 (덮어쓰지 않는다)"));
    pins->setObjectName(QStringLiteral("pinsRow"));
    stack->addWidget(pins);
    auto* sudo = listField(SiteViewStyle::text("권한 필요 경로"), field(&InheritableSettings::sudoPaths),
                           inheritedList(&InheritableSettings::sudoPaths), QStringLiteral("/etc"),
                           SiteViewStyle::text("여기로 보내면 등급과 무관하게 늘 확인한다"));
    sudo->setObjectName(QStringLiteral("sudoPathsRow"));
    stack->addWidget(sudo);
    return section;
}

// No list and an empty list both give empty text, so the editor does not tell them apart.
QString SiteInspector::listText(const std::optional<QStringList>& list)
{
    return list.value_or(QStringList()).join(QLatin1Char('\n'));
}

// Order and duplicates are kept. The text " /var/www \n\n/etc" gives "/var/www" and "/etc". Text
// without an entry gives no value rather than an empty list, so clearing the editor removes the
// node's own setting.
std::optional<QStringList> SiteInspector::listFromText(const QString& text)
{
    QStringList entries;
    for (const QString& piece : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QString entry = trimmedSpacesAndTabs(piece);
        // SkipEmptyParts drops empty lines, but a line of spaces or tabs becomes empty only after
        // trimming and needs this second test.
        if (!entry.isEmpty())
            entries.append(entry);
    }
    if (entries.isEmpty())
        return std::nullopt;
    return entries;
}

// Combines a small text editor with its note, example and inherited value. The binding holds the
// parsed list, the editor the raw text; the two may differ while the user types and are brought
// together by the refresher.
QWidget* SiteInspector::listField(const QString& title, Binding<std::optional<QStringList>> binding,
                                  std::function<QStringList()> inheritedList, const QString& example,
                                  const QString& note)
{
    auto* holder = new QWidget;
    auto* column = sectionStack(holder, 3);
    auto* line = new QHBoxLayout;
    line->setSpacing(8);
    line->addWidget(new SettingsMetrics::Label(title), 0, Qt::AlignTop);
    auto* editor = new QPlainTextEdit;
    editor->setObjectName(QStringLiteral("listEditor"));
    editor->setFont(SiteViewStyle::font(11, QFont::Normal, true));
    editor->setFixedHeight(46);
    // Filled before textChanged is connected, so the initial text does not count as an edit.
    editor->setPlainText(listText(binding.get()));
    line->addWidget(editor, 1);
    column->addLayout(line);

    auto* notes = new QVBoxLayout;
    notes->setSpacing(1);
    notes->setContentsMargins(SettingsMetrics::controlInset(), 0, 0, 0);
    auto* noteLabel = SiteViewStyle::label(note, 10, Tone::tertiary);
    noteLabel->setWordWrap(true);
    notes->addWidget(noteLabel);
    if (!example.isEmpty()) {
        QString shown = example;
        // Callers write the example as it would stand in the editor, one entry per line; the
        // caption shows it on a single line: "/var/www\n/etc/nginx" becomes "/var/www,
        // /etc/nginx".
        shown.replace(QLatin1Char('\n'), QStringLiteral(", "));
        notes->addWidget(SiteViewStyle::label(SiteViewStyle::text("예) %1").arg(shown), 10, Tone::tertiary));
    }
    auto* inheritedLabel = SiteViewStyle::label(QString(), 10, Tone::tertiary);
    inheritedLabel->setObjectName(QStringLiteral("inheritedList"));
    inheritedLabel->setWordWrap(true);
    notes->addWidget(inheritedLabel);
    column->addLayout(notes);

    // Unlike a line edit's textEdited, textChanged also fires when code sets the text, hence the
    // guards. Once m_tearingDown is set, a change neither touches the draft nor announces an edit.
    connect(editor, &QPlainTextEdit::textChanged, this, [this, editor, binding] {
        if (m_tearingDown)
            return;
        const auto list = listFromText(editor->toPlainText());
        // Compares lists, not text. Pressing Enter after "/etc" still yields the one entry "/etc",
        // so no edit is reported until the new line has something in it.
        if (list == binding.get())
            return;
        // The draft must hold the new list before edited() is called, so that whatever reacts to
        // the edit reads the current value.
        binding.set(list);
        edited();
    });
    // The text is left alone while the editor has the focus, because setPlainText() would move the
    // cursor to the start and discard the undo history in the middle of typing. For the same
    // reason it is replaced only if it differs from the list's own text.
    m_refreshers.append([editor, binding, inheritedList, inheritedLabel] {
        // What is not an entry goes once the user leaves the editor.
        if (!editor->hasFocus() && editor->toPlainText() != listText(binding.get())) {
            // setPlainText() emits textChanged; blocked, the tidied text does not pass through the
            // edit handler above.
            const QSignalBlocker block(editor);
            editor->setPlainText(listText(binding.get()));
        }
        const QStringList above = inheritedList();
        inheritedLabel->setVisible(!above.isEmpty());
        inheritedLabel->setText(SiteViewStyle::text("상속받은 값: %1").arg(above.join(QStringLiteral(", "))));
    });
    return holder;
}

} // namespace tavik
