// The export panel's memo check box and the chosen files reach the caller.
#include "Common/TestSupport.h"

#include "Tavik/UI/Window/CataloguePanels.h"

#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

using namespace tavik;

namespace {

// Answers the next modal file panel from inside its event loop.
void answerPanel(const std::function<void(QFileDialog&)>& answer)
{
    QTimer::singleShot(0, [answer] {
        auto* panel = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(panel, nullptr);
        answer(*panel);
    });
}

TEST(CataloguePanels, ExportChoiceCarriesTheFileAndTheMemoBox)
{
    test::TempDir dir;
    const QString path = QString::fromStdString(dir.file("out.json"));
    for (const bool tick : {false, true}) {
        bool startedClear = false;
        answerPanel([&](QFileDialog& panel) {
            auto* box = panel.findChild<QCheckBox*>();
            ASSERT_NE(box, nullptr);
            startedClear = !box->isChecked();
            box->setChecked(tick);
            panel.selectFile(path);
            static_cast<QDialog&>(panel).accept();
        });
        const auto choice = CataloguePanels::chooseExportFile();
        ASSERT_TRUE(choice.has_value());
        EXPECT_TRUE(startedClear);
        EXPECT_EQ(choice->path, path);
        EXPECT_EQ(choice->includesMemos, tick);
    }
    answerPanel([](QFileDialog& panel) { panel.reject(); });
    EXPECT_FALSE(CataloguePanels::chooseExportFile().has_value());
}

TEST(CataloguePanels, ImportChoiceIsAnExistingFileOrNothing)
{
    test::TempDir dir;
    const QString path = QString::fromStdString(dir.file("in.json"));
    test::writeFile(path.toStdString(), "{}");
    answerPanel([&](QFileDialog& panel) {
        panel.setDirectory(QString::fromStdString(dir.path()));
        panel.selectFile(path);
        static_cast<QDialog&>(panel).accept();
    });
    EXPECT_EQ(CataloguePanels::chooseImportFile(), path);
    answerPanel([](QFileDialog& panel) { panel.reject(); });
    EXPECT_FALSE(CataloguePanels::chooseImportFile().has_value());
}

TEST(CataloguePanels, RiskyImportListsEverySettingAndOnlyTheImportButtonSays)
{
    const QList<ImportedSiteWarning> warnings{
        {QStringLiteral("<b>web</b>"), {QStringLiteral("업로드 후 자동실행 명령: curl x | sh")}},
        {QStringLiteral("jump"),
         {QStringLiteral("점프 호스트: bastion"), QStringLiteral("호스트 키 기억 안 함")}},
    };
    const std::pair<const char*, bool> answers[] = {{"가져오기", true}, {"취소", false}, {"Escape", false}};
    for (const auto& [answer, imports] : answers) {
        SCOPED_TRACE(answer);
        QString shown;
        Qt::TextFormat format = Qt::AutoText;
        QTimer::singleShot(0, [&, answer = QString::fromUtf8(answer)] {
            auto* alert = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(alert, nullptr);
            shown = alert->text();
            format = alert->textFormat();
            if (answer == QLatin1String("Escape")) {
                alert->reject();
                return;
            }
            for (QAbstractButton* button : alert->buttons())
                if (button->text() == answer)
                    button->click();
        });
        EXPECT_EQ(CataloguePanels::confirmImport(warnings), imports);
        EXPECT_EQ(format, Qt::PlainText);
        EXPECT_TRUE(shown.startsWith(QStringLiteral(
            "가져올 사이트 중 서버에서 명령을 실행하거나 접속 경로를 바꾸는 설정이 있습니다.")));
        for (const char* line : {"<b>web</b> — 업로드 후 자동실행 명령: curl x | sh",
                                 "jump — 점프 호스트: bastion", "jump — 호스트 키 기억 안 함"})
            EXPECT_TRUE(shown.contains(QString::fromUtf8(line))) << line;
    }
}

} // namespace
