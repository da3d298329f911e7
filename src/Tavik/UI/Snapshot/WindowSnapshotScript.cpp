// The screenshot script: steps of synthetic input and direct state changes, each followed by a
// pause so that the window settles before the next.
#include "Tavik/App/MenuChord.h"
#include "Tavik/Core/SiteStore.h"
#include "Tavik/Core/SystemLog.h"
#include "Tavik/Sessions/Session.h"
#include "Tavik/Sessions/SessionManager.h"
#include "Tavik/Transport/Transfers/TransferItem.h"
#include "Tavik/Transport/Transfers/TransferQueue.h"
#include "Tavik/UI/Snapshot/WindowSnapshot.h"
#include "Tavik/UI/Snapshot/WindowSnapshotState.h"
#include "Tavik/UI/Terminal/KeyCatcher.h"

#include <QApplication>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QTextBoundaryFinder>
#include <QWidget>

#include <algorithm>

namespace tavik {

namespace {

constexpr double statePause = 0.15;

// Arguments cut at "," into at most `limit` parts: empty pieces are skipped until the last part
// begins, which keeps the rest of the text, commas included. Every part is trimmed.
QStringList commaParts(const QString& text, qsizetype limit)
{
    QStringList parts;
    qsizetype pos = 0;
    while (pos < text.size()) {
        if (parts.size() == limit - 1) {
            parts.append(text.mid(pos));
            break;
        }
        qsizetype comma = text.indexOf(u',', pos);
        if (comma < 0)
            comma = text.size();
        if (comma > pos)
            parts.append(text.mid(pos, comma - pos));
        pos = comma + 1;
    }
    for (auto& part : parts)
        part = trimBlanks(part);
    return parts;
}

QList<double> numbersOf(const QString& arguments)
{
    QList<double> numbers;
    for (const auto& piece : arguments.split(u',', Qt::SkipEmptyParts))
        if (const auto n = strictNumber(trimBlanks(piece)))
            numbers.append(*n);
    return numbers;
}

QWidget* visibleSheet()
{
    for (auto* widget : QApplication::topLevelWidgets())
        if (widget->isVisible() && widget->windowModality() == Qt::WindowModal)
            return widget;
    return nullptr;
}

std::optional<Site> siteNamed(const SiteStore& store, const QString& name)
{
    for (const auto& site : store.sites())
        if (site.name == name)
            return site;
    return std::nullopt;
}

// --- pointer events -----------------------------------------------------------------------

QWidget* contentOf(QWidget& window)
{
    if (auto* main = qobject_cast<QMainWindow*>(&window); main && main->centralWidget())
        return main->centralWidget();
    return &window;
}

void sendMouse(QWidget* receiver, QEvent::Type type, QPointF contentPoint, QWidget* content)
{
    if (!receiver || !content)
        return;
    const QPointF local = receiver->mapFrom(content, contentPoint);
    // The window holds the content, not the other way round: map down from the content.
    const QPointF scene = content->mapTo(content->window(), contentPoint);
    const QPointF global = content->mapToGlobal(contentPoint);
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, local, scene, global, button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(receiver, &event);
}

// The widget under a point of the window's content: the one a press there reaches.
QWidget* widgetAt(QWidget* content, QPointF point)
{
    if (!content)
        return nullptr;
    auto* child = content->childAt(point.toPoint());
    return child ? child : content;
}

// --- keyboard events ----------------------------------------------------------------------

MenuChord macChord(std::uint32_t flags, int key)
{
    unsigned modifiers = 0;
    if (flags & WindowSnapshot::commandFlag)
        modifiers |= MenuChord::command;
    if (flags & WindowSnapshot::shiftFlag)
        modifiers |= MenuChord::shift;
    if (flags & WindowSnapshot::controlFlag)
        modifiers |= MenuChord::control;
    if (flags & WindowSnapshot::optionFlag)
        modifiers |= MenuChord::option;
    return {key, modifiers};
}

void collectActions(const QList<QAction*>& actions, QList<QAction*>& into)
{
    for (QAction* action : actions) {
        into.append(action);
        if (QMenu* menu = action->menu())
            collectActions(menu->actions(), into);
    }
}

// Whether the window binds the Mac chord: one of its commands (its menu bar's or its own) was
// written with it, or it is one of the terminal's own chords, which a terminal with the keyboard
// answers.
bool bindsChord(QWidget* window, const MenuChord& chord)
{
    for (const auto own : KeyCatcher::chords)
        if (KeyCatcher::menuChord(own) == chord)
            return true;
    if (!window)
        return false;
    QList<QAction*> actions;
    collectActions(window->actions(), actions);
    for (QMenuBar* bar : window->findChildren<QMenuBar*>())
        collectActions(bar->actions(), actions);
    for (QWidget* child : window->findChildren<QWidget*>())
        actions.append(child->actions());
    return std::any_of(actions.cbegin(), actions.cend(), [&](const QAction* action) {
        const QVariant written = action->property(MenuChord::actionProperty);
        return written.isValid() && written.value<MenuChord>() == chord;
    });
}

// The chord to press for one a script names. A Command chord is looked up by its Mac modifiers
// among those the window binds and pressed as that command's own chord; one that nothing binds is
// not pressed at all, since Command chords here are fewer than the Mac's and an unbound one may
// look like a bound one (⌥⌘W and ⇧⌘W alike hold Ctrl+Shift+Alt). Without Command the modifiers
// are the plain keys, but never Ctrl with Shift, which is Command's own family here. Empty: the
// chord is not pressed.
QKeySequence qtChord(std::uint32_t flags, int key, QWidget* window)
{
    const MenuChord chord = macChord(flags, key);
    if (chord.modifiers & MenuChord::command)
        return bindsChord(window, chord) ? chord.sequence() : QKeySequence();
    if ((chord.modifiers & MenuChord::control) && (chord.modifiers & MenuChord::shift))
        return {};
    return chord.sequence();
}

int qtKey(const QString& lowerName)
{
    if (lowerName == QLatin1String("return") || lowerName == QLatin1String("enter") ||
        lowerName == QLatin1String("\r") || lowerName == QLatin1String("\n"))
        return Qt::Key_Return;
    if (lowerName == QLatin1String("\t"))
        return Qt::Key_Tab;
    if (lowerName.size() == 1 && lowerName.at(0).isPrint())
        return lowerName.at(0).toUpper().unicode();
    return Qt::Key_unknown;
}

// Keys go to the widget that holds the keyboard in the window the script drives. That window
// need not be the active one: without a window manager none ever is, and the application then
// has no focus widget at all.
QWidget* keyReceiver(QWidget* window)
{
    if (window)
        if (QWidget* held = window->focusWidget(); held && held->isVisible())
            return held;
    if (QWidget* focused = QApplication::focusWidget(); focused && (!window || focused->window() == window))
        return focused;
    return window;
}

// Presses the key; false when nothing took it (no shortcut, no widget).
bool pressKey(int key, Qt::KeyboardModifiers modifiers, const QString& characters, QWidget* window)
{
    QWidget* receiver = keyReceiver(window);
    if (!receiver)
        return false;
    QKeyEvent down(QEvent::KeyPress, key, modifiers, characters);
    QCoreApplication::sendEvent(receiver, &down);
    QKeyEvent up(QEvent::KeyRelease, key, modifiers, characters);
    QCoreApplication::sendEvent(receiver, &up);
    return down.isAccepted();
}

QStringList graphemes(const QString& text)
{
    QStringList out;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    while (finder.toNextBoundary() != -1) {
        const auto end = finder.position();
        if (end > start)
            out.append(text.mid(start, end - start));
        start = end;
    }
    return out;
}

// --- state verbs --------------------------------------------------------------------------

void transferStep(AppState& state, const QString& arguments)
{
    const auto parts = commaParts(arguments, 4);
    if (parts.size() < 3)
        return;
    const auto session = state.sessions().active();
    if (!session)
        return;
    const auto direction =
        parts.at(0) == QLatin1String("down") ? TransferDirection::download : TransferDirection::upload;
    const bool isDirectory = parts.size() == 4 && parts.at(3) == QLatin1String("dir");
    session->transfers()->enqueue(
        TransferItem::make(direction, parts.at(1), parts.at(2), isDirectory, TransferOrigin::manual));
}

void addSiteStep(AppState& state, const QString& arguments)
{
    const auto parts = commaParts(arguments, 5);
    if (parts.size() != 5 || siteNamed(state.store(), parts.at(0)))
        return;
    Site site;
    site.name = parts.at(0);
    site.host = parts.at(1);
    bool ok = false;
    const qint64 port = parts.at(2).toLongLong(&ok, 10);
    if (ok)
        site.settings.port = port;
    site.settings.username = parts.at(3);
    site.settings.identityFile = parts.at(4);
    state.store().add(site);
}

void answerStep(AppState& state, const QString& argument)
{
    if (state.pendingHostKeyQuestion()) {
        state.finishHostKey(argument == QLatin1String("trust"));
    } else if (state.pendingInteractive()) {
        if (argument == QLatin1String("cancel"))
            state.finishInteractive(std::nullopt);
        else
            state.finishInteractive(QStringList{argument});
    }
}

void setPasswordStep(AppState& state, const QString& arguments)
{
    const auto parts = commaParts(arguments, 2);
    if (parts.size() != 2)
        return;
    auto site = siteNamed(state.store(), parts.at(0));
    if (!site)
        return;
    auto& vault = state.store().vault();
    if (parts.at(1) == QLatin1String("-")) {
        site->settings.auth.reset();
        site->settings.storesPassword.reset();
        vault.remove(site->id);
    } else {
        site->settings.auth = AuthMethod::password;
        const auto label = QCoreApplication::translate("Tavik", "Tavik — %1").arg(site->name);
        site->settings.storesPassword = !vault.save(parts.at(1), site->id, label).has_value();
    }
    (void)state.store().update(*site);
}

void deleteFolderStep(AppState& state)
{
    auto& store = state.store();
    for (const auto& folder : store.folders()) {
        if (store.childFolders(folder.id).isEmpty() && store.childSites(folder.id).isEmpty())
            continue;
        if (const auto message = store.removeFolder(folder.id))
            state.showBanner(*message);
        return;
    }
}

// Runs a verb that changes the state; false when the verb is not one of them.
bool runStateVerb(const QString& verb, const QString& arguments)
{
    static const QStringList verbs{"opensite",   "transfer",   "addsite",     "answer",
                                   "installkey", "removesite", "setpassword", "deletefolder"};
    if (!verbs.contains(verb))
        return false;
    AppState* state = WindowSnapshot::snapshotState();
    if (!state)
        return true;
    const QString trimmed = trimBlanks(arguments);
    if (verb == QLatin1String("opensite")) {
        if (const auto site = siteNamed(state->store(), trimmed))
            state->open(*site, false);
    } else if (verb == QLatin1String("transfer")) {
        transferStep(*state, arguments);
    } else if (verb == QLatin1String("addsite")) {
        addSiteStep(*state, arguments);
    } else if (verb == QLatin1String("answer")) {
        answerStep(*state, trimmed);
    } else if (verb == QLatin1String("installkey")) {
        if (const auto session = state->sessions().active())
            session->installPublicKey(trimmed);
    } else if (verb == QLatin1String("removesite")) {
        if (const auto site = siteNamed(state->store(), trimmed))
            state->store().removeSite(site->id);
    } else if (verb == QLatin1String("setpassword")) {
        setPasswordStep(*state, arguments);
    } else {
        deleteFolderStep(*state);
    }
    return true;
}

} // namespace

std::uint16_t WindowSnapshot::keyCode(const QString& name)
{
    static const QHash<QString, std::uint16_t> codes{
        {"a", 0},  {"s", 1},  {"d", 2},   {"f", 3},   {"h", 4},       {"g", 5},      {"z", 6},   {"x", 7},
        {"c", 8},  {"v", 9},  {"b", 11},  {"q", 12},  {"w", 13},      {"e", 14},     {"r", 15},  {"y", 16},
        {"t", 17}, {"o", 31}, {"u", 32},  {"i", 34},  {"p", 35},      {"l", 37},     {"j", 38},  {"k", 40},
        {"n", 45}, {"m", 46}, {"\r", 36}, {"\n", 36}, {"return", 36}, {"enter", 36}, {"\t", 48}, {" ", 49},
    };
    return codes.value(name, 0);
}

std::uint32_t WindowSnapshot::modifierFlags(const QString& tokens)
{
    std::uint32_t flags = 0;
    for (const auto& token : tokens.split(u'+', Qt::SkipEmptyParts)) {
        if (token == QLatin1String("cmd"))
            flags |= commandFlag;
        else if (token == QLatin1String("shift"))
            flags |= shiftFlag;
        else if (token == QLatin1String("ctrl"))
            flags |= controlFlag;
        else if (token == QLatin1String("opt"))
            flags |= optionFlag;
    }
    return flags;
}

void WindowSnapshot::run(QStringList steps, QPointer<QWidget> window, std::function<void()> done)
{
    if (steps.isEmpty()) {
        done();
        return;
    }
    const QString step = steps.takeFirst();
    const auto colon = step.indexOf(u':');
    QString verb = colon < 0 ? step : step.left(colon);
    QString arguments = colon < 0 ? QString() : step.mid(colon + 1);
    if (verb.isEmpty() && !arguments.isEmpty()) {
        // Empty pieces are dropped: ":5" has the verb "5".
        verb = arguments;
        arguments.clear();
    }
    const QList<double> numbers = numbersOf(arguments);

    // A sheet on screen takes the step; the rest of the script keeps the window it was given, so
    // a step after the sheet has gone reaches the window again, not the closed sheet.
    QPointer<QWidget> target = visibleSheet();
    if (!target)
        target = window;
    auto next = [steps, window, done](double seconds) {
        after(seconds, [steps, window, done] { run(steps, window, done); });
    };

    if (verb == QLatin1String("wait")) {
        next(numbers.isEmpty() ? 0.3 : numbers.first());
    } else if (verb == QLatin1String("unplug")) {
        unplug();
        next(0.6);
    } else if (verb == QLatin1String("click")) {
        if (numbers.size() < 2) {
            run(steps, window, done);
            return;
        }
        QWidget* content = target ? contentOf(*target) : nullptr;
        const QPointF point(numbers.at(0), numbers.at(1));
        QPointer<QWidget> receiver = widgetAt(content, point);
        sendMouse(receiver, QEvent::MouseButtonPress, point, content);
        sendMouse(receiver, QEvent::MouseButtonRelease, point, content);
        next(0.15);
    } else if (verb == QLatin1String("drag")) {
        if (numbers.size() < 4) {
            run(steps, window, done);
            return;
        }
        QPointer<QWidget> content = target ? contentOf(*target) : nullptr;
        const QPointF start(numbers.at(0), numbers.at(1));
        const QPointF end(numbers.at(2), numbers.at(3));
        // The widget pressed keeps the pointer for the whole drag, as a real press grabs it.
        QPointer<QWidget> receiver = widgetAt(content, start);
        sendMouse(receiver, QEvent::MouseButtonPress, start, content);
        for (int k = 1; k <= 8; ++k) {
            const QPointF at = start + (end - start) * (k / 8.0);
            after(k * 0.02, [receiver, content, at] { sendMouse(receiver, QEvent::MouseMove, at, content); });
        }
        after(0.21, [receiver, content, end, next] {
            sendMouse(receiver, QEvent::MouseButtonRelease, end, content);
            next(0.15);
        });
    } else if (verb == QLatin1String("key")) {
        const auto parts = commaParts(arguments, std::numeric_limits<qsizetype>::max());
        const QString name = parts.isEmpty() ? QString() : parts.at(0);
        const std::uint32_t flags = parts.size() > 1 ? modifierFlags(parts.at(1)) : 0;
        const QString lower = name.toLower();
        const QString characters = (flags & shiftFlag) ? name.toUpper() : name;
        // A Command chord that reaches no command says so, rather than pass silently for one that
        // did; so does a chord that is not pressed at all.
        const int key = qtKey(lower);
        const QKeySequence chord = qtChord(flags, key, target);
        const bool taken =
            !chord.isEmpty() && pressKey(key, chord[0].keyboardModifiers(), characters, target);
        if (!taken && ((flags & commandFlag) || chord.isEmpty()))
            SystemLog::write(QStringLiteral("[Tavik] 스크립트의 단축키에 묶인 명령이 없다: key:") +
                             arguments);
        next(0.15);
    } else if (verb == QLatin1String("type")) {
        const auto characters = graphemes(arguments);
        for (qsizetype k = 0; k < characters.size(); ++k) {
            const QString c = characters.at(k);
            // Each press goes where a typist's key would at that moment: a sheet that a key
            // before it closed no longer takes it.
            after(k * 0.03, [c, window] {
                QWidget* sheet = visibleSheet();
                pressKey(qtKey(c.toLower()), Qt::NoModifier, c, sheet ? sheet : window.data());
            });
        }
        next(characters.size() * 0.03 + 0.1);
    } else if (runStateVerb(verb, arguments)) {
        next(statePause);
    } else {
        run(steps, window, done);
    }
}

} // namespace tavik
