#pragma once

#include "Tavik/App/Extras/LanguageSetting.h"

#include <QWidget>

#include <functional>

class QComboBox;
class QLabel;
class QPushButton;

namespace tavik {

// The settings window's form: the interface language for the next launch, and once it was changed,
// the note that a restart applies it with a button that restarts now.
class LanguageSettingsView : public QWidget {
    Q_OBJECT

public:
    static constexpr int fixedWidth = 420;

    // `relaunch` asks this instance to quit through the application's ordinary quit path given by
    // `requestQuit` (true when the quit goes ahead) and only then starts the next one.
    explicit LanguageSettingsView(LanguageSetting language = LanguageSetting::current(),
                                  std::function<bool()> requestQuit = {}, QWidget* parent = nullptr);

    LanguageSetting language() const { return m_language; }
    bool needsRestart() const { return m_needsRestart; }
    QComboBox* picker() const { return m_picker; }
    QPushButton* restartButton() const { return m_restart; }

    // Asks this instance to quit; when the user lets it, starts a new instance. A cancelled quit
    // starts nothing.
    void relaunch();
    // Replaces how a new instance is started (tests).
    std::function<bool()> startNewInstance;

    // 420 wide, and tall enough for the restart note too, so that the window opens as a form and
    // keeps its size when the note appears.
    QSize sizeHint() const override;

private:
    void choose(int index);

    LanguageSetting m_language;
    bool m_needsRestart = false;
    std::function<bool()> m_requestQuit;
    QComboBox* m_picker = nullptr;
    QWidget* m_restartRow = nullptr;
    QLabel* m_note = nullptr;
    QPushButton* m_restart = nullptr;
};

} // namespace tavik
