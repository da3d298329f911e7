#include "Tavik/UI/Sheets/SheetPresenter.h"

#include "Tavik/App/AppState.h"
#include "Tavik/App/Localized.h"
#include "Tavik/App/MenuChord.h"
#include "Tavik/Sessions/SessionManager.h"
#include "Tavik/UI/Sheets/KeyDownWatch.h"
#include "Tavik/UI/Sheets/SheetSwitch.h"
#include "Tavik/UI/Sheets/StaleKeyGuard.h"
#include "Tavik/UI/Sheets/TypingWatch.h"
#include "Tavik/UI/Widgets/KeyboardHandBack.h"

#include <QAbstractButton>
#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QScreen>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>

namespace tavik {

namespace {

QAbstractButton* cancelButtonOf(QWidget& dialog)
{
    for (QAbstractButton* button : dialog.findChildren<QAbstractButton*>())
        if (button->property(SheetPresenter::cancelRole).toBool() && button->isEnabled())
            return button;
    return nullptr;
}

// The chord that turns to a sheet that came up by itself: of the Command family no terminal program
// receives, so typing into a shell never produces it.
constexpr MenuChord turnChord{Qt::Key_J};

// A line of the presenter's own under a sheet's body.
QLabel* noteLine(QDialog& dialog, const QString& text, const char* name)
{
    auto* note = new QLabel(text, &dialog);
    note->setObjectName(QString::fromLatin1(name));
    note->setWordWrap(true);
    note->setMargin(10);
    note->setStyleSheet(QStringLiteral("color: palette(placeholder-text);"));
    dialog.layout()->addWidget(note);
    return note;
}

// Room a sheet leaves above and below itself, and what a window manager's frame takes at least
// before it has told its size.
constexpr int screenMargin = 12;
constexpr int framePad = 32;

// The dialog of one sheet: Escape presses the body's cancel-role button when it has one.
class SheetDialog : public QDialog {
public:
    using QDialog::QDialog;

    // However it goes (its own answer, Escape, the state ending it), the keyboard leaves before the
    // sheet does: keys typed right after the closing key reach the window, never the window manager's
    // frame the server falls back to once the sheet is off the screen.
    void setVisible(bool visible) override
    {
        if (!visible && isVisible() && parentWidget())
            KeyboardHandBack::of(*parentWidget()).handOver(*this);
        QDialog::setVisible(visible);
    }

    // The sheet's own size, but never taller than the screen it is on: its list (which scrolls)
    // gives way, so its buttons stay on the screen whatever it lists.
    void fitToScreen()
    {
        if (!layout())
            return;
        if (layout()->sizeConstraint() == QLayout::SetDefaultConstraint) {
            // A sheet the user resizes (the inspector) is only kept within the screen.
            if (height() > room().height())
                resize(width(), std::max(minimumHeight(), room().height()));
            return;
        }
        const QSize wanted = layout()->totalSizeHint();
        const QSize least = layout()->totalMinimumSize();
        // Never wider than the screen: wrapped text takes the height it needs at the width it gets.
        const int width = std::max(least.width(), std::min(wanted.width(), room().width()));
        const int height =
            layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width) : wanted.height();
        setFixedSize(width, std::max(least.height(), std::min(height, room().height())));
        if (isVisible())
            keepOnScreen();
    }

    // A sheet that grew while it showed moves up as far as it must to end above the screen's foot.
    void keepOnScreen()
    {
        const QScreen* shownOn = screen();
        if (!shownOn)
            return;
        const QRect room =
            shownOn->availableGeometry().adjusted(screenMargin, screenMargin, -screenMargin, -screenMargin);
        const QRect frame = frameGeometry();
        int top = frame.top();
        if (frame.bottom() > room.bottom())
            top -= frame.bottom() - room.bottom();
        top = std::max(top, room.top());
        int left = frame.left();
        if (frame.right() > room.right())
            left -= frame.right() - room.right();
        left = std::max(left, room.left());
        if (top != frame.top() || left != frame.left())
            move(left, top);
    }

    // The room a sheet may take on the screen of the window it stands over, its frame included.
    QSize room() const
    {
        const QWidget* over = parentWidget() ? parentWidget()->window() : this;
        const QScreen* screen = over->screen() ? over->screen() : QGuiApplication::primaryScreen();
        if (!screen)
            return {QWIDGETSIZE_MAX, QWIDGETSIZE_MAX};
        const QSize frame = frameGeometry().size() - geometry().size();
        const QSize available = screen->availableGeometry().size();
        return {std::max(1, available.width() - std::max(frame.width(), framePad) - 2 * screenMargin),
                std::max(1, available.height() - std::max(frame.height(), framePad) - 2 * screenMargin)};
    }

protected:
    bool event(QEvent* event) override
    {
        const bool handled = QDialog::event(event);
        // The layout has just taken its new sizes (a list that grew, a font scale step).
        if (event->type() == QEvent::LayoutRequest)
            fitToScreen();
        return handled;
    }

