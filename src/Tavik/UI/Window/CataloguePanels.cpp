#include "Tavik/UI/Window/CataloguePanels.h"

#include "Tavik/Features/Sites/SiteExchange.h"
#include "Tavik/Transport/RealHome.h"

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

} // namespace

std::optional<AppStateEnvironment::ExportChoice> CataloguePanels::chooseExportFile()
{
    QFileDialog panel(nullptr, QString(),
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
    QFileDialog panel(nullptr, QString(), RealHome::path(), jsonFilter());
    panel.setAcceptMode(QFileDialog::AcceptOpen);
    panel.setFileMode(QFileDialog::ExistingFile);
    if (panel.exec() != QDialog::Accepted || panel.selectedFiles().isEmpty())
        return std::nullopt;
    return panel.selectedFiles().first();
}

bool CataloguePanels::confirmImport(const QList<ImportedSiteWarning>& warnings)
{
    QStringList lines;
    for (const ImportedSiteWarning& warning : warnings)
        for (const QString& setting : warning.settings)
            lines.append(warning.siteName + QStringLiteral(" — ") + setting);

    // A summary above a list that scrolls: with hundreds of sites behind one bastion the answers
    // stay on the screen. Everything in the list comes from the file: items are plain text.
    QDialog question;
    question.setModal(true);
    auto* layout = new QVBoxLayout(&question);
    auto* summary = new QLabel(
        QCoreApplication::translate(
            "Tavik", "가져올 사이트 중 서버에서 명령을 실행하거나 접속 경로를 바꾸는 설정이 있습니다.") +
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
    // The screen an unparented dialog is centred on.
    const QScreen* shownOn = QGuiApplication::screenAt(QCursor::pos());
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
    QPushButton* cancel =
        buttons->addButton(QCoreApplication::translate("Tavik", "취소"), QDialogButtonBox::RejectRole);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &question, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &question, &QDialog::reject);
    layout->addWidget(buttons);
    // Enter and Escape keep the catalogue as it is; importing takes a click or Tab to its button.
    cancel->setDefault(true);
    import->setAutoDefault(true);
    // Tab from "취소" goes on to "가져오기", then to the list, and back.
    QWidget::setTabOrder(cancel, import);
    QWidget::setTabOrder(import, list);
    cancel->setFocus();
    question.setMaximumSize(screen.size());
    return question.exec() == QDialog::Accepted;
}

} // namespace tavik
