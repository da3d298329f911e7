// The keyboard around a sheet under a real window manager: twm on an Xvfb server of the test's own,
// keys typed through XTEST as a keyboard would. Each case runs itself again in a process on that
// server; the offscreen run only starts it and reads its verdict.
#include "UI/FileViewsFixture.h"

#include "Support/KeysOnTheServer.h"
#include "Support/XvfbServer.h"
#include "Tavik/Features/Files/ManifestStore.h"
#include "Tavik/UI/Sheets/InteractivePromptSheet.h"
#include "Tavik/UI/Sheets/TypingWatch.h"
#include "Tavik/UI/Terminal/KeyCatcher.h"
#include "Tavik/UI/Widgets/KeyboardHandBack.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QVBoxLayout>

#include <xcb/xcb.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tavik::test {
namespace {

using namespace std::chrono_literals;

bool onX11()
{
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

std::string placeOf(QRect rect)
{
    return std::to_string(rect.width()) + "x" + std::to_string(rect.height()) + "+" +
           std::to_string(rect.x()) + "+" + std::to_string(rect.y());
}

template <typename T> using Reply = std::unique_ptr<T, decltype(&std::free)>;

// A client of the test's own on the server: another program's window, and a way to know that the
// window manager has dealt with everything that happened before.
class OtherClient {
public:
    OtherClient() : m_connection(xcb_connect(nullptr, nullptr))
    {
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
    }
    ~OtherClient() { xcb_disconnect(m_connection); }
    OtherClient(const OtherClient&) = delete;
    OtherClient& operator=(const OtherClient&) = delete;

    // A window the manager puts where it asks to be.
    xcb_window_t mappedWindow(QRect where)
    {
        const xcb_window_t window = xcb_generate_id(m_connection);
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, window, m_root, where.x(), where.y(),
                          where.width(), where.height(), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          XCB_COPY_FROM_PARENT, 0, nullptr);
        // WM_NORMAL_HINTS with the user's own position and size.
        std::uint32_t hints[18] = {1u | 2u, std::uint32_t(where.x()), std::uint32_t(where.y()),
                                   std::uint32_t(where.width()), std::uint32_t(where.height())};
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NORMAL_HINTS,
                            XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints);
        xcb_map_window(m_connection, window);
        xcb_flush(m_connection);
        return window;
    }

    // Returns once the server has moved the keyboard: a request of the application's own, on its
    // own connection, may otherwise be served first.
    void focus(xcb_window_t window)
    {
        xcb_set_input_focus(m_connection, XCB_INPUT_FOCUS_PARENT, window, XCB_CURRENT_TIME);
        std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    }

    bool framed(xcb_window_t window)
    {
        Reply<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, window), nullptr), &std::free);
        return tree && tree->parent != m_root;
    }

    // The manager handles what reaches it in order: once a window mapped now is framed, it has
    // answered everything that came before (a window going, the pointer crossing).
    bool windowManagerCaughtUp()
    {
        const xcb_window_t probe = mappedWindow(QRect(630, 470, 2, 2));
        const bool caughtUp = processEventsUntil([&] { return framed(probe); }, 10s);
        xcb_destroy_window(m_connection, probe);
        xcb_flush(m_connection);
        return caughtUp;
    }

private:
    xcb_connection_t* m_connection;
    xcb_window_t m_root = 0;
};

// Runs `type` once, at the moment a sheet has left the screen and before the application goes on
// with anything else: keys typed then are what a busy machine sees when it gets round to the
// application only some time after the sheet went. With the window manager held still meanwhile,
// where they go is the application's doing alone.
class AsTheSheetGoes : public QObject {
public:
    AsTheSheetGoes(QWidget& sheet, std::function<void()> type) : QObject(&sheet), m_type(std::move(type))
    {
        sheet.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Hide || !m_type)
            return false;
        watched->removeEventFilter(this);
        // The server has taken the sheet off the screen before the keys reach it.
        xcb_connection_t* connection =
            qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
        std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
        std::exchange(m_type, nullptr)();
        return false;
    }

private:
    std::function<void()> m_type;
};

class SheetKeyboardIntegrationTest : public FileViewsFixture {
protected:
    void SetUp() override
    {
        if (!onX11())
            return;
        FileViewsFixture::SetUp();
        window = std::make_unique<QWidget>();
        auto* column = new QVBoxLayout(window.get());
        catcher = new KeyCatcher(window.get());
        catcher->setMinimumSize(200, 60);
        catcher->onInput = [this](const QByteArray& bytes) { typed += bytes; };
        field = new QLineEdit(window.get());
        column->addWidget(catcher);
        column->addWidget(field);
        // Small and off to the side: a question over it reaches past its edges.
        window->setGeometry(240, 180, 200, 100);
        window->show();
        presenter = std::make_unique<SheetPresenter>(*state, window.get());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        other = std::make_unique<OtherClient>();
    }

    void TearDown() override
    {
        if (!onX11())
            return;
        other.reset();
        FileViewsFixture::TearDown();
    }

