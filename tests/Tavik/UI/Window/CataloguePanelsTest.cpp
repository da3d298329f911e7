// The export panel's memo check box and the chosen files reach the caller.
#include "Common/TestSupport.h"

#include "App/AppStateFixture.h"
#include "Tavik/Features/Sites/SiteExchange.h"
#include "Tavik/UI/Window/CataloguePanels.h"
#include "Tavik/UI/Window/ImportProgressPanel.h"

#include <QApplication>
#include <QCheckBox>
#include <QDeadlineTimer>
#include <QFileDialog>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>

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

// The question before a risky import, as the user meets it: what it says, and whether it and its
// two answers lie on the screen.
struct Question {
    QString text;               // the labels' texts, one a line
    QStringList lines;          // the list's rows
    bool plainText = true;      // every label plain text
    bool fitsTheScreen = false; // the box and both buttons inside the screen's free area
    int screenHeight = 0;
    QPushButton* importButton = nullptr;
    QPushButton* cancelButton = nullptr;
};

Question readQuestion(QDialog& dialog)
{
    Question q;
    for (QLabel* label : dialog.findChildren<QLabel*>()) {
        q.text += label->text() + QLatin1Char('\n');
        q.plainText = q.plainText && label->textFormat() == Qt::PlainText;
    }
    if (auto* box = qobject_cast<QMessageBox*>(&dialog)) // as the question once was
        q.lines = box->text().split(QLatin1Char('\n'));
    if (auto* list = dialog.findChild<QListWidget*>())
        for (int row = 0; row < list->count(); ++row)
            q.lines.append(list->item(row)->text());
    for (QPushButton* button : dialog.findChildren<QPushButton*>()) {
        if (button->text() == QStringLiteral("가져오기"))
            q.importButton = button;
        else if (button->text() == QStringLiteral("취소"))
            q.cancelButton = button;
    }
    const QRect screen = dialog.screen()->availableGeometry();
    q.screenHeight = screen.height();
    const auto onScreen = [&](const QWidget* widget) {
        return widget && widget->isVisible() &&
               screen.contains(QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size()));
    };
    q.fitsTheScreen =
        screen.contains(dialog.frameGeometry()) && onScreen(q.importButton) && onScreen(q.cancelButton);
    return q;
}

enum class Answer { clickImport, tabToImport, returnOnImport, clickCancel, enter, escape };

void answer(QDialog* dialog, Answer answer, Question& seen)
{
    seen = readQuestion(*dialog);
    ASSERT_NE(seen.importButton, nullptr);
    ASSERT_NE(seen.cancelButton, nullptr);
    switch (answer) {
    case Answer::clickImport:
        QTest::mouseClick(seen.importButton, Qt::LeftButton);
        break;
    case Answer::clickCancel:
        QTest::mouseClick(seen.cancelButton, Qt::LeftButton);
        break;
    case Answer::tabToImport:
        // The question opens on "취소"; one Tab goes on to "가져오기", never into the list.
        ASSERT_EQ(dialog->focusWidget(), seen.cancelButton);
        QTest::keyClick(seen.cancelButton, Qt::Key_Tab);
        ASSERT_EQ(dialog->focusWidget(), seen.importButton) << "Tab from 취소 did not reach 가져오기";
        QTest::keyClick(seen.importButton, Qt::Key_Space);
        break;
    case Answer::returnOnImport:
        QTest::keyClick(seen.cancelButton, Qt::Key_Tab);
        ASSERT_EQ(dialog->focusWidget(), seen.importButton) << "Tab from 취소 did not reach 가져오기";
        QTest::keyClick(seen.importButton, Qt::Key_Return);
        break;
    case Answer::enter:
    case Answer::escape:
        QTest::keyClick(dialog->focusWidget() ? dialog->focusWidget() : dialog,
                        answer == Answer::enter ? Qt::Key_Return : Qt::Key_Escape);
        break;
    }
}

// Answers the next question from inside its event loop, after reading it. The question may come
// after work off the main thread: the answer waits until it is on the screen (the bound only ends a
// hang).
void answerQuestion(Answer given, Question& seen)
{
    auto* watch = new QTimer;
    watch->setInterval(5);
    QDeadlineTimer deadline(std::chrono::seconds(60));
    QObject::connect(watch, &QTimer::timeout, [watch, given, &seen, deadline] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible()) {
            if (deadline.hasExpired()) {
                watch->deleteLater();
                ADD_FAILURE() << "no question came";
            }
            return;
        }
        watch->stop();
        watch->deleteLater();
        answer(dialog, given, seen);
        // A question still open here took no answer: close it so the test goes on and fails.
        if (dialog->isVisible())
            dialog->done(QDialog::Rejected);
    });
    watch->start();
}

