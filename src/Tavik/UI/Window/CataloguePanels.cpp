#include "Tavik/UI/Window/CataloguePanels.h"

#include "Tavik/Features/Sites/SiteExchange.h"
#include "Tavik/Transport/DisplayName.h"
#include "Tavik/Transport/RealHome.h"
#include "Tavik/UI/Widgets/KeyboardHandBack.h"

#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QCursor>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>

namespace tavik {

namespace {

QString jsonFilter()
{
    return QCoreApplication::translate("Tavik", "JSON (*.json)");
}

// The window that asked for a panel: the panel stands over it as one of its own windows, and when
// the panel goes the keyboard goes back to where it was in the window, also under a window manager
// that leaves it with no window (twm).
class PanelOwner {
public:
    PanelOwner() : m_window(askingWindow())
    {
        if (m_window)
            KeyboardHandBack::of(*m_window).remember();
    }
    ~PanelOwner()
    {
        if (m_window)
            KeyboardHandBack::of(*m_window).giveBack();
    }
    PanelOwner(const PanelOwner&) = delete;
    PanelOwner& operator=(const PanelOwner&) = delete;

    QWidget* window() const { return m_window.data(); }

private:
    // The active window, or the window a sheet of it stands over.
    static QWidget* askingWindow()
    {
        QWidget* active = QApplication::activeWindow();
        while (active && active->parentWidget())
            active = active->parentWidget()->window();
        return active;
    }