    // In the offscreen run: runs the case again on a server of its own under twm, and says so.
    bool ranOnItsOwnServer() { return ranOnItsOwnServerUnderTwm(); }

    static void xdotool(std::vector<std::string> arguments)
    {
        arguments.insert(arguments.begin(), "xdotool");
        const ProcessResult result = runProcess(arguments);
        ASSERT_EQ(result.exitCode, 0) << result.err;
    }

    // Returns once the server has the pointer there: xdotool's request and the test's next ones reach
    // the server on connections of their own, in either order.
    static void movePointer(QPoint to)
    {
        xdotool({"mousemove", std::to_string(to.x()), std::to_string(to.y())});
        ASSERT_TRUE(processEventsUntil([&] { return pointer() == to; }, 10s))
            << "the pointer never reached " << to.x() << "," << to.y();
    }

    static QPoint pointer()
    {
        xcb_connection_t* connection =
            qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        Reply<xcb_query_pointer_reply_t> reply(
            xcb_query_pointer_reply(connection, xcb_query_pointer(connection, root), nullptr), &std::free);
        return reply ? QPoint(reply->root_x, reply->root_y) : QPoint(-1, -1);
    }

    // Where the server has the keyboard, asked on the application's own connection.
    static xcb_window_t keyboardWindow()
    {
        xcb_connection_t* connection =
            qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
        Reply<xcb_get_input_focus_reply_t> reply(
            xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr), &std::free);
        return reply ? reply->focus : XCB_NONE;
    }

    std::string keyboardPlace()
    {
        const xcb_window_t focus = keyboardWindow();
        std::string place = focus == XCB_NONE                        ? "no window"
                            : focus == XCB_INPUT_FOCUS_POINTER_ROOT  ? "the window under the pointer"
                            : focus == xcb_window_t(window->winId()) ? "the window"
                            : dialog() && focus == xcb_window_t(dialog()->winId()) ? "the sheet"
                                                                                   : "another window";
        QWidget* active = QApplication::activeWindow();
        return place + ", active: " + (active == window.get() ? "the window" : active ? "another" : "none");
    }

    // The holder has the keyboard in the active window, as far as the server and the application
    // know.
    ::testing::AssertionResult holding(QWidget* holder)
    {
        holder->setFocus();
        window->activateWindow();
        if (processEventsUntil(
                [&] {
                    return QApplication::focusWidget() == holder &&
                           keyboardWindow() == xcb_window_t(window->winId());
                },
                5s))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the window never had the keyboard: " << keyboardPlace();
    }

    // Another program's window at `where`, once the window manager has framed it.
    xcb_window_t otherProgramsWindow(QRect where)
    {
        const xcb_window_t made = other->mappedWindow(where);
        EXPECT_TRUE(processEventsUntil([&] { return other->framed(made); }, 10s))
            << "twm did not frame the other program's window";
        return made;
    }

    // A password question over the window, exposed.
    InteractivePromptSheet* askPassword()
    {
        InteractivePrompt prompt;
        prompt.host = "db.example";
        prompt.user = "ops";
        prompt.fields = {{QUuid::createUuid(), "Password:", true}};
        answers.append(state->askInteractive(prompt));
        auto* sheet = shown<InteractivePromptSheet>();
        if (!sheet || !QTest::qWaitForWindowExposed(dialog()))
            return nullptr;
        return sheet;
    }

    // Types one key once the window manager has answered everything before, and whether `arrived`
    // saw it; the key reaches whatever the server gives it to.
    bool typeReaches(const char* key, const std::function<bool()>& arrived)
    {
        if (!other->windowManagerCaughtUp()) {
            ADD_FAILURE() << "twm did not frame a new window";
            return false;
        }
        xdotool({"key", key});
        return processEventsUntil(arrived, 5s);
    }

    // A sheet, how it comes up, and the key that closes it.
    struct Closing {
        const char* what;
        std::function<void()> open;
        const char* key;
    };
    // Where the pointer rests on the sheet: the window lies beneath it, or nothing does.
    enum class Rest { overTheWindow, beyondTheWindow };

    static std::string restText(Rest rest)
    {
        return rest == Rest::overTheWindow ? ", the pointer over the window" : ", the pointer beyond it";
    }

    // The site settings of `web`, closed with Escape and saved with Return, and a new server closed
    // with Escape.
    std::vector<Closing> settingsClosings(const Site& web)
    {
        const QUuid id = web.id;
        return {
            {"the site settings, closed with Escape",
             [this, id] { state->setInspectorTarget(SiteInspectorTarget::site(id)); }, "Escape"},
            {"the site settings, saved with Return",
             [this, id] { state->setInspectorTarget(SiteInspectorTarget::site(id)); }, "Return"},
            {"a new server, closed with Escape", [this] { state->newSite(std::nullopt); }, "Escape"},
        };
    }

    // `holder` has the keyboard, and the sheet `closing` opens has taken it, the pointer resting on the
    // sheet where `rest` says.
    void openWithThePointerResting(QWidget* holder, const Closing& closing, Rest rest)
    {
        ASSERT_TRUE(holding(holder));
        closing.open();
        ASSERT_TRUE(dialog() && QTest::qWaitForWindowExposed(dialog()));
        const QRect sheet = dialog()->frameGeometry();
        const QRect frame = window->frameGeometry();
        const QPoint place =
            rest == Rest::overTheWindow ? frame.center() : QPoint(sheet.left() + 8, sheet.center().y());
        ASSERT_TRUE(sheet.contains(place) && frame.contains(place) == (rest == Rest::overTheWindow))
            << "the pointer would not rest where it is said to: sheet " << placeOf(sheet) << ", window "
            << placeOf(frame);
        movePointer(place);
        ASSERT_TRUE(other->windowManagerCaughtUp());
        ASSERT_TRUE(
            processEventsUntil([&] { return keyboardWindow() == xcb_window_t(dialog()->winId()); }, 5s))
            << "the sheet came up without the keyboard: " << keyboardPlace();
        typed.clear();
        field->clear();
    }

    // twm has answered everything before, and the keyboard is at the window for the server and the
    // application alike.
    void keyboardBackAtTheWindow()
    {
        ASSERT_TRUE(other->windowManagerCaughtUp()) << "twm did not frame a new window";
        ASSERT_TRUE(processEventsUntil(
            [&] {
                return keyboardWindow() == xcb_window_t(window->winId()) &&
                       QApplication::activeWindow() == window.get();
            },
            10s))
            << "the keyboard never came back to the window: " << keyboardPlace();
    }

    // Closes `leaving` with `key` while twm stands still, typing the first part of the test line the
    // moment it is off the screen and the rest once the keyboard is back at the window; whether the
    // whole line reached `holder`.
    bool lineTypedAsItGoesArrives(QWidget& leaving, const char* key, QWidget* holder)
    {
        const std::vector<std::string> first = {"key", "l", "s", "space", "minus", "l", "a", "semicolon"};
        const std::vector<std::string> rest = {"key", "space", "e", "c", "h",
                                               "o",   "space", "o", "k", "Return"};
        {
            StillWindowManager still;
            if (!still.holds()) {
                ADD_FAILURE() << "twm could not be held still";
                return false;
            }
            const QPointer<QWidget> going(&leaving);
            new AsTheSheetGoes(leaving, [&] { xdotool(first); });
            xdotool({"key", key});
            if (!processEventsUntil([&] { return !going || !going->isVisible(); }, 10s)) {
                ADD_FAILURE() << "it stayed on the screen";
                return false;
            }
        }
        keyboardBackAtTheWindow();
        if (HasFatalFailure())
            return false;
        xdotool(rest);
        return processEventsUntil([&] { return lineArrivedWhole(holder); }, 10s);
    }

    // The test line, "ls -la; echo ok" and Return, as it reached `holder` so far.
    bool lineArrivedWhole(QWidget* holder) const
    {
        return holder == catcher ? typed == "ls -la; echo ok\r"
                                 : field->text() == QStringLiteral("ls -la; echo ok");
    }
    std::string received(QWidget* holder) const
    {
        return holder == catcher ? typed.toStdString() : field->text().toStdString();
    }

    KeyCatcher* catcher = nullptr;
    QLineEdit* field = nullptr;
    QByteArray typed;
    std::unique_ptr<OtherClient> other;
    QList<QFuture<std::optional<QStringList>>> answers;
};

