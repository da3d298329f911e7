#pragma once

#include <QPointer>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>

class QWidget;

namespace tavik {

class AppState;

// The screenshot mode: with "--shot" among the launch arguments the application opens
// demonstration content, runs a short script of synthetic input and state changes, writes
// "window.txt" and "window.png" into a folder and asks to quit. Without "--shot" nothing here does
// anything. Main thread only; every later step is a timer on the main loop.
class WindowSnapshot {
public:
    WindowSnapshot() = delete;

    // Called each time the main window is shown; only the first call with "--shot" does anything.
    // `terminate` is the application's normal quit request.
    static void runIfRequested(AppState& state, std::function<void()> terminate);

    // --- launch options ------------------------------------------------------------------
    static std::optional<QString> outputDirectory();
    static std::optional<QSizeF> requestedSize();
    static std::optional<QStringList> script();
    static bool hasArgument(const QString& option);
    // What a screenshot run says when another Tavik holds the user's files.
    static QString alreadyRunningSentence();

    // --- windows and timing ---------------------------------------------------------------
    // The first top-level window that can be the main window.
    static QWidget* mainWindow();
    // The visible about window when "--shot-about" was given, else the first visible sheet, else
    // the main window.
    static QWidget* targetWindow();
    static void after(double seconds, std::function<void()> work);
    static void finish(const QString& folder);

    // --- the script -----------------------------------------------------------------------
    // Runs the steps one after another on `window` (or on a visible sheet), then calls `done`.
    static void run(QStringList steps, QPointer<QWidget> window, std::function<void()> done);
    // The virtual key code of a (lower-case) key name; 0 for names without one.
    static std::uint16_t keyCode(const QString& name);
    // The modifier flags of "+"-joined tokens ("cmd", "shift", "ctrl", "opt").
    static std::uint32_t modifierFlags(const QString& tokens);
    static constexpr std::uint32_t commandFlag = 0x100000;
    static constexpr std::uint32_t shiftFlag = 0x20000;
    static constexpr std::uint32_t controlFlag = 0x40000;
    static constexpr std::uint32_t optionFlag = 0x80000;

    // --- demonstration serial console -----------------------------------------------------
    static void openFakeSerialSession(AppState& state);
    // The master side of the demonstration console's pseudo-terminal; -1 when closed or none.
    static int fakeShellMaster();
    // Closes the master side (the serial session sees its device pulled out).
    static void unplug();

    // --- description and image ------------------------------------------------------------
    static void describe(const QString& path);
    static void capture(const QString& path);
    // The description's lines for a window (what describe() writes).
    static QString description(const QWidget& window);

    static AppState* snapshotState();

    // Tests run the mode with arguments of their own and start afresh.
    static void setArgumentsForTesting(std::optional<QStringList> arguments);
    static void resetForTesting();
};

} // namespace tavik
