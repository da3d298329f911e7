/*
 * Builds the form that picks the interface language and offers a restart once the choice was
 * changed. A choice in the picker runs choose(), which applies the setting and reveals the restart
 * row; the button in that row runs relaunch(). The quit is asked for first, and the next instance
 * starts only if it was not refused. The picker is filled and set before its signal is connected,
 * so building the form does not count as a change.
 */
#include "Tavik/UI/Extras/LanguageSettingsView.h"

#include "Tavik/App/InstanceLock.h"
#include "Tavik/UI/Widgets/WheelPassThrough.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProcess>
#include <QPushButton>

#include <algorithm>

namespace tavik {

LanguageSettingsView::LanguageSettingsView(LanguageSetting language, std::function<bool()> requestQuit,
                                           QWidget* parent)
    : QWidget(parent), m_language(language), m_requestQuit(std::move(requestQuit))
{
    setWindowTitle(QCoreApplication::translate("Tavik", "설정"));
    setFixedWidth(fixedWidth);
    // Carries this run's command line over to the next. The first argument is dropped because it
    // is the program name, which setProgram() supplies: "tavik a b" passes on "a" and "b".
    startNewInstance = [] {
        QStringList arguments = QCoreApplication::arguments();
        if (!arguments.isEmpty()) {
            arguments.removeFirst();
        }
        // The next instance waits for this one to save and let go of its lock.
        QProcess next;
        next.setProgram(QCoreApplication::applicationFilePath());
        next.setArguments(arguments);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Set in a copy of the environment, so the mark reaches the child process and this one
        // stays without it.
        environment.insert(QString::fromLatin1(InstanceLock::restartVariable), QStringLiteral("1"));
        next.setProcessEnvironment(environment);
        return next.startDetached();
    };

    auto* form = new QFormLayout(this);
    form->setContentsMargins(20, 20, 20, 20);
    m_picker = new QComboBox(this);
    WheelPassThrough::install(m_picker);
    m_picker->addItem(LanguageSetting(LanguageSetting::system).label(),
                      LanguageSetting(LanguageSetting::system).rawValue());
    // The separator takes up index 1 and counts as an item, so the first named language sits at
    // index 2. Look entries up by their data, as findData() does below, not by their place in
    // allCases().
    m_picker->insertSeparator(1);
    for (const LanguageSetting& setting : LanguageSetting::allCases()) {
        if (setting != LanguageSetting::system) {
            m_picker->addItem(setting.label(), setting.rawValue());
        }
    }
    m_picker->setCurrentIndex(m_picker->findData(m_language.rawValue()));
    form->addRow(QCoreApplication::translate("Tavik", "언어"), m_picker);

    m_restartRow = new QWidget(this);
    auto* row = new QHBoxLayout(m_restartRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    m_note = new QLabel(QCoreApplication::translate("Tavik", "언어 변경은 앱을 다시 시작하면 적용됩니다."),
                        m_restartRow);
    m_note->setTextFormat(Qt::PlainText);
    QPalette palette = m_note->palette();
    palette.setColor(QPalette::WindowText, QColor(255, 149, 0));
    m_note->setPalette(palette);
    m_restart = new QPushButton(QCoreApplication::translate("Tavik", "지금 다시 시작"), m_restartRow);
    row->addWidget(m_note);
    row->addWidget(m_restart);
    form->addRow(QString(), m_restartRow);
    m_restartRow->setVisible(false);

    connect(m_picker, &QComboBox::currentIndexChanged, this, &LanguageSettingsView::choose);
    connect(m_restart, &QPushButton::clicked, this, &LanguageSettingsView::relaunch);
}

// Adds the rows up by hand, since a form layout leaves a hidden row out of its own hint. With a 24
// high picker, spacing 6 and a 26 high restart row: 20 + 24 + 6 + 26 + 20 = 96. A negative
// spacing, Qt's sign for "not set", counts as 0.
QSize LanguageSettingsView::sizeHint() const
{
    const auto* form = static_cast<const QFormLayout*>(layout());
    const QMargins margins = form->contentsMargins();
    const int rows = std::max(m_picker->sizeHint().height(),
                              form->itemAt(0, QFormLayout::LabelRole)->sizeHint().height()) +
                     std::max(0, form->verticalSpacing()) + m_restartRow->sizeHint().height();
    return QSize(fixedWidth, margins.top() + rows + margins.bottom());
}

void LanguageSettingsView::choose(int index)
{
    const auto chosen = LanguageSetting::fromRawValue(m_picker->itemData(index).toString());
    // Data that names no language leaves the setting and the restart note as they were.
    if (!chosen) {
        return;
    }
    m_language = *chosen;
    m_language.apply();
    m_needsRestart = true;
    m_restartRow->setVisible(true);
}

void LanguageSettingsView::relaunch()
{
    // The quit comes first, through the ordinary path (flush, the question about connected
    // sessions): a "no" keeps this one as the only one. The next instance then waits for this one's
    // lock, which goes only once this process has saved.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Without a callback the quit cannot be refused through it, and quit() returns here,
            // so the start below still runs.
            if (m_requestQuit) {
                if (!m_requestQuit())
                    return;
            } else {
                QCoreApplication::quit();
            }
            if (startNewInstance)
                startNewInstance();
        },
        Qt::QueuedConnection);
}

} // namespace tavik
