/*
 * Checks the sheets that put a connection's questions to the user: the host key question and the
 * interactive prompt. Some cases build a sheet directly on a request, with callbacks that do
 * nothing, and read only its labels and buttons. The others ask through the application state,
 * which returns a future, then drive the sheet that comes up with keys or clicks and compare the
 * future with the pending question. Those cases share one state, so each question has to be
 * answered before the next is asked.
 */
#include "UI/FileViewsFixture.h"

#include "Tavik/UI/Sheets/HostKeyQuestionSheet.h"
#include "Tavik/UI/Sheets/InteractivePromptSheet.h"
#include "Tavik/UI/Widgets/InputSourceGuard.h"

#include <QClipboard>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

namespace tavik::test {
namespace {

class QuestionSheets : public FileViewsFixture {
protected:
    // Host, key type and fingerprints are fixed so that the cases can compare against literal
    // texts. The old key's type and fingerprint are set together or not at all.
    static HostKeyQuestion question(HostKeyQuestion::Kind kind, int port, bool withOld)
    {
        HostKeyQuestion q;
        q.host = "db.example";
        q.port = port;
        q.kind = kind;
        q.keyType = "ssh-ed25519";
        q.fingerprint = "SHA256:new";
        if (withOld) {
            q.oldKeyType = QString("ecdsa-sha2-nistp256");
            q.oldFingerprint = QString("SHA256:old");
        }
        return q;
    }

