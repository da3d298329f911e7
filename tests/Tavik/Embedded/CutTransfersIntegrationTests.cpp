// Transfers cut short against OpenSSH's sftp-server on 127.0.0.1: the server's sftp subsystem is a
// shim (peers/cutting_sftp_server.py) that ends, stops or refuses the session at an exact request, so
// each cut falls where the case says whatever the machine's pace. What counts is the server's bytes.
#include "Common/TestSupport.h"
#include "EmbeddedTestSupport.h"
#include "SmallDisk.h"
#include "Support/AwaitFuture.h"
#include "Support/TransportPrinters.h"
#include "Tavik/Embedded/EmbeddedSSHTransport.h"
#include "Tavik/Transport/Transfers/FileTransferTransport.h"
#include "Tavik/Transport/Transfers/TransferQueue.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace tavik;
namespace tt = tavik::test;
namespace fs = std::filesystem;

namespace {

std::string pattern(std::size_t size, char seed)
{
    std::string content(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        content[i] = static_cast<char>(seed + i % 31);
    return content;
}

struct CutTransfers : ::testing::Test {
    tt::TempDir dir;
    const std::string starts = dir.file("sftp-starts");
    const std::string plan = dir.file("plan");
    tt::SshdServer server{[] {
        tt::SshdOptions options{{"ed25519"}, {"ed25519"}, {}, ""};
        // A raised SHLVL keeps bash from reading the user's start-up files for the subsystem.
        options.extraConfig = {"Match all", "LogLevel INFO", "SetEnv SHLVL=5"};
        return options;
    }()};
    const std::string shim = [this] {
        const std::string script = dir.file("cutting-sftp-server");
        tt::writeFile(script,
                      "#!/bin/sh\necho $$ >> '" + starts + "'\nexec /usr/bin/python3 '" +
                          std::string(TAVIK_SOURCE_DIR) +
                          "/tests/Tavik/Embedded/peers/cutting_sftp_server.py' '" + plan + "'\n",
                      0755);
        return script;
    }();
    tt::SshdVariant cutting{server, "Subsystem sftp " + shim};
    std::shared_ptr<EmbeddedSSHTransport> transport = tt::uncheckedTransport(
        server.host(), cutting.port(), server.user(), server.clientKeyPath("ed25519"), dir.file("home"));
    const std::string local = dir.file("local");
    const std::string remote = dir.file("remote");

    CutTransfers()
    {
        fs::create_directories(local);
        fs::create_directories(remote);
    }
    ~CutTransfers() override { tt::awaitVoid(transport->disconnect()); }

    // The next session is cut as `line` says ("KIND COUNT HOW", see the shim).
    void planCut(const std::string& line)
    {
        fs::remove(plan + ".cut");
        tt::writeFile(plan, line + "\n");
    }
    bool cutMade() const { return fs::exists(plan + ".cut"); }

    bool sessionsEnded() const
    {
        std::istringstream lines(fs::exists(starts) ? tt::readFile(starts) : std::string());
        for (pid_t pid = 0; lines >> pid;)
            if (::kill(pid, 0) == 0 || errno != ESRCH)
                return false;
        return true;
    }

    // The temporary files an upload left in a remote folder.
    static std::vector<std::string> leftovers(const std::string& folder)
    {
        std::vector<std::string> names;
        for (const auto& name : tt::namesIn(folder))
            if (name.find(".tavik-part-") != std::string::npos)
                names.push_back(name);
        return names;
    }

    // Sends local/NAME to remote/NAME through the transport, as one transfer after what it sent before.
    CommandResult sendOne(const std::string& name)
    {
        return tt::awaitResult(
            transport->transfer({TransferDirection::upload, QString::fromStdString(local + "/" + name),
                                 QString::fromStdString(remote + "/" + name), false},
                                nullptr));
    }

    struct Outcome {
        std::vector<TransferState> states;
        std::vector<QString> changed; // what the queue told to show again
        QList<TransferItemPtr> items;
        QStringList leftByClose; // what a close named as left on the server
        qsizetype unsent = -1;   // what a close told as not sent
    };
    // Runs the uploads through one queue as the window does. With `closeAtCut` the queue is closed
    // at the cut, as a session's close closes it; either way the server's side has ended and written
    // all it was given before the outcome is read.
    Outcome upload(const std::vector<std::pair<std::string, std::string>>& moves, bool folder,
                   bool closeAtCut)
    {
        auto queue = std::make_shared<TransferQueue>();
        queue->embedded = transport;
        Outcome outcome;
        queue->onPathChanged = [&outcome](const QString& path) { outcome.changed.push_back(path); };
        QList<TransferItemPtr> items;
        for (const auto& [from, to] : moves)
            items.append(TransferItem::make(TransferDirection::upload, QString::fromStdString(from),
                                            QString::fromStdString(to), folder));
        queue->enqueue(items);
        if (closeAtCut) {
            EXPECT_TRUE(tt::processEventsUntil([&] { return cutMade(); }));
            QObject context;
            queue->close().then(&context, [&outcome](qsizetype told) { outcome.unsent = told; });
            EXPECT_TRUE(tt::processEventsUntil([&] { return outcome.unsent >= 0; }));
            outcome.leftByClose = queue->leftByClose();
        } else {
            EXPECT_TRUE(tt::processEventsUntil([&] { return !queue->isRunning(); }));
        }
        EXPECT_TRUE(tt::processEventsUntil([&] { return sessionsEnded(); }));
        for (const auto& item : items)
            outcome.states.push_back(item->state());
        outcome.items = items;
        return outcome;
    }
};

// An upload over an earlier version, cut before its first byte or inside it, by the server's end or by
// the session's close, or refused by the server on the way: the earlier version stays whole.
TEST_F(CutTransfers, AnOverwriteCutShortLeavesTheEarlierFileWhole)
{
    const std::string earlier = pattern(300'000, 'a');
    const std::string newer = pattern(400'000, 'A');
    tt::writeFile(local + "/data.bin", newer, 0640);
    const std::string target = remote + "/data.bin";
    struct Case {
        const char* name;
        const char* cut;
        bool closeAtCut;
        bool leftOnServer; // the session ended before the temporary file could be removed
    };
    const Case cases[] = {
        {"the server ends before the first byte", "write 0 end", false, true},
        {"the server ends inside the file", "write 128000 end", false, true},
        {"the session closes before the first byte", "write 0 hold", true, true},
        {"the session closes inside the file", "write 128000 hold", true, true},
        {"the server refuses a WRITE inside the file", "write 128000 refuse", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tt::writeFile(target, earlier, 0600);
        for (const auto& name : leftovers(remote))
            fs::remove(remote + "/" + name);
        planCut(c.cut);
        Outcome outcome = upload({{local + "/data.bin", target}}, false, c.closeAtCut);
        ASSERT_TRUE(cutMade());
        if (c.closeAtCut) {
            // The transfer the close ended still reports what it left, after the close's own word.
            const TransferItemPtr& item = outcome.items.front();
            EXPECT_TRUE(tt::processEventsUntil([&] {
                return item->state().message().contains("남았을 수 있습니다");
            })) << item->state().message().toStdString();
            outcome.states = {item->state()};
        }

        EXPECT_TRUE(tt::readFile(target) == earlier)
            << "the server's file holds " << fs::file_size(target) << " bytes";
        ASSERT_EQ(outcome.states.size(), 1u);
        const TransferState& state = outcome.states[0];
        EXPECT_EQ(state.kind(), TransferState::Kind::failed);
        const std::string sentence = state.message().toStdString();
        const std::vector<std::string> left = leftovers(remote);
        EXPECT_EQ(left.size(), c.leftOnServer ? 1u : 0u);
        if (c.closeAtCut) {
            // Closed, and told what the cut may have left behind once the transfer has ended: the
            // file the server no longer answered to remove, by its path, with no word of a failure.
            ASSERT_EQ(left.size(), 1u);
            EXPECT_EQ(sentence, TransferQueue::tr("세션을 닫아 멈췄다").toStdString() +
                                    " · 임시 파일이 서버에 남았을 수 있습니다: " + remote + "/" + left[0]);
        } else if (c.leftOnServer) {
            // The file left is named, and the pane is told to show it.
            ASSERT_EQ(left.size(), 1u);
            EXPECT_NE(sentence.find("다 올리지 못한 임시 파일이 서버에 남았습니다: " + left[0]),
                      std::string::npos)
                << sentence;
            EXPECT_EQ(outcome.changed, std::vector<QString>{QString::fromStdString(remote)});
        } else {
            EXPECT_EQ(sentence.find("남았습니다"), std::string::npos) << sentence;
            EXPECT_TRUE(outcome.changed.empty());
        }
    }

    // Uncut, the new version takes the earlier one's place, keeping its mode.
    for (const auto& name : leftovers(remote))
        fs::remove(remote + "/" + name);
    fs::remove(plan);
    const Outcome whole = upload({{local + "/data.bin", target}}, false, false);
    EXPECT_EQ(whole.states, std::vector<TransferState>{TransferState::done()});
    EXPECT_TRUE(tt::readFile(target) == newer);
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::mask, fs::perms(0600));
    EXPECT_TRUE(leftovers(remote).empty());
}

// Two files queued over earlier versions, cut where the second begins: the first is in place whole,
// and the second is the earlier version or (tried again on a new session) the new one, never a part.
TEST_F(CutTransfers, ACutBetweenFilesLeavesEachWholeOrAsItWas)
{
    const struct {
        const char* name;
        const char* cut;
        bool closeAtCut;
    } cases[] = {
        // Its last request may be on its way as the next file's first leaves: the server answers
        // what it was sent before it ends.
        {"the server ends", "open 1 close", false},
        {"the session closes", "open 1 hold", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::pair<std::string, std::string>> moves;
        for (const char* name : {"first", "second"}) {
            tt::writeFile(local + "/" + name, pattern(50'000, 'A'));
            tt::writeFile(remote + "/" + name, pattern(20'000, 'a'));
            moves.emplace_back(local + "/" + name, remote + "/" + name);
        }
        planCut(c.cut);
        const Outcome outcome = upload(moves, false, c.closeAtCut);
        ASSERT_TRUE(cutMade());
        ASSERT_EQ(outcome.states.size(), 2u);
        EXPECT_EQ(outcome.states[0], TransferState::done()) << outcome.states[0].message().toStdString();
        EXPECT_TRUE(tt::readFile(remote + "/first") == pattern(50'000, 'A'));
        const std::string second = tt::readFile(remote + "/second");
        if (outcome.states[1] == TransferState::done())
            EXPECT_TRUE(second == pattern(50'000, 'A'));
        else
            EXPECT_TRUE(second == pattern(20'000, 'a')) << second.size() << " bytes";
        EXPECT_TRUE(leftovers(remote).empty());
    }
}

// Small files queued one after another, or sent as one folder, the session closed while one of them is
// on its way and the server no longer answers (the close's wait for answers runs out): every temporary
// file left on the server is named by its path in what the close shows, in a row or in its note, and
// what the close told as not sent is what did not arrive.
TEST_F(CutTransfers, ACloseBetweenSmallFilesNamesEveryTemporaryFileItLeaves)
{
    constexpr int files = 6;
    const struct {
        const char* name;
        const char* cut;
        bool folder = false;
        bool renameUnanswered = false;
        bool inPlace = false; // each target a link, written where it leads
    } cases[] = {
        {"the second file's OPEN goes unanswered", "open 1 mute"},
        {"the second file's WRITE goes unanswered", "write 2000 mute"},
        {"the second file's CLOSE goes unanswered", "close 1 mute"},
        {"the second file's rename goes unanswered", "rename 1 mute", false, true},
        {"a folder's third OPEN goes unanswered", "open 2 mute", true},
        {"a folder's third WRITE goes unanswered", "write 4000 mute", true},
        // Written in place, the file first opened under a temporary name is closed and removed: the
        // server holds still from that CLOSE on.
        {"written in place, held at the first file's temporary CLOSE", "close 0 hold", false, false, true},
        {"written in place, held at the second file's temporary CLOSE", "close 2 hold", false, false, true},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ++round;
        const std::string from = local + "/round-" + std::to_string(round);
        const std::string to = remote + "/round-" + std::to_string(round);
        fs::create_directories(from);
        if (!c.folder)
            fs::create_directories(to);
        std::vector<std::pair<std::string, std::string>> moves;
        for (int i = 0; i < files; ++i) {
            const std::string name = "f" + std::to_string(i);
            tt::writeFile(from + "/" + name, pattern(2'000, char('A' + i)));
            if (!c.folder)
                moves.emplace_back(from + "/" + name, to + "/" + name);
            if (c.inPlace) {
                tt::writeFile(to + "/real-" + name, "earlier");
                fs::create_symlink("real-" + name, to + "/" + name);
            }
        }
        if (c.folder)
            moves.emplace_back(from, to);
        planCut(c.cut);
        const Outcome outcome = upload(moves, c.folder, true);
        ASSERT_TRUE(cutMade());
        // What the close shows: its note, and each row, which takes its transfer's word once that answers.
        const auto shown = [&] {
            QStringList told = outcome.leftByClose;
            for (const auto& item : outcome.items)
                told.append(item->state().message());
            return told.join(u'\n');
        };
        const auto unnamed = [&] {
            std::vector<std::string> left;
            for (const auto& name : leftovers(to))
                if (!shown().contains(QString::fromStdString(to + "/" + name)))
                    left.push_back(name);
            return left;
        };
        EXPECT_TRUE(tt::processEventsUntil([&] { return unnamed().empty(); }))
            << testing::PrintToString(unnamed())
            << " left on the server, and the close shows: " << shown().toStdString();
        int arrived = 0;
        for (int i = 0; i < files; ++i) {
            const std::string target = to + "/f" + std::to_string(i);
            arrived += fs::exists(target) && tt::readFile(target) == pattern(2'000, char('A' + i));
        }
        if (c.folder) {
            EXPECT_LT(arrived, files);
            EXPECT_EQ(outcome.unsent, 1);
            continue;
        }
        if (!c.inPlace) {
            EXPECT_GE(arrived, 1);
        }
        // A rename whose answer never came may have been carried out: told unsent, it may have arrived.
        EXPECT_GE(arrived + outcome.unsent, files)
            << arrived << " arrived, " << outcome.unsent << " told unsent";
        EXPECT_LE(arrived + outcome.unsent, files + (c.renameUnanswered ? 1 : 0))
            << arrived << " arrived, " << outcome.unsent << " told unsent";
    }
}

// The transport closes while a file's rename over its target is on its way: the close waits for the
// answer (within its bound), so the transfer reports the file that did arrive as arrived, and what the
// close leaves unsent is exact.
TEST_F(CutTransfers, ACloseWhileTheRenameIsOnItsWayTellsWhetherTheFileArrived)
{
    tt::writeFile(local + "/data.bin", pattern(60'000, 'A'));
    tt::writeFile(remote + "/data.bin", pattern(20'000, 'a'));
    planCut("rename 0 late");
    const FileTransferRequest request{TransferDirection::upload, QString::fromStdString(local + "/data.bin"),
                                      QString::fromStdString(remote + "/data.bin"), false};
    const QFuture<CommandResult> sending = transport->transfer(request, nullptr);
    ASSERT_TRUE(tt::processEventsUntil([&] { return cutMade(); }));
    const QFuture<void> closing = transport->close();

    EXPECT_EQ(tt::awaitResult(sending), (CommandResult{0, "", ""}));
    EXPECT_TRUE(tt::readFile(remote + "/data.bin") == pattern(60'000, 'A'));
    EXPECT_TRUE(leftovers(remote).empty());
    tt::awaitVoid(closing);
    EXPECT_TRUE(tt::processEventsUntil([&] { return sessionsEnded(); }));
}

// A folder uploaded over an earlier copy of itself, cut while several of its files are on their way:
// every file is its earlier version or its new one whole; what was left is named.
TEST_F(CutTransfers, AFolderCutMidwayLeavesNoFileInPart)
{
    constexpr int files = 24;
    auto name = [](int i) { return std::string("f").append(std::to_string(100 + i)); };
    fs::create_directories(local + "/site");
    for (int i = 0; i < files; ++i)
        tt::writeFile(local + "/site/" + name(i), pattern(40'000, char('A' + i % 20)));
    const struct {
        const char* name;
        const char* cut;
        bool closeAtCut;
    } cases[] = {
        {"the server ends", "write 300000 end", false},
        {"the session closes", "write 300000 hold", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(remote + "/site");
        fs::create_directories(remote + "/site");
        for (int i = 0; i < files; ++i)
            tt::writeFile(remote + "/site/" + name(i), pattern(30'000, char('a' + i % 20)));
        planCut(c.cut);
        const Outcome outcome = upload({{local + "/site", remote + "/site"}}, true, c.closeAtCut);
        ASSERT_TRUE(cutMade());
        int arrived = 0;
        for (int i = 0; i < files; ++i) {
            const std::string bytes = tt::readFile(remote + "/site/" + name(i));
            const bool newer = bytes == pattern(40'000, char('A' + i % 20));
            arrived += newer ? 1 : 0;
            EXPECT_TRUE(newer || bytes == pattern(30'000, char('a' + i % 20)))
                << name(i) << " holds " << bytes.size() << " bytes";
        }
        EXPECT_LT(arrived, files);
        ASSERT_EQ(outcome.states.size(), 1u);
        const std::vector<std::string> left = leftovers(remote + "/site");
        if (!c.closeAtCut && !left.empty()) {
            const std::string sentence = outcome.states[0].message().toStdString();
            EXPECT_NE(sentence.find("다 올리지 못한 임시 파일이 서버에 남았습니다: "), std::string::npos)
                << sentence;
            if (left.size() > 1) {
                EXPECT_NE(sentence.find("외 " + std::to_string(left.size() - 1) + "개"), std::string::npos)
                    << sentence;
            }
            EXPECT_EQ(outcome.changed, std::vector<QString>{QString::fromStdString(remote)});
        }
    }
}

// A file that goes away after its folder was read, before its turn, is passed over: the rest arrives,
// and the transfer ends in part naming it.
TEST_F(CutTransfers, AFileGoneSinceTheFolderWasReadIsPassedOver)
{
    constexpr int files = 30;
    auto name = [](int i) { return std::string("f").append(std::to_string(100 + i)); };
    const std::string gone = name(files - 1);
    struct Case {
        const char* name;
        TransferDirection direction;
        const char* sentence;
    };
    const Case cases[] = {
        {"a download", TransferDirection::download,
         "파일을 받지 못했습니다: f129 — 그런 파일이나 폴더가 없습니다 · 읽은 파일 29개는 받았습니다"},
        {"an upload", TransferDirection::upload,
         "파일을 올리지 못했습니다: f129 — 그런 파일이나 폴더가 없습니다 · 읽은 파일 29개는 올렸습니다"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool up = c.direction == TransferDirection::upload;
        const std::string from = (up ? local : remote) + "/tree";
        const std::string to = (up ? remote : local) + "/tree";
        fs::remove_all(from);
        fs::remove_all(to);
        fs::create_directories(from);
        for (int i = 0; i < files; ++i)
            tt::writeFile(from + "/" + name(i), pattern(8'000, char('A' + i % 20)));
        // Removed at the first file's progress, from the transport's own thread: the last file's turn
        // has not come then, whether it is fetched in order or eight at a time.
        std::atomic<bool> removed = false;
        auto progress = [&](double) {
            if (!removed.exchange(true))
                fs::remove(from + "/" + gone);
        };
        const FileTransferRequest request{c.direction, QString::fromStdString(up ? from : to),
                                          QString::fromStdString(up ? to : from), true};
        const CommandResult result = tt::awaitResult(transport->transfer(request, progress));
        EXPECT_EQ(result,
                  (CommandResult{FileTransferTransport::partlyDone, "", QString::fromUtf8(c.sentence)}));
        for (int i = 0; i + 1 < files; ++i)
            EXPECT_TRUE(tt::readFile(to + "/" + name(i)) == pattern(8'000, char('A' + i % 20))) << name(i);
        EXPECT_FALSE(fs::exists(to + "/" + gone));
        EXPECT_TRUE(leftovers(to).empty());
        transport->endTransfers();
    }
}

// A file written in place (nobody may write it but root) on a session kept from an earlier transfer,
// which the server ends once some of the new bytes past the earlier end were written: the transfer is
// tried again on a new session, and that try takes the file's size from before the first, not its
// size now. Refused before the earlier bytes, it gives that length back and the file is as it was;
// ended there too, the file is told as its earlier content with new bytes after it; let through, the
// new file arrives.
TEST_F(CutTransfers, ATryAfterALostSessionKeepsTheFilesSizeFromBeforeTheFirst)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a file nobody may write is written in place by root alone";
    const std::string earlier = pattern(20'000, 'a');
    const std::string newer = pattern(400'000, 'A');
    tt::writeFile(local + "/warm", "warm");
    tt::writeFile(local + "/locked.conf", newer);
    const std::string target = remote + "/locked.conf";
    struct Case {
        const char* name;
        const char* secondCut; // what the second session does; empty: nothing
        std::string told;      // in the sentence; empty: the upload arrived
    };
    const Case cases[] = {
        {"the second try is refused", "write 0 refuse", "refused by the test"},
        {"the second try's session ends too", "write 0 close",
         "서버의 파일은 이전 내용 그대로이지만 그 뒤에 새 내용 일부가 붙었습니다: locked.conf"},
        {"the second try goes through", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tt::writeFile(target, earlier, 0444);
        ::chmod(target.c_str(), 0444);
        // The first session passes the warm file and two WRITEs past the earlier end, then ends.
        planCut("write " + std::to_string(4 + 64'000) + " close\n" + c.secondCut);
        ASSERT_EQ(sendOne("warm"), (CommandResult{0, "", ""}));
        const CommandResult result = sendOne("locked.conf");
        ASSERT_TRUE(cutMade());
        const std::string now = tt::readFile(target);
        if (c.told.empty()) {
            EXPECT_EQ(result, (CommandResult{0, "", ""}));
            EXPECT_TRUE(now == newer) << now.size() << " bytes";
        } else {
            EXPECT_NE(result.exitStatus, 0);
            EXPECT_NE(result.stderr.toStdString().find(c.told), std::string::npos)
                << result.stderr.toStdString();
            EXPECT_EQ(result.stderr.toStdString().find("완성되지 않았습니다"), std::string::npos)
                << result.stderr.toStdString();
            EXPECT_TRUE(now.starts_with(earlier)) << "the earlier content, whole";
            if (std::string(c.secondCut).ends_with("refuse")) {
                EXPECT_EQ(now.size(), earlier.size()) << "the length from before the first try";
            } else {
                EXPECT_GT(now.size(), earlier.size()) << "the first try's new bytes after it";
            }
        }
        EXPECT_TRUE(leftovers(remote).empty());
        transport->endTransfers();
        EXPECT_TRUE(tt::processEventsUntil([&] { return sessionsEnded(); }));
    }
}

// The same over a file that is replaced: the first try's file under its temporary name, which its
// session ended too soon to remove, is removed by the try after it, so an upload that arrived leaves
// nothing else behind.
TEST_F(CutTransfers, ATryAfterALostSessionRemovesWhatTheFirstLeftUnderATemporaryName)
{
    tt::writeFile(local + "/warm", "warm");
    tt::writeFile(local + "/site.conf", pattern(400'000, 'A'));
    tt::writeFile(remote + "/site.conf", pattern(20'000, 'a'));
    planCut("write " + std::to_string(4 + 64'000) + " close");
    ASSERT_EQ(sendOne("warm"), (CommandResult{0, "", ""}));
    EXPECT_EQ(sendOne("site.conf"), (CommandResult{0, "", ""}));
    ASSERT_TRUE(cutMade());
    EXPECT_TRUE(tt::readFile(remote + "/site.conf") == pattern(400'000, 'A'));
    EXPECT_EQ(leftovers(remote), std::vector<std::string>{});
    transport->endTransfers();
}

// A download that does not finish gives back the room it held: refused for want of room, ended by the
// server part-way, let go of by its queue (a cancel) or by the session's close part-way, it leaves the
// disk with the room it had less what the target now holds beyond its earlier content, and no block
// past the target's end. A new file (written under a temporary name), a file written straight into
// (its folder takes no new name), and another account's file (0666 with set-group-id, a time to the
// nanosecond), whose bytes, modification time, mode and owner stay exactly as they were, on a small
// tmpfs and a small ext4 disk. Disks, unchangeable folders and other accounts' files need root.
TEST_F(CutTransfers, ADownloadThatDoesNotFinishGivesBackTheRoomItHeld)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "disks of a case's own, unchangeable folders and other accounts' files need root";
    constexpr std::uint64_t MiB = 1 << 20;
    constexpr uid_t owner = 65533;         // another account's, of no one here
    constexpr mode_t anothersMode = 02676; // set-group-id with the group's execute bit: a write clears it
    constexpr struct timespec modified {
        1'600'000'000, 123'456'789
    };
    enum class Target { fresh, straight, anothers };
    enum class Ending { refused, refusedBeside, serverEnds, cancelled, closed };
    struct Case {
        const char* name;
        Target target;
        Ending ending;
    };
    const Case cases[] = {
        {"straight, refused for want of room", Target::straight, Ending::refused},
        {"straight, the server ends part-way", Target::straight, Ending::serverEnds},
        {"straight, cancelled part-way", Target::straight, Ending::cancelled},
        {"straight, the session closes part-way", Target::straight, Ending::closed},
        {"new, the server ends part-way", Target::fresh, Ending::serverEnds},
        {"new, cancelled part-way", Target::fresh, Ending::cancelled},
        {"new, the session closes part-way", Target::fresh, Ending::closed},
        {"another's, refused for want of room", Target::anothers, Ending::refused},
        {"another's, refused for want of room beside it", Target::anothers, Ending::refusedBeside},
        {"another's, the server ends part-way", Target::anothers, Ending::serverEnds},
        {"another's, cancelled part-way", Target::anothers, Ending::cancelled},
        {"another's, the session closes part-way", Target::anothers, Ending::closed},
    };
    for (const tt::DiskKind kind : {tt::DiskKind::tmpfs, tt::DiskKind::ext4}) {
        tt::SmallDisk disk(dir.file(std::string("disk-") + tt::diskName(kind)), 24 * MiB, kind);
        ASSERT_TRUE(disk.missing().empty()) << disk.missing();
        if (!disk.mounted())
            GTEST_SKIP() << disk.why();
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(tt::diskName(kind)) + ": " + c.name);
            const bool straight = c.target == Target::straight;
            const bool refused = c.ending == Ending::refused || c.ending == Ending::refusedBeside;
            const std::string folder = disk.file("folder");
            fs::create_directories(folder);
            const std::string target = folder + "/data.bin";
            if (c.target != Target::fresh)
                tt::writeFile(target, pattern(2 * MiB, 'e'), 0666);
            if (c.target == Target::anothers) {
                ASSERT_EQ(::chown(target.c_str(), owner, owner), 0);
                ASSERT_EQ(::chmod(target.c_str(), anothersMode), 0);
                const struct timespec times[2] = {modified, modified};
                ASSERT_EQ(::utimensat(AT_FDCWD, target.c_str(), times, 0), 0);
            }
            struct stat before {};
            ::lstat(target.c_str(), &before);
            if (c.target == Target::anothers) {
                ASSERT_EQ(before.st_mode & 07777, anothersMode);
                ASSERT_EQ(before.st_mtim.tv_nsec, modified.tv_nsec);
                ASSERT_EQ(before.st_uid, owner);
            }
            const std::uint64_t freeBefore = disk.freeBytes();
            const std::uint64_t heldBefore = tt::bytesHeld(target);
            const std::string earlier = c.target != Target::fresh ? tt::readFile(target) : std::string();
            // Refused: more than the disk holds, or room for the download beside the file but not for
            // the file's new content as well; else three quarters of its room, cut after 3 MiB.
            const std::uint64_t size =
                c.ending == Ending::refused ? freeBefore + 4 * MiB : (freeBefore / 4 * 3 + MiB) / 4096 * 4096;
            tt::writeFile(remote + "/data.bin", pattern(static_cast<std::size_t>(size), 'N'));
            if (straight) {
                ASSERT_TRUE(tt::setUnchangeable(folder, true));
            }
            if (c.ending == Ending::serverEnds)
                planCut("read " + std::to_string(3 * MiB) + " end");
            else if (!refused)
                planCut("read " + std::to_string(3 * MiB) + " hold");
            else
                fs::remove(plan);

            auto session = tt::uncheckedTransport(server.host(), cutting.port(), server.user(),
                                                  server.clientKeyPath("ed25519"), dir.file("home"));
            std::atomic<double> done = 0;
            const FileTransferRequest request{TransferDirection::download, QString::fromStdString(target),
                                              QString::fromStdString(remote + "/data.bin"), false};
            const QFuture<CommandResult> receiving =
                session->transfer(request, [&done](double fraction) { done = fraction; });
            QFuture<void> closing;
            if (c.ending == Ending::cancelled || c.ending == Ending::closed) {
                // Let go of once the cut is made and something before it has arrived.
                ASSERT_TRUE(tt::processEventsUntil([&] { return cutMade() && done > 0; }));
                if (c.ending == Ending::cancelled)
                    session->endTransfers();
                else
                    closing = session->close();
            }
            const CommandResult result = tt::awaitResult(receiving);
            EXPECT_NE(result.exitStatus, 0);
            if (refused) {
                EXPECT_NE(result.stderr.toStdString().find("저장 공간이 부족합니다"), std::string::npos)
                    << result.stderr.toStdString();
            }
            if (c.ending == Ending::closed)
                tt::awaitVoid(closing);
            else
                tt::awaitVoid(session->disconnect());
            EXPECT_TRUE(tt::processEventsUntil([&] { return sessionsEnded(); }));
            if (straight)
                tt::setUnchangeable(folder, false);

            const std::string now = fs::exists(target) ? tt::readFile(target) : std::string();
            const std::string newer = pattern(static_cast<std::size_t>(size), 'N');
            if (straight && !now.empty() && now != earlier) {
                // Written from its start: what arrived, then whatever of the earlier content lies past it.
                const std::size_t arrived =
                    std::mismatch(now.begin(), now.end(), newer.begin(), newer.end()).first - now.begin();
                EXPECT_TRUE(now.substr(arrived) == earlier.substr(std::min(arrived, earlier.size())))
                    << arrived << " bytes arrived of " << now.size();
            } else {
                EXPECT_TRUE(now == earlier) << now.size() << " bytes";
            }
            if (c.target == Target::anothers)
                tt::expectAsItWas(target, before);
            tt::expectRoomGivenBack(disk, target, freeBefore, heldBefore, now.size());
            EXPECT_EQ(tt::namesIn(folder), c.target != Target::fresh || !now.empty()
                                               ? std::vector<std::string>{"data.bin"}
                                               : std::vector<std::string>{})
                << "nothing left under a temporary name";
            fs::remove_all(folder);
            fs::remove(remote + "/data.bin");
        }
    }
}

// A link on the server stays a link: the file it leads to takes the upload, as it always did.
TEST_F(CutTransfers, AnUploadOverALinkWritesWhereTheLinkLeads)
{
    tt::writeFile(remote + "/real.conf", "earlier");
    fs::create_symlink("real.conf", remote + "/site.conf");
    tt::writeFile(local + "/site.conf", "newer");
    const Outcome outcome = upload({{local + "/site.conf", remote + "/site.conf"}}, false, false);
    EXPECT_EQ(outcome.states, std::vector<TransferState>{TransferState::done()});
    EXPECT_TRUE(fs::is_symlink(remote + "/site.conf"));
    EXPECT_EQ(tt::readFile(remote + "/real.conf"), "newer");
    EXPECT_TRUE(leftovers(remote).empty());
}

// An upload written in place (over a link) whose cut falls on its file's CLOSE, every WRITE and the
// length already answered: the server's file is the new content whole, and the transfer says so — it
// arrived, or the file is told as new — never that it was left not complete.
TEST_F(CutTransfers, AnInPlaceUploadCutOnItsCloseIsToldAsTheNewFileItIs)
{
    const struct {
        const char* name;
        const char* cut; // the temporary file's CLOSE is the first, the target's the second
        bool closeAtCut;
        std::size_t newSize;
    } cases[] = {
        {"the server ends, longer than before", "close 1 close", false, 300'000},
        {"the server ends, shorter than before", "close 1 close", false, 50'000},
        {"the session closes, longer than before", "close 1 hold", true, 300'000},
        {"the session closes, shorter than before", "close 1 hold", true, 50'000},
        {"the server stops answering, longer than before", "close 1 mute", true, 300'000},
        {"the server stops answering, shorter than before", "close 1 mute", true, 50'000},
        {"the server refuses the CLOSE, shorter than before", "close 1 refuse", false, 50'000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string earlier = pattern(100'000, 'a');
        const std::string newer = pattern(c.newSize, 'A');
        fs::remove(remote + "/site.conf");
        tt::writeFile(remote + "/real.conf", earlier);
        fs::create_symlink("real.conf", remote + "/site.conf");
        tt::writeFile(local + "/site.conf", newer);
        planCut(c.cut);
        Outcome outcome = upload({{local + "/site.conf", remote + "/site.conf"}}, false, c.closeAtCut);
        ASSERT_TRUE(cutMade());
        const TransferItemPtr& item = outcome.items.front();
        // A closed queue's row takes the transfer's own word once it has answered.
        if (c.closeAtCut) {
            EXPECT_TRUE(tt::processEventsUntil([&] {
                return item->state().kind() == TransferState::Kind::done ||
                       item->state().message().contains(u'·');
            })) << item->state().message().toStdString();
        }
        const std::string now = tt::readFile(remote + "/real.conf");
        EXPECT_TRUE(now == newer) << now.size() << " bytes";
        const TransferState state = item->state();
        const std::string sentence = state.message().toStdString();
        EXPECT_EQ(sentence.find("완성되지"), std::string::npos) << sentence;
        if (state.kind() != TransferState::Kind::done) {
            EXPECT_NE(sentence.find("서버의 파일은 새 내용으로 다 바뀌었습니다: "), std::string::npos)
                << sentence;
        }
        EXPECT_TRUE(leftovers(remote).empty());
        transport->endTransfers();
        EXPECT_TRUE(tt::processEventsUntil([&] { return sessionsEnded(); }));
    }
}

TEST_F(CutTransfers, AnUploadOverAFileNobodyMayWriteIsWrittenInPlace)
{
    // Not replaced by a new file: the server judges the write as it always did (here, for the tests'
    // own account, root writes it; another account is refused), and the file stays the one it was.
    tt::writeFile(remote + "/locked.conf", "earlier", 0444);
    const auto inode = [&] {
        struct stat status {};
        return ::stat((remote + "/locked.conf").c_str(), &status) == 0 ? status.st_ino : ino_t(0);
    };
    const ino_t before = inode();
    tt::writeFile(local + "/locked.conf", "newer");
    const Outcome outcome = upload({{local + "/locked.conf", remote + "/locked.conf"}}, false, false);
    EXPECT_TRUE(leftovers(remote).empty());
    if (::geteuid() != 0) {
        ASSERT_EQ(outcome.states.size(), 1u);
        EXPECT_EQ(outcome.states[0].kind(), TransferState::Kind::failed);
        EXPECT_EQ(tt::readFile(remote + "/locked.conf"), "earlier");
        return;
    }
    EXPECT_EQ(outcome.states, std::vector<TransferState>{TransferState::done()});
    EXPECT_EQ(tt::readFile(remote + "/locked.conf"), "newer");
    EXPECT_EQ(inode(), before) << "the same file, written in place";
}

} // namespace