// A question answered with Return or Escape, withdrawn by the application, or closed: the first key
// typed after it goes to the widget that had the keyboard before. The pointer rests on the part of
// the question beyond the window, so that twm, which gave the question the keyboard when the
// pointer came onto it, takes the keyboard back to no window when the question goes.
TEST_F(SheetKeyboardIntegrationTest, TheFirstKeyAfterAQuestionReachesTheWidgetThatHadTheKeyboard)
{
    if (ranOnItsOwnServer())
        return;
    struct Ending {
        const char* what;
        std::function<void()> end;
    };
    const Ending endings[] = {
        {"Return answers it",
         [] {
             xdotool({"key", "Return"});
         }},
        {"Escape cancels it",
         [] {
             xdotool({"key", "Escape"});
         }},
        {"the application withdraws it", [this] { state->dismissSheet(); }},
        {"its window is closed", [this] { dialog()->reject(); }},
    };
    constexpr int repeats = 3;
    std::vector<std::string> lost;
    int rounds = 0;
    for (int repeat = 0; repeat < repeats; ++repeat) {
        for (QWidget* holder : std::initializer_list<QWidget*>{catcher, field}) {
            for (const Ending& ending : endings) {
                const std::string round =
                    std::string(ending.what) + (holder == catcher ? ", over the terminal" : ", over a field");
                SCOPED_TRACE(round);
                ++rounds;
                ASSERT_TRUE(holding(holder));
                InteractivePromptSheet* sheet = askPassword();
                ASSERT_TRUE(sheet);
                const QRect question = dialog()->frameGeometry();
                const QPoint beyond(question.left() + 8, question.center().y());
                ASSERT_FALSE(window->frameGeometry().contains(beyond))
                    << "the question does not reach past the window";
                movePointer(beyond);
                QLineEdit* password = sheet->fields().first();
                ASSERT_TRUE(typeReaches("p", [&] { return password->text() == QStringLiteral("p"); }))
                    << "the question came up without the keyboard: " << keyboardPlace();

                ending.end();
                ASSERT_TRUE(processEventsUntil([&] { return !dialog(); }, 5s));
                // twm may send the keyboard to no window as the question goes, and the window takes
                // it back once it reads that: a key typed in between reaches no program at all. The
                // key is typed once the keyboard is back, as a hand would after seeing it.
                keyboardBackAtTheWindow();
                ASSERT_FALSE(HasFatalFailure());
                typed.clear();
                field->clear();
                const bool arrived = typeReaches("k", [&] {
                    return holder == catcher ? typed == "k" : field->text() == QStringLiteral("k");
                });
                if (!arrived)
                    lost.push_back(round + " (keyboard: " + keyboardPlace() + ")");
            }
        }
    }
    EXPECT_TRUE(lost.empty()) << lost.size() << " of " << rounds << " keys lost:\n"
                              << ::testing::PrintToString(lost);
}

