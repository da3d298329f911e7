#include "Tavik/UI/Window/CataloguePanels.h"

#include "Tavik/Features/Sites/SiteExchange.h"
#include "Tavik/Transport/RealHome.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QWidget>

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
    // Everything here comes from the file: plain text only.
    QMessageBox alert(
        QMessageBox::Warning, QString(),
        QCoreApplication::translate(
            "Tavik", "가져올 사이트 중 서버에서 명령을 실행하거나 접속 경로를 바꾸는 설정이 있습니다.") +
            QStringLiteral("\n\n") + lines.join(QLatin1Char('\n')));
    alert.setTextFormat(Qt::PlainText);
    QPushButton* import =
        alert.addButton(QCoreApplication::translate("Tavik", "가져오기"), QMessageBox::AcceptRole);
    QPushButton* cancel =
        alert.addButton(QCoreApplication::translate("Tavik", "취소"), QMessageBox::RejectRole);
    alert.setDefaultButton(cancel);
    alert.setEscapeButton(cancel);
    alert.exec();
    return alert.clickedButton() == import;
}

} // namespace tavik
