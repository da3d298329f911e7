#include "Tavik/Features/Terminal/PasteGuard.h"

#include "Tavik/Core/SpaceTrimming.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QTextBoundaryFinder>

#include <vector>

namespace tavik {

namespace {

constexpr qsizetype excerptLimit = 160;

struct DangerousPattern {
    QRegularExpression pattern;
    QString title;
};

const std::vector<DangerousPattern>& dangerous()
{
    static const std::vector<DangerousPattern> table = [] {
        const std::pair<const char*, const char*> rows[] = {
            {R"(\brm\s+(-[a-zA-Z]*[rR][a-zA-Z]*f|-[a-zA-Z]*f[a-zA-Z]*[rR]))", "되돌릴 수 없는 재귀 삭제"},
            {R"(\brm\s+-{1,2}recursive)", "되돌릴 수 없는 재귀 삭제"},
            {R"((?i)\bdrop\s+(database|table|schema)\b)", "데이터베이스를 지운다"},
            {R"((?i)\btruncate\s+(table\s+)?\w)", "테이블을 비운다"},
            {R"(\bmkfs(\.\w+)?\b)", "파일 시스템을 새로 만든다"},
            {R"(\bdd\b[^\n]*\bof=/dev/)", "블록 장치에 직접 쓴다"},
            {R"(>\s*/dev/(sd|nvme|disk))", "블록 장치에 직접 쓴다"},
            {R"(\bchmod\s+(-[a-zA-Z]*R[a-zA-Z]*\s+)?777\s+/)", "권한을 통째로 연다"},
            {R"(\bchown\s+-[a-zA-Z]*R[a-zA-Z]*\s+[^\s]+\s+/\s*$)", "소유자를 통째로 바꾼다"},
            {R"(\b(shutdown|reboot|halt|poweroff)\b)", "서버를 멈춘다"},
            {R"(\bkillall\s+-9)", "프로세스를 강제 종료한다"},
            {R"(:\(\)\s*\{.*\|.*&.*\}\s*;\s*:)", "포크 폭탄"},
            {R"(\b(curl|wget)\b[^\n|]*\|\s*(sudo\s+)?(ba)?sh\b)", "내려받은 것을 그대로 실행한다"},
            {R"((?i)\bgit\s+push\s+(-f|--force)\b)", "원격 이력을 덮어쓴다"},
        };
        std::vector<DangerousPattern> built;
        for (const auto& [pattern, title] : rows) {
            // Unicode classes for \w, \s and \b, as in the ICU syntax the patterns are written in.
            built.push_back({QRegularExpression(QString::fromUtf8(pattern),
                                                QRegularExpression::UseUnicodePropertiesOption),
                             QCoreApplication::translate("Tavik", title)});
        }
        return built;
    }();
    return table;
}

// Cuts text to its first 160 user-perceived characters and marks the cut.
QString shortened(const QString& text)
{
    if (text.size() <= excerptLimit) {
        return text;
    }
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype position = 0;
    for (qsizetype k = 0; k < excerptLimit; ++k) {
        position = finder.toNextBoundary();
        if (position < 0 || position >= text.size()) {
            return text;
        }
    }
    return text.left(position) + QChar(0x2026);
}

// Every CR LF and every lone CR becomes LF, so that all line handling below splits where the
// terminal would.
QString withLineFeeds(const QString& text)
{
    QString out = text;
    out.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    out.replace(u'\r', u'\n');
    return out;
}

} // namespace

PasteGuard::Verdict PasteGuard::inspect(const QString& pasted, RiskLevel risk)
{
    if (risk == RiskLevel::development) {
        return Verdict::pass();
    }
    const QString text = withLineFeeds(pasted);
    QVector<Reason> reasons;
    for (const DangerousPattern& row : dangerous()) {
        const QRegularExpressionMatch match = row.pattern.match(text);
        if (match.hasMatch()) {
            reasons.append({row.title, excerpt(text, match.capturedStart(), match.capturedEnd())});
        }
    }
    if (risk == RiskLevel::production) {
        const qint64 lines = executableLineCount(text);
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
    const QString text = withLineFeeds(pasted);
    qint64 count = 0;
    for (const QString& piece : text.split(u'\n', Qt::KeepEmptyParts)) {
        if (!trimmedSpacesAndTabs(piece).isEmpty()) {
            ++count;
        }
    }
    if (count == 0) {
        return 0;
    }
    return text.endsWith(u'\n') ? count : count - 1;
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
    return shortened(trimmedSpacesAndTabs(text.mid(start, end - start)));
}

QString PasteGuard::firstLine(const QString& pasted)
{
    for (const QString& piece : withLineFeeds(pasted).split(u'\n', Qt::SkipEmptyParts)) {
        return shortened(piece);
    }
    return {};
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