    // An answered sheet gets deleted, so cases that touch it after the answer hold the result in a
    // QPointer.
    HostKeyQuestionSheet* hostKeySheet() { return shown<HostKeyQuestionSheet>(); }
    InteractivePromptSheet* promptSheet() { return shown<InteractivePromptSheet>(); }
};

TEST_F(QuestionSheets, HostKeySheetShowsTheQuestion)
{
    struct Case {
        const char* name;
        HostKeyQuestion q;
        QString title;
        QString server;
        QString keyLabel;
        // Whether the old key is expected on the sheet. It decides three checks at once: the
        // remembered key's label and the warning are there, and the explanation is not.
        bool remembered;
        QString trust;
        // False for a changed key, with or without the old one, so that a bare Return cannot
        // replace a remembered key.
        bool trustIsDefault;
        QString site = {}; // the asking site's name, when the catalogue knows it
    };
    // Port 22 is left out of the server line and another is appended: 22 gives "db.example", 2222
    // gives "db.example:2222". A site name goes in front, after which comes a middle dot. The
    // fourth row separates two conditions: title and trust button follow the kind, while the
    // warning needs an old key to show.
    const QList<Case> cases{
        {"unknown", question(HostKeyQuestion::Kind::unknown, 22, false), "처음 보는 서버입니다", "db.example",
         "서버 키", false, "기억하고 계속", true},
        {"unknown other port", question(HostKeyQuestion::Kind::unknown, 2222, false), "처음 보는 서버입니다",
         "db.example:2222", "서버 키", false, "기억하고 계속", true},
        {"changed", question(HostKeyQuestion::Kind::changed, 22, true), "호스트 키가 바뀌었다", "db.example",
         "지금 오는", true, "옛 키를 지우고 새 키를 기억하기", false},
        {"changed without the old key", question(HostKeyQuestion::Kind::changed, 22, false),
         "호스트 키가 바뀌었다", "db.example", "지금 오는", false, "옛 키를 지우고 새 키를 기억하기", false},
        {"asked for a site", question(HostKeyQuestion::Kind::unknown, 2222, false), "처음 보는 서버입니다",
         "web 2 (스테이징) · db.example:2222", "서버 키", false, "기억하고 계속", true, "web 2 (스테이징)"},
    };
    for (const auto& c : cases) {
        auto request = std::make_shared<HostKeyQuestionRequest>(c.q, c.site);
        HostKeyQuestionSheet sheet(
            request, [] {}, [] {});
        EXPECT_TRUE(label(sheet, c.title)) << c.name;
        EXPECT_EQ(sheet.findChild<QLabel*>("server")->text(), c.server) << c.name;
        EXPECT_TRUE(label(sheet, c.keyLabel)) << c.name;
        EXPECT_EQ(label(sheet, "기억해 둔") != nullptr, c.remembered) << c.name;
        EXPECT_EQ(sheet.findChild<QLabel*>("warning") != nullptr, c.remembered) << c.name;
        EXPECT_EQ(sheet.findChild<QLabel*>("explanation") != nullptr, !c.remembered) << c.name;
        EXPECT_EQ(sheet.trustButton()->text(), c.trust) << c.name;
        EXPECT_EQ(sheet.trustButton()->isDefault(), c.trustIsDefault) << c.name;
        // Each row carries an ssh-ed25519 key, so the command names the ed25519 host key file
        // throughout.
        EXPECT_EQ(sheet.findChild<QLabel*>("verifyCommand")->text(),
                  "ssh-keygen -lf /etc/ssh/ssh_host_ed25519_key.pub");
        // The icon is looked up by object name and follows the kind, so a changed key without its
        // old one still shows the triangle.
        EXPECT_TRUE(sheet.findChild<QLabel*>(c.q.kind == HostKeyQuestion::Kind::changed
                                                 ? "exclamationmark.triangle.fill"
                                                 : "questionmark.key.filled"))
            << c.name;
    }
}

TEST_F(QuestionSheets, HostKeySheetAnswersOnce)
{
    struct Case {
        HostKeyQuestion::Kind kind;
        Qt::Key key;
        std::optional<bool> answer; // none: the key does nothing
    };
    // Return trusts an unknown key because its trust button is the default. For a changed key
    // Return must leave the question open, while Escape refuses either kind.
    const QList<Case> cases{
        {HostKeyQuestion::Kind::unknown, Qt::Key_Return, true},
        {HostKeyQuestion::Kind::unknown, Qt::Key_Escape, false},
        {HostKeyQuestion::Kind::changed, Qt::Key_Return, std::nullopt},
        {HostKeyQuestion::Kind::changed, Qt::Key_Escape, false},
    };
    for (const auto& c : cases) {
        QFuture<bool> answer = state->askHostKey(question(c.kind, 22, true));
        QPointer<HostKeyQuestionSheet> sheet = hostKeySheet();
        ASSERT_TRUE(sheet);
        QTest::keyClick(dialog(), c.key);
        // Gives an answer time to arrive, so that an unfinished future means the key was ignored
        // and not merely that events were still waiting.
        settle(std::chrono::milliseconds(5));
        EXPECT_EQ(answer.isFinished(), c.answer.has_value());
        if (c.answer) {
            EXPECT_EQ(answer.result(), *c.answer);
            EXPECT_FALSE(state->pendingHostKeyQuestion());
        } else {
            // Return left this question open. The explicit click shows that trusting still works,
            // and clears the question before the next round.
            sheet->trustButton()->click();
            ASSERT_TRUE(awaitResult(answer));
        }
        // A second answer finds no question and changes nothing.
        if (sheet)
            sheet->cancelButton()->click();
        EXPECT_FALSE(state->pendingHostKeyQuestion());
    }

    // The copy button puts the command, and only it, on the clipboard.
    QGuiApplication::clipboard()->setText("something else");
    auto request =
        std::make_shared<HostKeyQuestionRequest>(question(HostKeyQuestion::Kind::unknown, 22, false));
    HostKeyQuestionSheet sheet(
        request, [] {}, [] {});
    EXPECT_EQ(sheet.copyButton()->toolTip(), "명령을 복사한다");
    sheet.copyButton()->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "ssh-keygen -lf /etc/ssh/ssh_host_ed25519_key.pub");
    // Copying the command is no answer: the user is still to compare the fingerprints.
    EXPECT_FALSE(request->isAnswered());

