#include "Tavik/Features/Terminal/PasteGuard.h"

#include "Tavik/Core/SpaceTrimming.h"
#include "Tavik/Features/Terminal/CommandScanner.h"
#include "Tavik/Features/Terminal/PasteText.h"

#include <QCoreApplication>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <vector>

namespace tavik {

namespace {

constexpr qsizetype excerptLimit = 160;
constexpr int longestRun = 30;

struct DangerousCommand {
    CommandScanner::Shape shape;
    QString title;
};

const std::vector<DangerousCommand>& dangerous()
{
    using Shape = CommandScanner::Shape;
    static const std::vector<DangerousCommand> table = [] {
        const std::pair<Shape, const char*> rows[] = {
            {Shape::recursiveDeleteFlags, "되돌릴 수 없는 재귀 삭제"},
            {Shape::recursiveDeleteWord, "되돌릴 수 없는 재귀 삭제"},
            // The same deletions with separate or long options (rm -r -f, rm -R --force,
            // rm -v --recursive).
            {Shape::recursiveDeleteOptions, "되돌릴 수 없는 재귀 삭제"},
            {Shape::dropDatabase, "데이터베이스를 지운다"},
            {Shape::truncateTable, "테이블을 비운다"},
            {Shape::makeFilesystem, "파일 시스템을 새로 만든다"},
            {Shape::ddToDevice, "블록 장치에 직접 쓴다"},
            {Shape::redirectToDevice, "블록 장치에 직접 쓴다"},
            {Shape::openPermissions, "권한을 통째로 연다"},
            {Shape::changeOwnerOfRoot, "소유자를 통째로 바꾼다"},
            {Shape::stopServer, "서버를 멈춘다"},
            {Shape::killAll, "프로세스를 강제 종료한다"},
            {Shape::forkBomb, "포크 폭탄"},
            {Shape::downloadIntoShell, "내려받은 것을 그대로 실행한다"},
            {Shape::forcePush, "원격 이력을 덮어쓴다"},
        };
        std::vector<DangerousCommand> built;
        for (const auto& [shape, title] : rows)
            built.push_back({shape, QCoreApplication::translate("Tavik", title)});
        return built;
    }();
    return table;
}

// Where the first code point of `text` from `from` and `longestRun` more end, when they end before
// `to`; -1 otherwise.
qsizetype pastARun(QStringView text, qsizetype from, qsizetype to)
{
    qsizetype at = from;
    for (int points = 0; points <= longestRun; ++points) {
        if (at >= to)
            return -1;
        at += at + 1 < text.size() && text[at].isHighSurrogate() && text[at + 1].isLowSurrogate() ? 2 : 1;
    }
    return at < to ? at : -1;
}

// Cuts text to its first 160 user-perceived characters and marks the cut. The characters are
// found in a window at the start of the text, widened only while it holds fewer of them, so a
// long line costs about as much as its first characters. A character that runs on (a letter
// under thousands of marks) ends the excerpt after its first code point and 30 more, as many
// marks as the stream-safe form lets stand in a row: a label shows it without laying the whole
// run out.
QString shortened(QStringView text)
{
    if (text.size() <= excerptLimit)
        return text.toString();
    for (qsizetype window = 4 * excerptLimit;; window *= 4) {
        const bool whole = window >= text.size();
        const QStringView part = whole ? text : text.left(window);
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, part);
        qsizetype position = 0;
        qsizetype found = 0;
        while (found < excerptLimit) {
            const qsizetype start = position;
            position = finder.toNextBoundary();
            const qsizetype cut = pastARun(part, start, position < 0 ? part.size() : position);
            if (cut >= 0)
                return text.left(cut).toString() + QChar(0x2026);
            if (position < 0 || position >= part.size())
                break;
            ++found;
        }
        // The window may have cut a surrogate pair in two at its last unit: a boundary found
        // there is not to be trusted.
        if (found == excerptLimit && (whole || position < part.size() - 1))
            return text.left(position).toString() + QChar(0x2026);
        if (whole)
            return text.toString();
    }
}

// The text as it reaches the program, with every CR LF, every lone CR and every ^O as LF, so that
// all line handling below splits where the shell would run a line: readline runs the line on ^O
// (operate-and-get-next) as on Return.
QString withLineFeeds(const QString& text)
{
    QString out = PasteText::sendable(text);
    out.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    out.replace(u'\r', u'\n');
    out.replace(QChar(0x0F), u'\n');
    return out;
}

qint64 linesRunAtOnce(QStringView text)
{
    qint64 count = 0;
    bool filled = false;
    for (const QChar c : text) {
        if (c == u'\n') {
            count += filled ? 1 : 0;
            filled = false;
        } else if (!filled && !isSpaceOrTab(c)) {
            filled = true;
        }
    }
    count += filled ? 1 : 0;
    if (count == 0)
        return 0;
    return text.endsWith(u'\n') ? count : count - 1;
}

} // namespace

PasteGuard::Verdict PasteGuard::inspect(const QString& pasted, RiskLevel risk)
{
    if (risk == RiskLevel::development) {
        return Verdict::pass();
    }
    const QString text = withLineFeeds(pasted);
    QVector<Reason> reasons;
    CommandScanner scanner(text);
    for (const DangerousCommand& row : dangerous()) {
        if (const auto match = scanner.find(row.shape))
            reasons.append({row.title, excerpt(text, match->start, match->end)});
    }
    if (risk == RiskLevel::production) {
        const qint64 lines = linesRunAtOnce(text);
        if (lines >= 2) {
            QString title = QCoreApplication::translate("Tavik", "%lld줄이 한 번에 실행된다");
            title.replace(QStringLiteral("%lld"), QString::number(lines));
            reasons.append({title, firstLine(text)});
        }
    }
    reasons = dedupe(reasons);
    return reasons.isEmpty() ? Verdict::pass() : Verdict::confirm(reasons);
}

qint64 PasteGuard::executableLineCount(const QString& pasted)
{
    return linesRunAtOnce(withLineFeeds(pasted));
}

QString PasteGuard::excerpt(const QString& text, qsizetype matchStart, qsizetype matchEnd)
{
    const qsizetype start = matchStart > 0 ? text.lastIndexOf(u'\n', matchStart - 1) + 1 : 0;
    // The line that holds the match's last character other than a line feed: a match that swallowed
    // line feeds at its end (the trailing \s* of some patterns) does not pull the following lines in.
    qsizetype last = std::max(matchStart, matchEnd - 1);
    while (last > matchStart && text[last] == u'\n') {
        --last;
    }
    const qsizetype lineFeed = text.indexOf(u'\n', last);
    const qsizetype end = lineFeed < 0 ? text.size() : lineFeed;
    return shortened(trimmedSpacesAndTabs(QStringView(text).mid(start, end - start)));
}

QString PasteGuard::firstLine(const QString& pasted)
{
    const QString text = withLineFeeds(pasted);
    qsizetype start = 0;
    while (start < text.size() && text[start] == u'\n')
        ++start;
    if (start == text.size())
        return {};
    const qsizetype lineFeed = text.indexOf(u'\n', start);
    const qsizetype end = lineFeed < 0 ? text.size() : lineFeed;
    return shortened(QStringView(text).mid(start, end - start));
}

QVector<PasteGuard::Reason> PasteGuard::dedupe(const QVector<Reason>& reasons)
{
    QVector<Reason> kept;
    for (const Reason& reason : reasons) {
        const bool seen = std::any_of(kept.begin(), kept.end(),
                                      [&](const Reason& other) { return other.title == reason.title; });
        if (!seen) {
            kept.append(reason);
        }
    }
    return kept;
}

} // namespace tavik