    QPointer<QWidget> m_window;
};

} // namespace

std::optional<AppStateEnvironment::ExportChoice> CataloguePanels::chooseExportFile()
{
    const PanelOwner owner;
    QFileDialog panel(owner.window(), QString(),
                      QDir(RealHome::path()).filePath(QString::fromLatin1(SiteExchange::defaultFileName)),
                      jsonFilter());
    // The accessory check box needs the dialog's own widgets.
    panel.setOption(QFileDialog::DontUseNativeDialog);
    panel.setAcceptMode(QFileDialog::AcceptSave);
    panel.setFileMode(QFileDialog::AnyFile);
    panel.setDefaultSuffix(QStringLiteral("json"));
    panel.setLabelText(QFileDialog::LookIn, QString());

    auto* message = new QLabel(
        QCoreApplication::translate("Tavik", "호스트·경로·색·등급은 담고, 키 파일 경로와 작업 흔적은 뺀다."),
        &panel);
    message->setTextFormat(Qt::PlainText);
    auto* accessory = new QWidget(&panel);
    accessory->setFixedSize(360, 34);
    auto* memos = new QCheckBox(QCoreApplication::translate("Tavik", "작업 메모도 함께 내보내기"), accessory);
    memos->setGeometry(24, 7, 312, 20);
    memos->setChecked(false);
    if (auto* grid = qobject_cast<QGridLayout*>(panel.layout())) {
        const int row = grid->rowCount();
        grid->addWidget(message, row, 0, 1, grid->columnCount());
        grid->addWidget(accessory, row + 1, 0, 1, grid->columnCount());
    }
    if (panel.exec() != QDialog::Accepted || panel.selectedFiles().isEmpty())
        return std::nullopt;
    return AppStateEnvironment::ExportChoice{panel.selectedFiles().first(), memos->isChecked()};
}

std::optional<QString> CataloguePanels::chooseImportFile()
{
    const PanelOwner owner;
    QFileDialog panel(owner.window(), QString(), RealHome::path(), jsonFilter());
    panel.setAcceptMode(QFileDialog::AcceptOpen);
    panel.setFileMode(QFileDialog::ExistingFile);
    if (panel.exec() != QDialog::Accepted || panel.selectedFiles().isEmpty())
        return std::nullopt;
    return panel.selectedFiles().first();
}

ImportAnswer CataloguePanels::confirmImport(const QList<ImportedSiteWarning>& warnings)
{
    QStringList lines;
    bool borrows = false;
    for (const ImportedSiteWarning& warning : warnings) {
        borrows = borrows || warning.borrows;
        // The host is named too: it is where a borrowed password or key would go. A line break in a
        // name is shown as one, so that a name cannot write a line of its own.
        const QString name = DisplayName::of(warning.siteName);
        const QString site = warning.host.isEmpty() ? name
                                                    : name + QStringLiteral(" (") +
                                                          DisplayName::of(warning.host) + QLatin1Char(')');
        for (const QString& setting : warning.settings)
            lines.append(site + QStringLiteral(" — ") + setting);
    }

    // A summary above a list that scrolls: with hundreds of sites behind one bastion the answers
    // stay on the screen. Everything in the list comes from the file: items are plain text.
    const PanelOwner owner;
    QDialog question(owner.window());
    question.setModal(true);
    auto* layout = new QVBoxLayout(&question);
    auto* summary = new QLabel(
        QCoreApplication::translate(
            "Tavik", "가져올 사이트 중 서버에서 명령을 실행하거나 접속 경로를 바꾸는 설정이 있습니다.") +
            (borrows ? QLatin1Char('\n') +
                           QCoreApplication::translate(
                               "Tavik",
                               "내 카탈로그나 ~/.ssh/config에서 패스워드·키·사용자·경로를 빌려 쓸 사이트가 "
                               "있습니다. '따로 가져오기'는 그런 사이트를 빌려 쓰지 않는 폴더에 둡니다.")
                     : QString()) +
            QLatin1Char('\n') + QCoreApplication::translate("Tavik", "해당 사이트 %1개").arg(warnings.size()),
        &question);
    summary->setTextFormat(Qt::PlainText);
    summary->setWordWrap(true);
    layout->addWidget(summary);

    auto* list = new QListWidget(&question);
    list->addItems(lines);
    list->setSelectionMode(QAbstractItemView::NoSelection);
    list->setUniformItemSizes(true);
    list->setTextElideMode(Qt::ElideMiddle);
    // The screen the question is centred on: its window's, or the pointer's without one.
    const QScreen* shownOn =
        owner.window() ? owner.window()->screen() : QGuiApplication::screenAt(QCursor::pos());
    const QRect screen = (shownOn ? shownOn : QGuiApplication::primaryScreen())->availableGeometry();
    const int frame = 2 * list->frameWidth();
    const int rows = list->sizeHintForRow(0) * int(lines.size()) + frame;
    list->setMinimumHeight(std::min(rows, std::max(screen.height() / 2, 80)));
    const int columns = list->sizeHintForColumn(0) + frame + list->verticalScrollBar()->sizeHint().width();
    list->setMinimumWidth(std::min(columns, screen.width() * 2 / 3));
    layout->addWidget(list, 1);

    auto* buttons = new QDialogButtonBox(&question);
    QPushButton* import =
        buttons->addButton(QCoreApplication::translate("Tavik", "가져오기"), QDialogButtonBox::AcceptRole);
    // Only where a site would borrow: it then comes in without what it would borrow.
    QPushButton* apart = borrows ? buttons->addButton(QCoreApplication::translate("Tavik", "따로 가져오기"),
                                                      QDialogButtonBox::ActionRole)
                                 : nullptr;
    QPushButton* cancel =
        buttons->addButton(QCoreApplication::translate("Tavik", "취소"), QDialogButtonBox::RejectRole);
    ImportAnswer answer = ImportAnswer::cancel;
    QObject::connect(buttons, &QDialogButtonBox::clicked, &question, [&](QAbstractButton* clicked) {
        answer = clicked == import  ? ImportAnswer::asTheBundleSays
                 : clicked == apart ? ImportAnswer::apart
                                    : ImportAnswer::cancel;
        question.done(answer == ImportAnswer::cancel ? QDialog::Rejected : QDialog::Accepted);
    });
    layout->addWidget(buttons);
    // Enter keeps the catalogue as it is (or, where sites would borrow, takes them in apart); Escape
    // cancels; importing as the bundle says takes a click or Tab to its button.
    QPushButton* safest = apart ? apart : cancel;
    safest->setDefault(true);
    import->setAutoDefault(true);
    // Tab from "취소" goes on to "가져오기", then to the list, and back.
    if (apart)
        QWidget::setTabOrder(apart, cancel);
    QWidget::setTabOrder(cancel, import);
    QWidget::setTabOrder(import, list);
    safest->setFocus();
    question.setMaximumSize(screen.size());
    if (question.exec() != QDialog::Accepted)
        return ImportAnswer::cancel;
    return answer;
}

bool CataloguePanels::confirmLargeImport(const SiteExchange::Size& size)
{
    QDialog question;
    question.setModal(true);
    question.setObjectName(QStringLiteral("largeImportQuestion"));
    auto* layout = new QVBoxLayout(&question);
    auto* text =
        new QLabel(QCoreApplication::translate("Tavik", "목록 파일에 사이트 %1개와 폴더 %2개가 있다. "
                                                        "모두 들여오시겠습니까?")
                       .arg(size.sites)
                       .arg(size.folders),
                   &question);
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    layout->addWidget(text);
    auto* buttons = new QDialogButtonBox(&question);
    QPushButton* import =
        buttons->addButton(QCoreApplication::translate("Tavik", "가져오기"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QCoreApplication::translate("Tavik", "취소"), QDialogButtonBox::RejectRole);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &question, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &question, &QDialog::reject);
    layout->addWidget(buttons);
    import->setDefault(true);
    import->setFocus();
    return question.exec() == QDialog::Accepted;
}

} // namespace tavik