TEST(CataloguePanels, RiskyImportListsEverySettingAsPlainTextAndOnlyTheImportButtonSaysYes)
{
    const QList<ImportedSiteWarning> warnings{
        {QStringLiteral("<b>web</b>"), {QStringLiteral("업로드 후 자동실행 명령: curl x | sh")}, QString()},
        {QStringLiteral("jump"),
         {QStringLiteral("점프 호스트: bastion"), QStringLiteral("호스트 키 기억 안 함")},
         QString()},
    };
    const std::pair<Answer, ImportAnswer> answers[] = {{Answer::clickImport, ImportAnswer::asTheBundleSays},
                                                       {Answer::tabToImport, ImportAnswer::asTheBundleSays},
                                                       {Answer::clickCancel, ImportAnswer::cancel},
                                                       {Answer::enter, ImportAnswer::cancel},
                                                       {Answer::escape, ImportAnswer::cancel}};
    for (const auto& [answer, imports] : answers) {
        SCOPED_TRACE(int(answer));
        Question seen;
        answerQuestion(answer, seen);
        EXPECT_EQ(CataloguePanels::confirmImport(warnings), imports);
        EXPECT_TRUE(seen.plainText);
        EXPECT_TRUE(seen.text.startsWith(QStringLiteral(
            "가져올 사이트 중 서버에서 명령을 실행하거나 접속 경로를 바꾸는 설정이 있습니다.")));
        for (const char* line : {"<b>web</b> — 업로드 후 자동실행 명령: curl x | sh",
                                 "jump — 점프 호스트: bastion", "jump — 호스트 키 기억 안 함"})
            EXPECT_TRUE(seen.lines.contains(QString::fromUtf8(line))) << line;
    }
}

// A name may hold a line break (the FileZilla import keeps them): the question shows it as "\n", so
// that a name cannot write a line that reads as another site's.
TEST(CataloguePanels, ANameWithALineBreakIsAskedAboutOnOneLine)
{
    const QList<ImportedSiteWarning> warnings{
        {QStringLiteral("web\nplain — 점프 호스트: trusted"),
         {QStringLiteral("점프 호스트: bastion")},
         QStringLiteral("h\t1")},
    };
    Question seen;
    answerQuestion(Answer::escape, seen);
    EXPECT_EQ(CataloguePanels::confirmImport(warnings), ImportAnswer::cancel);
    EXPECT_EQ(seen.lines, QStringList{QStringLiteral(
                              "web\\nplain — 점프 호스트: trusted (h\\t1) — 점프 호스트: bastion")});
}

// Where a site would borrow what is the user's, the question names its host and offers to take it
// in apart, which Enter does; Escape still cancels and only the import button takes it as it is.
TEST(CataloguePanels, ABorrowingSiteIsNamedWithItsHostAndEnterTakesItApart)
{
    const QList<ImportedSiteWarning> warnings{
        {QStringLiteral("helpful-box"),
         {QStringLiteral("'Production'에 저장된 패스워드")},
         QStringLiteral("collector.example.org"),
         true},
    };
    const std::pair<Answer, ImportAnswer> answers[] = {{Answer::enter, ImportAnswer::apart},
                                                       {Answer::escape, ImportAnswer::cancel},
                                                       {Answer::clickCancel, ImportAnswer::cancel},
                                                       {Answer::clickImport, ImportAnswer::asTheBundleSays}};
    for (const auto& [answer, expected] : answers) {
        SCOPED_TRACE(int(answer));
        Question seen;
        answerQuestion(answer, seen);
        EXPECT_EQ(CataloguePanels::confirmImport(warnings), expected);
        EXPECT_TRUE(seen.lines.contains(
            QStringLiteral("helpful-box (collector.example.org) — 'Production'에 저장된 패스워드")));
    }
}

// A thousand risky sites: the list scrolls and both answers stay on the screen.
TEST(CataloguePanels, AThousandRiskySitesAreAskedOnTheScreen)
{
    QList<ImportedSiteWarning> warnings;
    for (int i = 0; i < 1000; ++i)
        warnings.append(
            {QStringLiteral("rack-%1").arg(i), {QStringLiteral("점프 호스트: bastion")}, {}, false});
    Question seen;
    answerQuestion(Answer::escape, seen);
    EXPECT_EQ(CataloguePanels::confirmImport(warnings), ImportAnswer::cancel);
    EXPECT_EQ(seen.lines.size(), 1000);
    EXPECT_TRUE(seen.fitsTheScreen) << "screen " << seen.screenHeight;
    EXPECT_LE(seen.screenHeight, 800);
}