    void keyPressEvent(QKeyEvent* event) override
    {
        if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
            if (QAbstractButton* cancel = cancelButtonOf(*this)) {
                cancel->click();
                return;
            }
        }
        QDialog::keyPressEvent(event);
    }
};

} // namespace

SheetPresenter::SheetPresenter(AppState& state, QWidget* window)
    : QObject(window), m_state(state), m_window(window)
{
    for (auto signal :
         {&AppState::pendingPasteChanged, &AppState::pendingDeleteChanged, &AppState::pendingTransferChanged,
          &AppState::pendingBatchTransferChanged, &AppState::pendingManifestChanged,
          &AppState::pendingHostKeyQuestionChanged, &AppState::pendingInteractiveChanged,
          &AppState::manifestSuggestionChanged, &AppState::remoteSearchSessionChanged,
          &AppState::inspectorTargetChanged, &AppState::keyInstallSiteIDChanged,
          &AppState::pendingNewFolderChanged, &AppState::pendingRenameChanged})
        connect(&state, signal, this, &SheetPresenter::sync);
    connect(&state, &AppState::sheetKeyboardChanged, this, &SheetPresenter::syncKeyboard);
    // Every act of the user's in the application, wherever it lands, ends what an earlier one asked for.
    QCoreApplication::instance()->installEventFilter(this);
    m_presses = &KeyDownWatch::of();
    // Turned to another session (a click, its chord, the palette): what is typed next is a new input.
    connect(&state.sessions(), &SessionManager::activeIDChanged, this,
            [] { TypingWatch::of().beginNewInput(); });
    if (window) {
        // Wherever the keyboard is in the application: a sheet that came up by itself may hold it
        // through a window manager's doing.
        m_turnChord = new QShortcut(turnChord.sequence(), window, nullptr, nullptr, Qt::ApplicationShortcut);
        m_turnChord->setEnabled(false);
        connect(m_turnChord, &QShortcut::activated, this, [this] { m_state.turnToSheet(); });
    }
    sync();
}

SheetPresenter::~SheetPresenter()
{
    closeDialog();
}

void SheetPresenter::sync()
{
    const std::optional<SheetKind> kind = m_state.activeSheet();
    const std::optional<QString> id = kind ? std::optional(kind->id()) : std::nullopt;
    if (id == m_shownID && (m_dialog || !id))
        return;
    const bool wasShowing = m_dialog != nullptr;
    closeDialog();
    m_shownID = id;
    if (!kind) {
        if (wasShowing)
            giveKeyboardBack();
        return;
    }
    m_shownKind = kind->kind();
    // A sheet that follows one the user just ended finds the keyboard still in that sheet: the
    // holder from before it stays.
    if (!wasShowing && m_window)
        KeyboardHandBack::of(*m_window).remember();

    // One that may come up by itself, or that comes without the keyboard, is shown beside the window,
    // never blocking it: keys typed there reach the window, or the sheet once it has the keyboard (see
    // StaleKeyGuard). It counts as standing over the window once it has the keyboard.
    const bool hasKeyboard = m_state.sheetHasKeyboard();
    const bool byItself = kind->kind() == SheetKind::Kind::hostKeyQuestion ||
                          kind->kind() == SheetKind::Kind::interactive ||
                          kind->kind() == SheetKind::Kind::manifestSuggestion || !hasKeyboard;
    auto* dialog = new SheetDialog(m_window);
    dialog->setWindowModality(byItself ? Qt::NonModal : Qt::WindowModal);
    dialog->setObjectName(QStringLiteral("sheet"));
    dialog->setWindowTitle(QStringLiteral("Tavik"));
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    // Sized by the dialog itself, to the screen (fitToScreen).
    layout->setSizeConstraint(QLayout::SetNoConstraint);
    QWidget* body = SheetSwitch::sheetBody(m_state, *kind, dialog);
    if (!body) {
        // Never an empty sheet: a kind without a view is answered as a refusal.
        delete dialog;
        qWarning("[Tavik] no view for the sheet %s; dismissed", qPrintable(*id));
        QTimer::singleShot(0, this, [this, id] {
            const auto active = m_state.activeSheet();
            if (active && active->id() == *id)
                m_state.dismissSheet();
        });
        if (wasShowing)
            giveKeyboardBack();
        return;
    }
    layout->addWidget(body);
    auto* guard = dialog->findChild<StaleKeyGuard*>();
    if (guard) {
        connect(guard, &StaleKeyGuard::keyboardLeft, this, [this] { m_state.leaveSheetKeyboard(); });
        connect(guard, &StaleKeyGuard::turnedTo, this, [this] { m_state.turnToSheet(); });
    }
    if (!hasKeyboard) {
        showTurnHint(*dialog);
        dialog->setAttribute(Qt::WA_ShowWithoutActivating);
    }
    layout->activate();
    dialog->fitToScreen();
    m_dialog = dialog;
    connect(dialog, &QDialog::finished, this, [this, dialog] { dialogFinished(dialog); });
    dialog->show();
    if (byItself && hasKeyboard)
        dialog->setWindowModality(Qt::WindowModal);
    if (!hasKeyboard) {
        // The sheet before it had the keyboard: it goes back to the window, not to this one.
        if (wasShowing)
            giveKeyboardBack();
        return;
    }
    if (m_window)
        KeyboardHandBack::of(*m_window).take(*dialog);
    else
        dialog->activateWindow();
}

