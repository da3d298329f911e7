#pragma once

#include "Tavik/App/SheetKind.h"

#include <QDialog>
#include <QObject>
#include <QPointer>
#include <QShortcut>
#include <QString>

#include <optional>

class QWidget;

namespace tavik {

class AppState;

// Presents the application state's active sheet as a window-modal dialog over the main window, one
// at a time. The sheet's identity is the kind's id: a new identity replaces the dialog with a
// fresh one. When the user ends the dialog itself (Escape, the window's close button), every
// pending record is dismissed once; when the state ends it, nothing more happens. A sheet view may
// give one of its buttons the cancel role (the property `cancelRole` set to true): Escape then
// presses that button instead of ending the dialog. A sheet the user asked for takes the keyboard when
// it shows, if the user has done nothing since asking; one that came up by itself (a question the user
// did not ask for, the offer of a manifest) or after the user went on stands beside the window without
// it, saying how to turn to it, until the user clicks in it, presses its chord or turns to its
// session. When the last one goes the window's keyboard hand-back gives the keyboard back. The
// presenter tells the state of every key and click the application reads.
class SheetPresenter : public QObject {
    Q_OBJECT

public:
    static constexpr const char* cancelRole = "cancelRole";

    SheetPresenter(AppState& state, QWidget* window);
    ~SheetPresenter() override;

    // The dialog on screen, none when no sheet shows.
    QDialog* dialog() const { return m_dialog.data(); }
    // The identity of the sheet on screen.
    const std::optional<QString>& shownID() const { return m_shownID; }

    // Brings the dialog in line with the state; runs on every change of a pending record.
    void sync();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void closeDialog();
    void dialogFinished(QDialog* dialog);
    void giveKeyboardBack();
    // The sheet on screen took the keyboard (the user turned to it) or left it.
    void syncKeyboard();
    // Says on the sheet how to turn to it, and leaves the keyboard where it is until the user does.
    void showTurnHint(QDialog& dialog);

    AppState& m_state;
    QPointer<QWidget> m_window;
    QPointer<QDialog> m_dialog;
    std::optional<QString> m_shownID;
    std::optional<SheetKind::Kind> m_shownKind;
    QPointer<QShortcut> m_turnChord;
    // Tells the server's repeats of a held key from the keyboard's presses.
    const class KeyDownWatch* m_presses = nullptr;
};

} // namespace tavik
