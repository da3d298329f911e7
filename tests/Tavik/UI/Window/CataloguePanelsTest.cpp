// The export panel's memo check box and the chosen files reach the caller.
#include "Common/TestSupport.h"

#include "Tavik/UI/Window/CataloguePanels.h"

#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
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

} // namespace