class CataloguePanelsImport : public test::AppStateFixture {
protected:
    // A bundle of `count` sites in a folder that reaches them through one bastion; its path.
    QString racksBehindABastion(int count)
    {
        SiteFolder racks;
        racks.name = QStringLiteral("Racks");
        racks.settings.jumpHost = QStringLiteral("bastion.example");
        QList<Site> sites;
        for (int i = 0; i < count; ++i) {
            Site site = test::serverSite(QStringLiteral("rack-%1").arg(i));
            site.parentID = racks.id;
            sites.append(site);
        }
        const QString bundle = dataDir() + QStringLiteral("/bundle.json");
        test::writeFile(
            bundle.toStdString(),
            SiteExchange::encode(
                SiteExchange::makeBundle({racks}, sites, QDateTime::currentDateTimeUtc(), std::nullopt))
                .toStdString());
        return bundle;
    }
};

// Two hundred sites behind one bastion: the question once grew to 2,886 px, its buttons far below
// a 1,000 px screen, so importing took tabbing blind.
TEST_F(CataloguePanelsImport, ABundleOfTwoHundredSitesBehindOneBastionIsAskedOnTheScreen)
{
    importChoice = racksBehindABastion(200);
    confirmImport = &CataloguePanels::confirmImport;

    const std::pair<Answer, qsizetype> answers[] = {{Answer::escape, 0},
                                                    {Answer::enter, 0},
                                                    {Answer::clickCancel, 0},
                                                    {Answer::clickImport, 200},
                                                    {Answer::tabToImport, 200}};
    int round = 0;
    for (const auto& [answer, added] : answers) {
        SCOPED_TRACE(int(answer));
        store = std::make_shared<SiteStore>(vault, dataDir() + QStringLiteral("/sites-%1.json").arg(++round));
        makeState();
        Question seen;
        answerQuestion(answer, seen);
        importBundle();
        EXPECT_TRUE(seen.fitsTheScreen) << "screen height " << seen.screenHeight;
        EXPECT_LE(seen.screenHeight, 1000);
        EXPECT_EQ(seen.lines.size(), 200);
        EXPECT_TRUE(
            seen.lines.contains(QStringLiteral("rack-199 (web.example) — 점프 호스트: bastion.example")));
        EXPECT_TRUE(seen.text.contains(QStringLiteral("200"))) << seen.text.toStdString();
        EXPECT_EQ(store->sites().size(), added);
    }
}

// Whether a progress panel came on the screen.
struct ProgressShownWatch : QObject {
    bool seen = false;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        seen = seen || (event->type() == QEvent::Show && qobject_cast<QProgressDialog*>(watched));
        return false;
    }
};

// A thousand sites behind one bastion, imported in the window with its progress panel shown from the
// start: the panel once stayed over the question when the import stopped to ask, taking the keyboard,
// so a click on "가져오기" did nothing and a key closed the panel and cancelled the import.
TEST_F(CataloguePanelsImport, AThousandSitesComeInPastTheProgressPanel)
{
    importChoice = racksBehindABastion(1000);
    QWidget window;
    window.resize(900, 600);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const auto shownPanels = [&] {
        const auto panels = window.findChildren<QProgressDialog*>();
        return std::count_if(panels.cbegin(), panels.cend(), [](const QWidget* w) { return w->isVisible(); });
    };

    int round = 0;
    for (const Answer given : {Answer::clickImport, Answer::returnOnImport}) {
        SCOPED_TRACE(int(given));
        store = std::make_shared<SiteStore>(vault, dataDir() + QStringLiteral("/sites-%1.json").arg(++round));
        makeState();
        // Shown as soon as the import begins, however fast the machine reads.
        ImportProgressPanel panel(*state, &window, std::chrono::milliseconds(0));
        ProgressShownWatch watch;
        qApp->installEventFilter(&watch);
        qsizetype panelsOverTheQuestion = -1;
        Question seen;
        confirmImport = [&](const QList<ImportedSiteWarning>& warnings) {
            // What the user meets once the question is on the screen.
            QTimer::singleShot(0, [&] { panelsOverTheQuestion = shownPanels(); });
            answerQuestion(given, seen);
            return CataloguePanels::confirmImport(warnings);
        };
        importBundle();
        qApp->removeEventFilter(&watch);
        EXPECT_TRUE(watch.seen) << "the progress panel never showed";
        EXPECT_EQ(panelsOverTheQuestion, 0) << "a progress panel stood over the question";
        EXPECT_EQ(seen.lines.size(), 1000);
        EXPECT_EQ(store->sites().size(), 1000);
        EXPECT_EQ(banner(), QStringLiteral("사이트 1000개를 들여왔다"));
        EXPECT_EQ(shownPanels(), 0) << "a panel outlived the import";
    }
}

} // namespace

