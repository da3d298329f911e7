#pragma once

#include "Tavik/UI/Window/QtTranslations.h"

#include <QMessageBox>

namespace tavik {

// What a launch shows when the running instance does not answer: the sentence and one button. It
// comes before the application has set anything up, so it brings Qt's Korean texts along itself.
class LaunchRefusal {
public:
    explicit LaunchRefusal(const QString& sentence);

    QMessageBox& dialog() { return m_dialog; }
    // Shows the dialog until it is dismissed.
    void exec() { m_dialog.exec(); }

private:
    // Before the dialog: its buttons take their names when it is built.
    QtTranslations m_texts;
    QMessageBox m_dialog;
};

} // namespace tavik