// The window is called forward while another program has the keyboard, and a question comes up as
// it is: the question has the keyboard, wherever the pointer rests.
TEST_F(SheetKeyboardIntegrationTest, AQuestionThatComesUpAsTheWindowIsCalledHasTheKeyboard)
{
    if (ranOnItsOwnServer())
        return;
    const QRect elsewhere(470, 20, 150, 100);
    const xcb_window_t otherWindow = otherProgramsWindow(elsewhere);
    ASSERT_FALSE(HasFailure());
    struct Rest {
        const char* what;
        QPoint pointer;
    };
    const QRect frame = window->frameGeometry();
    const Rest rests[] = {
        {"over the window, where the question comes", frame.center()},
        {"over the window's corner", frame.topLeft() + QPoint(4, 4)},
        {"over the other program's window", elsewhere.center()},
    };
    constexpr int repeats = 7;
    std::vector<std::string> without;
    int rounds = 0;
    for (int repeat = 0; repeat < repeats; ++repeat) {
        for (const Rest& rest : rests) {
            SCOPED_TRACE(rest.what);
            ++rounds;
            ASSERT_TRUE(holding(catcher));
            movePointer(rest.pointer);
            // twm answers the pointer's crossing with a focus of its own.
            ASSERT_TRUE(other->windowManagerCaughtUp());
            other->focus(otherWindow);
            ASSERT_TRUE(processEventsUntil([&] { return keyboardWindow() == otherWindow; }, 5s))
                << "the other program's window never had the keyboard: " << keyboardPlace();

            window->activateWindow();
            InteractivePromptSheet* sheet = askPassword();
            ASSERT_TRUE(sheet);
            QLineEdit* password = sheet->fields().first();
            if (!typeReaches("p", [&] { return password->text() == QStringLiteral("p"); }))
                without.push_back(std::string(rest.what) + " (keyboard: " + keyboardPlace() + ")");
            state->dismissSheet();
            ASSERT_TRUE(processEventsUntil([&] { return !dialog(); }, 5s));
        }
    }
    EXPECT_TRUE(without.empty()) << without.size() << " of " << rounds
                                 << " questions came up without the keyboard:\n"
                                 << ::testing::PrintToString(without);
    EXPECT_TRUE(typed.isEmpty()) << "keys meant for a question reached the terminal: " << typed.toStdString();
}

// Right after a question came up, the window manager points the keyboard elsewhere with a stamp later
// than any the application has seen, as twm does for the window under the pointer. Taken from the
// question into the window it stands over, or into no window, the keyboard comes back to the
// question, so Escape answers it; another program's window keeps what it was given.
TEST_F(SheetKeyboardIntegrationTest,
       AKeyboardTheWindowManagerMovesOffAQuestionComesBackUnlessAnotherProgramHasIt)
{
    if (ranOnItsOwnServer())
        return;
    const QRect elsewhere(470, 20, 150, 100);
    const xcb_window_t otherWindow = otherProgramsWindow(elsewhere);
    ASSERT_FALSE(HasFailure());
    struct Move {
        const char* what;
        std::function<xcb_window_t()> to;
        bool backToTheQuestion;
    };
    const Move moves[] = {
        {"to the window beneath it", [&] { return xcb_window_t(window->winId()); }, true},
        {"to the window under the pointer", [] { return xcb_window_t(XCB_INPUT_FOCUS_POINTER_ROOT); }, true},
        {"to no window", [] { return xcb_window_t(XCB_NONE); }, true},
        {"to another program's window", [&] { return otherWindow; }, false},
    };
    constexpr int repeats = 2;
    std::vector<std::string> wrong;
    for (int repeat = 0; repeat < repeats; ++repeat) {
        for (const Move& move : moves) {
            SCOPED_TRACE(move.what);
            // Over the window, where twm points the keyboard at the window itself.
            movePointer(window->frameGeometry().center());
            ASSERT_TRUE(other->windowManagerCaughtUp());
            ASSERT_TRUE(holding(catcher));
            InteractivePromptSheet* sheet = askPassword();
            ASSERT_TRUE(sheet);
            ASSERT_TRUE(other->windowManagerCaughtUp());
            ASSERT_TRUE(
                processEventsUntil([&] { return keyboardWindow() == xcb_window_t(dialog()->winId()); }, 5s))
                << "the question came up without the keyboard: " << keyboardPlace();
            other->focus(move.to());
            // The hold answers the window manager's move with a move of its own: type once it has
            // come back, to the server and to Qt alike (keys typed in between went to the window
            // Qt still took for active).
            if (move.backToTheQuestion)
                processEventsUntil(
                    [&] {
                        return dialog() && keyboardWindow() == xcb_window_t(dialog()->winId()) &&
                               QApplication::activeWindow() == dialog();
                    },
                    5s);
            const bool answered = typeReaches("Escape", [&] { return !dialog(); });
            if (answered != move.backToTheQuestion)
                wrong.push_back(std::string(move.what) +
                                (answered ? ": Escape answered the question" : ": Escape reached nothing") +
                                " (keyboard: " + keyboardPlace() + ")");
            if (!move.backToTheQuestion) {
                EXPECT_EQ(keyboardWindow(), otherWindow) << "the other program's keyboard was taken";
            }
            if (dialog()) {
                state->dismissSheet();
                ASSERT_TRUE(processEventsUntil([&] { return !dialog(); }, 5s));
            }
        }
    }
    EXPECT_TRUE(wrong.empty()) << ::testing::PrintToString(wrong);
    EXPECT_TRUE(typed.isEmpty()) << "keys meant for a question reached the terminal: " << typed.toStdString();
}