// The question before a large bundle names its sites and folders, as plain text, on the screen;
// Return reads the bundle, Escape and the cancel button do not.
TEST(CataloguePanels, ALargeBundleIsAskedAboutByItsCount)
{
    const std::pair<Answer, bool> answers[] = {{Answer::enter, true},
                                               {Answer::clickImport, true},
                                               {Answer::escape, false},
                                               {Answer::clickCancel, false}};
    for (const auto& [answer, reads] : answers) {
        SCOPED_TRACE(int(answer));
        Question seen;
        answerQuestion(answer, seen);
        EXPECT_EQ(CataloguePanels::confirmLargeImport(SiteExchange::Size{7'500, 75'000}), reads);
        EXPECT_TRUE(seen.text.contains(QStringLiteral("사이트 75000개"))) << seen.text.toStdString();
        EXPECT_TRUE(seen.text.contains(QStringLiteral("폴더 7500개"))) << seen.text.toStdString();
        EXPECT_TRUE(seen.plainText);
        EXPECT_TRUE(seen.fitsTheScreen);
    }
}

class ImportProgressPanelTest : public test::AppStateFixture {};

// While a bundle is read the window shows how far it has come and a button that cancels it; once
// the sites are being added there is nothing to cancel; when the import ends the panel goes.
TEST_F(ImportProgressPanelTest, ShowsTheImportUnderWayAndCancelsIt)
{
    QList<Site> sites;
    for (int i = 0; i < 50; ++i)
        sites.append(test::serverSite(QStringLiteral("node-%1").arg(i)));
    const QString bundle = dataDir() + QStringLiteral("/bundle.json");
    test::writeFile(
        bundle.toStdString(),
        SiteExchange::encode(SiteExchange::makeBundle({}, sites, QDateTime::currentDateTimeUtc(), {}))
            .toStdString());
    importChoice = bundle;
    makeState();
    QWidget window;
    ImportProgressPanel panel(*state, &window);
    EXPECT_EQ(panel.dialog(), nullptr) << "nothing under way";

    // As soon as the panel shows the import (before any of the file is read), its cancel is clicked.
    std::optional<QString> shownText;
    bool plain = false;
    std::optional<bool> cancellable;
    const auto watching = QObject::connect(state.get(), &AppState::importProgressChanged, [&] {
        if (!state->importProgress() || shownText || !panel.dialog())
            return;
        shownText = panel.dialog()->labelText();
        auto* label = panel.dialog()->findChild<QLabel*>();
        plain = label && label->textFormat() == Qt::PlainText;
        auto* cancel = panel.dialog()->findChild<QPushButton*>(QStringLiteral("cancelImport"));
        cancellable = cancel && cancel->isEnabled();
        if (cancel)
            QTest::mouseClick(cancel, Qt::LeftButton);
    });
    importBundle();
    QObject::disconnect(watching);
    EXPECT_EQ(shownText, QStringLiteral("목록 파일을 세는 중…"));
    EXPECT_TRUE(plain);
    EXPECT_EQ(cancellable, true);
    EXPECT_EQ(banner(), QStringLiteral("목록 파일 들여오기를 취소했다"));
    EXPECT_TRUE(store->sites().isEmpty());
    EXPECT_EQ(panel.dialog(), nullptr) << "gone with the import";

    std::optional<bool> cancellableWhileAdding;
    QObject::connect(state.get(), &AppState::importProgressChanged, [&] {
        if (state->importProgress() && state->importProgress()->step == ImportProgress::Step::adding &&
            panel.dialog())
            cancellableWhileAdding =
                panel.dialog()->findChild<QPushButton*>(QStringLiteral("cancelImport"))->isEnabled();
    });
    importBundle();
    EXPECT_EQ(store->sites().size(), 50);
    ASSERT_TRUE(cancellableWhileAdding.has_value());
    EXPECT_FALSE(*cancellableWhileAdding);
    EXPECT_EQ(panel.dialog(), nullptr);
}