    // Dismissing by other means refuses.
    QFuture<bool> dismissed = state->askHostKey(question(HostKeyQuestion::Kind::unknown, 22, false));
    ASSERT_TRUE(hostKeySheet());
    // Closes the dialog without a key or a button, so the refusal has to come from the closing
    // itself.
    dialog()->close();
    EXPECT_FALSE(awaitResult(dismissed));
}

TEST_F(QuestionSheets, PassphrasePromptHasOneMaskedFocusedField)
{
    InteractivePrompt prompt;
    // The source picks the title and hides the name line; the server prompt in the next case sets
    // no source and does show its name.
    prompt.source = InteractivePrompt::Source::local;
    prompt.host = "db.example";
    prompt.user = "ops";
    prompt.name = "키 패스워드";
    prompt.instruction = "~/.ssh/id_ed25519";
    // The last value marks the field as secret, which gives it password echo and the input method
    // guard.
    prompt.fields = {{QUuid::createUuid(), "패스워드", true}};
    QFuture<std::optional<QStringList>> answer = state->askInteractive(prompt);
    QPointer<InteractivePromptSheet> sheet = promptSheet();
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(label(*sheet, "이 키를 열려면 패스워드가 필요합니다"));
    EXPECT_FALSE(label(*sheet, "키 패스워드")) << "a local prompt shows no name line";
    EXPECT_EQ(sheet->findChild<QLabel*>("instruction")->text(), "~/.ssh/id_ed25519");
    EXPECT_EQ(sheet->findChild<QLabel*>("subtitle")->text(), "ops@db.example");
    ASSERT_EQ(sheet->fields().size(), 1);
    QLineEdit* field = sheet->fields().first();
    EXPECT_EQ(field->echoMode(), QLineEdit::Password);
    EXPECT_EQ(sheet->focusWidget(), field);
    // The secret field keeps input methods out while it has the focus.
    QFocusEvent focusIn(QEvent::FocusIn);
    // Sent by hand, so the field handles a focus-in even if the test's window is not the active
    // one.
    QApplication::sendEvent(field, &focusIn);
    EXPECT_EQ(InputSourceGuard::engagedField(), field);
    EXPECT_FALSE(field->testAttribute(Qt::WA_InputMethodEnabled));

    QTest::keyClicks(field, "s3cret");
    QTest::keyClick(field, Qt::Key_Return);
    const auto answers = awaitResult(answer);
    ASSERT_TRUE(answers);
    EXPECT_EQ(*answers, QStringList{"s3cret"});
    EXPECT_TRUE(field->text().isEmpty()) << "the secret does not stay in the sheet";
    EXPECT_FALSE(state->pendingInteractive());
    // Deferred deletions are not carried out by merely processing events here, so they are flushed
    // before the pointer is checked. Destroying the sheet must also release the input guard.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(sheet.isNull()) << "the presenter closed the sheet";
    EXPECT_FALSE(InputSourceGuard::isEngaged());
}

TEST_F(QuestionSheets, ServerPromptSubmitsEveryAnswerInOrder)
{
    InteractivePrompt prompt;
    prompt.host = "db.example";
    prompt.user = "ops";
    prompt.name = "Two-step";
    prompt.instruction = "";
    // Labels lose surrounding spaces but not line breaks: "  User name: " is shown as "User
    // name:", and "Code\n" stays as it is.
    prompt.fields = {{QUuid::createUuid(), "  User name: ", false}, {QUuid::createUuid(), "Code\n", true}};
    QFuture<std::optional<QStringList>> answer = state->askInteractive(prompt);
    QPointer<InteractivePromptSheet> sheet = promptSheet();
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(label(*sheet, "서버에서 요청이 왔습니다"));
    EXPECT_TRUE(label(*sheet, "Two-step"));
    EXPECT_FALSE(sheet->findChild<QLabel*>("instruction"));
    EXPECT_TRUE(label(*sheet, "User name:")) << "spaces trimmed";
    EXPECT_TRUE(label(*sheet, "Code\n")) << "a line break stays";
    EXPECT_EQ(sheet->fields().at(0)->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(sheet->fields().at(1)->echoMode(), QLineEdit::Password);

    QTest::keyClicks(sheet->fields().at(0), "ops");
    // Return in the first field submits the whole form, not just that field. The untouched second
    // field still takes its place, giving "ops" and an empty string.
    QTest::keyClick(sheet->fields().at(0), Qt::Key_Return);
    EXPECT_EQ(awaitResult(answer), (QStringList{"ops", ""}));
    if (sheet)
        sheet->submitButton()->click(); // answered already: nothing happens
    EXPECT_FALSE(state->pendingInteractive());

    // No fields: the answer is an empty list; cancelling answers none.
    prompt.fields.clear();
    QFuture<std::optional<QStringList>> empty = state->askInteractive(prompt);
    auto* bare = promptSheet();
    ASSERT_TRUE(bare);
    EXPECT_TRUE(bare->fields().isEmpty());
    bare->submitButton()->click();
    // An optional holding an empty list, which differs from no value: submitting a prompt without
    // fields is an answer, while Escape below yields none.
    EXPECT_EQ(awaitResult(empty), QStringList{});

    QFuture<std::optional<QStringList>> cancelled = state->askInteractive(prompt);
    ASSERT_TRUE(promptSheet());
    QTest::keyClick(dialog(), Qt::Key_Escape);
    EXPECT_FALSE(awaitResult(cancelled).has_value());
}

} // namespace
} // namespace tavik::test