// A flagged paste is asked about first. The question has the keyboard wherever the pointer rests
// when it comes up, so Escape answers it ("do not send") without a click.
TEST_F(SheetKeyboardIntegrationTest, ThePasteQuestionHasTheKeyboardWhereverThePointerRests)
{
    if (ranOnItsOwnServer())
        return;
    Site site = serverSite();
    site.settings.risk = RiskLevel::production;
    QGuiApplication::clipboard()->setText(QStringLiteral(":(){ :|:& };:"));
    const auto session = openConnected(addSite(site));
    ASSERT_TRUE(session);
    catcher->onPaste = [&](const QString& text) { state->paste(text, session); };
    // Wide enough that the question leaves part of the window bare beside it.
    window->setGeometry(10, 30, 600, 330);
    ASSERT_TRUE(processEventsUntil([&] { return window->geometry() == QRect(10, 30, 600, 330); }, 5s));
    const QRect elsewhere(20, 405, 200, 60);
    otherProgramsWindow(elsewhere);
    ASSERT_FALSE(HasFailure());
    // What lies under the pointer once the question is up.
    enum class Under { question, window, otherWindow, nothing };
    struct Rest {
        const char* what;
        QPoint pointer;
        Under under;
    };
    const QRect frame = window->frameGeometry();
    const Rest rests[] = {
        {"over the window, where the question comes", QPoint(frame.center().x(), frame.top() + 80),
         Under::question},
        {"over the window, beside the question", QPoint(frame.left() + 12, frame.center().y()),
         Under::window},
        {"over the window's title", QPoint(frame.left() + 20, frame.top() + 4), Under::window},
        {"over the question's title", QPoint(frame.center().x(), frame.top() + 4), Under::question},
        {"over the other program's window", elsewhere.center(), Under::otherWindow},
        {"over no window", QPoint(500, 440), Under::nothing},
    };
    constexpr int repeats = 3;
    std::vector<std::string> without;
    int rounds = 0;
    for (int repeat = 0; repeat < repeats; ++repeat) {
        for (const Rest& rest : rests) {
            SCOPED_TRACE(rest.what);
            ++rounds;
            ASSERT_TRUE(holding(catcher));
            movePointer(rest.pointer);
            ASSERT_TRUE(other->windowManagerCaughtUp());
            const qint64 sent = session->terminal()->inputRevision();
            if (rest.under == Under::question || rest.under == Under::window) {
                // As a hand pastes: the chord is still held when the question comes up.
                xdotool({"keydown", "ctrl+shift+v"});
                ASSERT_TRUE(processEventsUntil([&] { return dialog() != nullptr; }, 5s));
                xdotool({"keyup", "v"});
                xdotool({"keyup", "ctrl+shift"});
            } else {
                state->paste(QStringLiteral(":(){ :|:& };:"), session);
            }
            ASSERT_TRUE(state->pendingPaste());
            ASSERT_TRUE(dialog() && QTest::qWaitForWindowExposed(dialog()));
            const Under under = dialog()->frameGeometry().contains(rest.pointer) ? Under::question
                                : frame.contains(rest.pointer)                   ? Under::window
                                : elsewhere.contains(rest.pointer)               ? Under::otherWindow
                                                                                 : Under::nothing;
            ASSERT_EQ(under, rest.under)
                << "the pointer is not where it is said to be: question "
                << placeOf(dialog()->frameGeometry()) << ", window " << placeOf(frame);
            // The server gives the question the keyboard, not whatever window the pointer is over.
            ASSERT_TRUE(other->windowManagerCaughtUp());
            if (!processEventsUntil([&] { return keyboardWindow() == xcb_window_t(dialog()->winId()); }, 5s))
                without.push_back(std::string(rest.what) + " (keyboard: " + keyboardPlace() + ")");
            if (!typeReaches("Escape", [&] { return !dialog(); })) {
                without.push_back(std::string(rest.what) +
                                  ", Escape reached nothing (keyboard: " + keyboardPlace() + ")");
                state->dismissSheet();
                ASSERT_TRUE(processEventsUntil([&] { return !dialog(); }, 5s));
            }
            EXPECT_FALSE(state->pendingPaste());
            EXPECT_EQ(session->terminal()->inputRevision(), sent) << "the paste was sent";
        }
    }
    EXPECT_TRUE(without.empty()) << without.size() << " of " << rounds
                                 << " questions came up without the keyboard:\n"
                                 << ::testing::PrintToString(without);
}