void SheetPresenter::showTurnHint(QDialog& dialog)
{
    auto* hint = dialog.findChild<QLabel*>(QStringLiteral("turnHint"));
    if (!hint)
        hint = noteLine(
            dialog,
            localized("키는 치던 곳으로 갑니다 · 답하려면 여기를 클릭하거나 %1").arg(turnChord.text()),
            "turnHint");
    hint->show();
    if (auto* guard = dialog.findChild<StaleKeyGuard*>())
        guard->leaveKeyboard(turnChord.sequence());
    if (m_turnChord)
        m_turnChord->setEnabled(true);
}

void SheetPresenter::syncKeyboard()
{
    QDialog* dialog = m_dialog.data();
    if (!dialog)
        return;
    if (!m_state.sheetHasKeyboard()) {
        // Left where the user typed: the sheet stays up beside the window, saying how to turn to it.
        showTurnHint(*dialog);
        const QWindow* handle = dialog->windowHandle();
        const bool blocks = handle && QGuiApplication::modalWindow() == handle;
        dialog->setWindowModality(Qt::NonModal);
        if (blocks) {
            // The window beneath takes no key while a sheet shown modal stands over it: shown again
            // beside it.
            dialog->setAttribute(Qt::WA_ShowWithoutActivating);
            const QSignalBlocker quiet(dialog);
            dialog->hide();
            dialog->show();
        }
        giveKeyboardBack();
        return;
    }
    if (m_turnChord)
        m_turnChord->setEnabled(false);
    if (auto* guard = dialog->findChild<StaleKeyGuard*>())
        guard->takeKeyboard();
    if (auto* hint = dialog->findChild<QLabel*>(QStringLiteral("turnHint")))
        hint->hide();
    dialog->setWindowModality(Qt::WindowModal);
    dialog->raise();
    if (m_window) {
        KeyboardHandBack::of(*m_window).remember();
        KeyboardHandBack::of(*m_window).take(*dialog);
    } else {
        dialog->activateWindow();
    }
}

bool SheetPresenter::eventFilter(QObject*, QEvent* event)
{
    // A key counts once it is pressed: as a shortcut's check, or as the press itself when no check
    // comes first. Counting one twice ends nothing more.
    // The server repeating a held key is no new act: the press was.
    const auto type = event->type();
    const bool key = type == QEvent::KeyPress || type == QEvent::ShortcutOverride;
    if ((key && !m_presses->isRepeat(*static_cast<QKeyEvent*>(event))) || type == QEvent::MouseButtonPress)
        m_state.noteUserAct();
    return false;
}

void SheetPresenter::closeDialog()
{
    QDialog* dialog = m_dialog.data();
    m_dialog.clear();
    m_shownID.reset();
    if (m_turnChord)
        m_turnChord->setEnabled(false);
    if (!dialog)
        return;
    // Ended by the state: no answer of its own.
    disconnect(dialog, &QDialog::finished, this, nullptr);
    dialog->hide();
    dialog->deleteLater();
}

void SheetPresenter::dialogFinished(QDialog* dialog)
{
    if (dialog != m_dialog.data())
        return;
    // Ended by the user through the window: every pending record goes, once. An inspector is
    // cancelled through its own button first, which drops a new node still blank; a dismissal
    // alone would leave that empty node in the catalogue.
    const bool inspector = m_shownKind == SheetKind::Kind::inspector;
    disconnect(dialog, &QDialog::finished, this, nullptr);
    m_dialog.clear();
    m_shownID.reset();
    if (QAbstractButton* cancel = inspector ? cancelButtonOf(*dialog) : nullptr)
        cancel->click();
    dialog->deleteLater();
    m_state.dismissSheet();
    sync();
    if (!m_dialog)
        giveKeyboardBack();
}

void SheetPresenter::giveKeyboardBack()
{
    if (m_window)
        KeyboardHandBack::of(*m_window).giveBack();
}

} // namespace tavik