// The key that closes a sheet and the next one come together, as from a quick hand on a busy
// machine: the X server sends both to the sheet before the application has read either. The next
// key goes to the widget that had the keyboard before the sheet, not into the closed sheet.
TEST_F(SheetKeyboardIntegrationTest,
       AKeyTypedRightAfterTheKeyThatClosesASheetReachesTheWidgetThatHadTheKeyboard)
{
    if (ranOnItsOwnServer())
        return;
    Site web = serverSite();
    web = addSite(web);
    const Closing closings[] = {
        {"the site settings, closed with Escape",
         [&] { state->setInspectorTarget(SiteInspectorTarget::site(web.id)); }, "Escape"},
        {"a new server, closed with Escape", [&] { state->newSite(std::nullopt); }, "Escape"},
        {"a password question, answered with Return", [&] { askPassword(); }, "Return"},
        {"a password question, closed with Escape", [&] { askPassword(); }, "Escape"},
    };
    constexpr int repeats = 2;
    std::vector<std::string> lost;
    int rounds = 0;
    for (int repeat = 0; repeat < repeats; ++repeat) {
        for (QWidget* holder : std::initializer_list<QWidget*>{catcher, field}) {
            for (const Closing& closing : closings) {
                const std::string round = std::string(closing.what) +
                                          (holder == catcher ? ", over the terminal" : ", over a field");
                SCOPED_TRACE(round);
                ++rounds;
                ASSERT_TRUE(holding(holder));
                closing.open();
                ASSERT_TRUE(dialog() && QTest::qWaitForWindowExposed(dialog()));
                movePointer(dialog()->frameGeometry().center());
                ASSERT_TRUE(other->windowManagerCaughtUp());
                ASSERT_TRUE(processEventsUntil(
                    [&] { return keyboardWindow() == xcb_window_t(dialog()->winId()); }, 5s))
                    << "the sheet came up without the keyboard: " << keyboardPlace();
                typed.clear();
                field->clear();
                // One burst, read by the application only once both keys are on its connection.
                xdotool({"key", "--delay", "0", closing.key, "k"});
                const bool arrived = processEventsUntil(
                    [&] {
                        return !dialog() &&
                               (holder == catcher ? typed == "k" : field->text() == QStringLiteral("k"));
                    },
                    5s);
                if (!arrived)
                    lost.push_back(round + " (keyboard: " + keyboardPlace() + ")");
                if (dialog()) {
                    state->dismissSheet();
                    ASSERT_TRUE(processEventsUntil([&] { return !dialog(); }, 5s));
                }
            }
        }
    }
    EXPECT_TRUE(lost.empty()) << lost.size() << " of " << rounds << " keys lost:\n"
                              << ::testing::PrintToString(lost);
}

// A line typed in one go right after the key that closes a sheet, as a quick hand types on a busy
// machine: its keys reach the server while the sheet goes and the window manager answers. Every key
// reaches the widget that had the keyboard before the sheet, in order, wherever the pointer rests.
TEST_F(SheetKeyboardIntegrationTest, ALineTypedAsASheetClosesReachesTheWidgetThatHadTheKeyboardWhole)
{
    if (ranOnItsOwnServer())
        return;
    const std::vector<Closing> closings = settingsClosings(addSite(serverSite()));
    const std::vector<std::string> keys = {"l", "s", "space", "minus", "l",     "a", "semicolon", "space",
                                           "e", "c", "h",     "o",     "space", "o", "k",         "Return"};
    std::vector<std::string> lost;
    int rounds = 0;
    // The line in the burst of the closing key, or typed as the sheet goes.
    for (const bool joined : {true, false}) {
        for (QWidget* holder : std::initializer_list<QWidget*>{catcher, field}) {
            for (const Closing& closing : closings) {
                for (const Rest rest : {Rest::overTheWindow, Rest::beyondTheWindow}) {
                    const std::string round =
                        std::string(closing.what) + (joined ? ", the line with it" : ", the line after it") +
                        (holder == catcher ? ", over the terminal" : ", over a field") + restText(rest);
                    SCOPED_TRACE(round);
                    ++rounds;
                    ASSERT_NO_FATAL_FAILURE(openWithThePointerResting(holder, closing, rest));
                    std::vector<std::string> burst = {"key", closing.key};
                    if (joined) {
                        burst.insert(burst.end(), keys.begin(), keys.end());
                    } else {
                        xdotool(burst);
                        burst = {"key"};
                        burst.insert(burst.end(), keys.begin(), keys.end());
                    }
                    xdotool(burst);
                    const bool whole =
                        processEventsUntil([&] { return !dialog() && lineArrivedWhole(holder); }, 10s);
                    if (!whole)
                        lost.push_back(round + ": " + received(holder) +
                                       (dialog() ? " (the sheet stayed)" : "") +
                                       " (keyboard: " + keyboardPlace() + ")");
                    if (dialog()) {
                        state->dismissSheet();
                        ASSERT_TRUE(processEventsUntil([&] { return !dialog(); }, 5s));
                    }
                }
            }
        }
    }
    EXPECT_TRUE(lost.empty()) << lost.size() << " of " << rounds << " lines arrived short:\n"
                              << ::testing::PrintToString(lost);
}

// Keys that reach the server in the moment the sheet has left the screen, before the application
// has done anything else: on a busy machine a line typed right after the closing key comes then.
// They reach the widget that had the keyboard before the sheet, the whole line in order, wherever
// the pointer rests.
TEST_F(SheetKeyboardIntegrationTest, KeysTypedAsTheSheetLeavesTheScreenReachTheWidgetThatHadTheKeyboard)
{
    if (ranOnItsOwnServer())
        return;
    std::vector<Closing> closings = settingsClosings(addSite(serverSite()));
    closings.push_back({"a new server, saved with Return", [&] { state->newSite(std::nullopt); }, "Return"});
    closings.push_back({"a password question, answered with Return", [&] { askPassword(); }, "Return"});
    closings.push_back({"a password question, closed with Escape", [&] { askPassword(); }, "Escape"});
    std::vector<std::string> lost;
    int rounds = 0;
    for (QWidget* holder : std::initializer_list<QWidget*>{catcher, field}) {
        for (const Closing& closing : closings) {
            for (const Rest resting : {Rest::overTheWindow, Rest::beyondTheWindow}) {
                const std::string round = std::string(closing.what) +
                                          (holder == catcher ? ", over the terminal" : ", over a field") +
                                          restText(resting);
                SCOPED_TRACE(round);
                ++rounds;
                ASSERT_NO_FATAL_FAILURE(openWithThePointerResting(holder, closing, resting));
                const bool whole = lineTypedAsItGoesArrives(*dialog(), closing.key, holder);
                ASSERT_FALSE(HasFailure());
                if (!whole)
                    lost.push_back(round + ": " + received(holder) + " (keyboard: " + keyboardPlace() + ")");
            }
        }
    }
    EXPECT_TRUE(lost.empty()) << lost.size() << " of " << rounds << " lines arrived short:\n"
                              << ::testing::PrintToString(lost);
}

// A window of the window's own (the about and settings windows), closed with its key as the line
// is typed: the keys that reach the server in the moment it has left the screen reach the widget
// that had the keyboard before it, wherever the pointer rests.
TEST_F(SheetKeyboardIntegrationTest,
       KeysTypedAsAWindowOfItsOwnLeavesTheScreenReachTheWidgetThatHadTheKeyboard)
{
    if (ranOnItsOwnServer())
        return;
    std::vector<std::string> lost;
    int rounds = 0;
    for (QWidget* holder : std::initializer_list<QWidget*>{catcher, field}) {
        for (const char* key : {"Escape", "ctrl+w"}) {
            for (const Rest resting : {Rest::overTheWindow, Rest::beyondTheWindow}) {
                const std::string round = std::string("closed with ") + key +
                                          (holder == catcher ? ", over the terminal" : ", over a field") +
                                          restText(resting);
                SCOPED_TRACE(round);
                ++rounds;
                ASSERT_TRUE(holding(holder));
                // As the application makes its about window: a dialog of the window's, closed by
                // Escape or Ctrl+W.
                QWidget own(window.get(), Qt::Dialog);
                own.setGeometry(300, 150, 260, 160);
                QAction close(&own);
                close.setShortcuts({QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)});
                close.setShortcutContext(Qt::WindowShortcut);
                QObject::connect(&close, &QAction::triggered, &own, &QWidget::close);
                own.addAction(&close);
                KeyboardHandBack::of(*window).show(own);
                ASSERT_TRUE(QTest::qWaitForWindowExposed(&own));
                const QRect frame = window->frameGeometry();
                const QRect ownFrame = own.frameGeometry();
                const QPoint place = resting == Rest::overTheWindow
                                         ? ownFrame.intersected(frame).center()
                                         : QPoint(ownFrame.right() - 8, ownFrame.center().y());
                ASSERT_TRUE(ownFrame.contains(place) &&
                            frame.contains(place) == (resting == Rest::overTheWindow))
                    << "the pointer would not rest where it is said to: own window " << placeOf(ownFrame)
                    << ", window " << placeOf(frame);
                movePointer(place);
                ASSERT_TRUE(other->windowManagerCaughtUp());
                ASSERT_TRUE(
                    processEventsUntil([&] { return keyboardWindow() == xcb_window_t(own.winId()); }, 5s))
                    << "the window of its own came up without the keyboard: " << keyboardPlace();
                typed.clear();
                field->clear();
                const bool whole = lineTypedAsItGoesArrives(own, key, holder);
                ASSERT_FALSE(HasFailure());
                if (!whole)
                    lost.push_back(round + ": " + received(holder) + " (keyboard: " + keyboardPlace() + ")");
            }
        }
    }
    EXPECT_TRUE(lost.empty()) << lost.size() << " of " << rounds << " lines arrived short:\n"
                              << ::testing::PrintToString(lost);
}

// A question answered with keys another program sent to it (as an on-screen keyboard sends them,
// without a time of their own): the next question still gets the keyboard's own
// keys, its first Return among them.
TEST_F(SheetKeyboardIntegrationTest, AfterAnAnswerAnotherProgramSentTheNextQuestionGetsTheKeyboard)
{
    if (ranOnItsOwnServer())
        return;
    ServerStamps stamps;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(holding(catcher));
        stamps.drawn.clear();
        InteractivePromptSheet* first = askPassword();
        ASSERT_TRUE(first);
        ASSERT_TRUE(processEventsUntil([&] { return !stamps.drawn.empty(); }, 10s));
        const auto window = std::uint32_t(dialog()->winId());
        for (const char letter : std::string("sent"))
            sendKeyFromAnotherProgram(window, std::uint32_t(letter));
        sendKeyFromAnotherProgram(window, returnKeysym);
        ASSERT_TRUE(processEventsUntil([&] { return answers.last().isFinished(); }, 10s))
            << "the keys another program sent did not answer it";
        EXPECT_EQ(answers.last().result(), QStringList{QStringLiteral("sent")});

        InteractivePromptSheet* second = askPassword();
        ASSERT_TRUE(second);
        QLineEdit* password = second->fields().first();
        ASSERT_TRUE(typeReaches("p", [&] { return password->text() == QStringLiteral("p"); }))
            << "the next question did not get the keyboard: " << keyboardPlace();
        xdotool({"key", "Return"});
        ASSERT_TRUE(processEventsUntil([&] { return answers.last().isFinished(); }, 10s))
            << "the keyboard's first Return did not answer the next question";
        EXPECT_EQ(answers.last().result(), QStringList{QStringLiteral("p")});
        keyboardBackAtTheWindow();
    }
}

// A sheet that comes up by itself in the middle of what the user was doing, while a line is typed
// into the terminal: the offer of a manifest. The line, with the Return that would answer it, reaches
// the terminal whole and the offer stays, nothing saved, until the user turns to it with its chord;
// the key typed then answers it.
TEST_F(SheetKeyboardIntegrationTest, ASheetThatComesUpByItselfAsALineIsTypedTakesNoneOfIt)
{
    if (ranOnItsOwnServer())
        return;
    const auto session = openSrv(serverSite());
    ServerStamps stamps;
    for (const bool turnWithTheChord : {true, false}) {
        SCOPED_TRACE(turnWithTheChord ? "turned to with its chord" : "turned to with a click");
        ASSERT_TRUE(holding(catcher));
        typed.clear();
        const int before = stamps.keys;
        TypingHand hand({"l", "s", "space", "minus", "l", "a", "space", "slash", "s", "r", "v", "Return"},
                        60);
        ASSERT_TRUE(processEventsUntil([&] { return stamps.keys >= before + 3 || hand.finished(); }, 60s));
        state->setManifestSuggestion(session);
        ASSERT_TRUE(dialog());
        ASSERT_TRUE(hand.done());
        stamps.now();
        ASSERT_TRUE(processEventsUntil([&] { return typed.size() >= 12; }, 10s)) << typed.toStdString();
        EXPECT_EQ(typed, QByteArrayLiteral("ls -la /srv\r")) << "the line did not reach the terminal whole";
        ASSERT_TRUE(dialog()) << "the line answered it";
        EXPECT_FALSE(state->sheetHasKeyboard());
        EXPECT_TRUE(state->manifests().manifests(session->site().id).isEmpty());

        if (turnWithTheChord) {
            xdotool({"key", "ctrl+shift+j"});
        } else {
            const QPoint at = dialog()->mapToGlobal(dialog()->rect().center());
            xdotool({"mousemove", std::to_string(at.x()), std::to_string(at.y()), "click", "1"});
        }
        ASSERT_TRUE(processEventsUntil([&] { return state->sheetHasKeyboard(); }, 10s));
        ASSERT_TRUE(typeReaches("Escape", [&] { return !dialog(); })) << keyboardPlace();
        EXPECT_TRUE(state->manifests().manifests(session->site().id).isEmpty());
        stamps.drawn.clear();
        keyboardBackAtTheWindow();
    }
}

} // namespace
} // namespace tavik::test
