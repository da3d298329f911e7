#include "Tavik/Sessions/PublicKeyInstallCommand.h"

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavik {

namespace {

QString localized(const char* text)
{
    return QCoreApplication::translate("Tavik", text);
}

bool isLineBreak(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029;
}

bool isBlank(QChar c)
{
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

QString trimmed(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && (isBlank(text[begin]) || isLineBreak(text[begin])))
        ++begin;
    while (end > begin && (isBlank(text[end - 1]) || isLineBreak(text[end - 1])))
        --end;
    return text.mid(begin, end - begin);
}

QString notAKeySentence()
{
    return localized("공개키 파일이 아닙니다 — ssh-ed25519 AAAA… 처럼 공개키 한 줄만 등록할 수 있습니다.");
}

} // namespace

PublicKeyInstallCommand::Loaded PublicKeyInstallCommand::load(const QString& path)
{
    // Opened without waiting (a FIFO or a device would block the caller) and read only when it
    // is a regular file of a public key's size.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return {
            {},
            localized("공개키 파일을 읽지 못했습니다: %1").arg(QString::fromLocal8Bit(std::strerror(errno)))};
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return {{}, localized("공개키 파일을 읽지 못했습니다: %1").arg(file.errorString())};
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        return {{}, notAKeySentence(), true};
    if (info.st_size > maximumFileSize)
        return {{}, notAKeySentence(), true};
    const QByteArray bytes = file.read(maximumFileSize + 1);
    if (file.error() != QFileDevice::NoError)
        return {{}, localized("공개키 파일을 읽지 못했습니다: %1").arg(file.errorString())};
    if (bytes.size() > maximumFileSize)
        return {{}, notAKeySentence(), true};
    const QString text = QString::fromUtf8(bytes);
    // Only valid UTF-8 survives the round trip unchanged.
    if (text.toUtf8() != bytes)
        return {{}, localized("공개키 파일을 읽지 못했습니다: UTF-8 글자가 아닙니다.")};
    const QString line = trimmed(text);
    if (auto refusal = check(line))
        return {{}, refusal, true};
    return {line, std::nullopt, false};
}

std::optional<QString> PublicKeyInstallCommand::check(const QString& keyLine)
{
    if (keyLine.contains(QLatin1String("PRIVATE KEY")))
        return localized("개인키는 등록할 수 없습니다 — 확장자가 .pub인 공개키 파일을 고르십시오.");
    for (QChar c : keyLine) {
        if (isLineBreak(c))
            return localized("공개키 파일에는 키가 한 줄만 있어야 합니다.");
    }
    for (QChar c : keyLine) {
        // Control characters have no place in a key line and would reach the server's file as is.
        if ((c.unicode() < 0x20 && c != u'\t') || c.unicode() == 0x7F)
            return notAKeySentence();
    }
    static const QRegularExpression separators(QStringLiteral("[\\t\\p{Zs}]+"));
    const QStringList fields = keyLine.split(separators, Qt::SkipEmptyParts);
    if (fields.size() < 2)
        return notAKeySentence();

    static const QRegularExpression typePattern(QStringLiteral("\\A[A-Za-z0-9][A-Za-z0-9@._+-]*\\z"));
    static const QRegularExpression base64Pattern(QStringLiteral("\\A[A-Za-z0-9+/]+={0,2}\\z"));
    const QString& type = fields[0];
    const QString& blob = fields[1];
    if (!typePattern.match(type).hasMatch() || !base64Pattern.match(blob).hasMatch() || blob.size() % 4 != 0)
        return notAKeySentence();

    const auto decoded = QByteArray::fromBase64Encoding(
        blob.toLatin1(), QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    // Strict: only the canonical encoding of the decoded bytes is accepted (no stray padding bits).
    if (!decoded || decoded.decoded.toBase64() != blob.toLatin1())
        return notAKeySentence();
    const QByteArray& wire = decoded.decoded;
    if (wire.size() < 4)
        return notAKeySentence();
    const quint32 length = (quint32(quint8(wire[0])) << 24) | (quint32(quint8(wire[1])) << 16) |
                           (quint32(quint8(wire[2])) << 8) | quint32(quint8(wire[3]));
    if (length > quint32(wire.size() - 4) || wire.mid(4, length) != type.toLatin1())
        return notAKeySentence();
    return std::nullopt;
}

QString PublicKeyInstallCommand::quoted(const QString& keyLine)
{
    QString inner = keyLine;
    inner.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    return QLatin1Char('\'') + inner + QLatin1Char('\'');
}

QString PublicKeyInstallCommand::word(const QString& text)
{
    QString out = QStringLiteral("'");
    for (QChar c : text) {
        if (c == QLatin1Char('\''))
            out += QLatin1String("'\\''");
        else if (c == QLatin1Char('\\'))
            out += QLatin1String("'\\\\'");
        else
            out += c;
    }
    return out + QLatin1Char('\'');
}

std::optional<PublicKeyInstallCommand::Outcome> PublicKeyInstallCommand::outcome(const QString& output)
{
    QString text = output;
    while (text.endsWith(QLatin1Char('\n')) || text.endsWith(QLatin1Char('\r')))
        text.chop(1);
    const QString last = text.section(QLatin1Char('\n'), -1);
    if (last == QLatin1String(addedMark))
        return Outcome::added;
    if (last == QLatin1String(presentMark))
        return Outcome::present;
    return std::nullopt;
}

// Whether the file authorises the key whose type and key data are t and b, read as sshd reads a
// line: blanks and "#" comments skipped, a carriage return before the line end ignored, the key at the
// start of the line or after its options (up to the first blank outside double quotes, where \" does
// not end a quote).
constexpr const char* authorizedScript =
    "function k(s) { split(s, w, /[ \\t]+/); return w[1] == t && w[2] == b }"
    " { sub(/\\r$/, \"\"); l = $0; sub(/^[ \\t]+/, \"\", l);"
    " if (l == \"\" || substr(l, 1, 1) == \"#\") next;"
    " if (k(l)) { f = 1; exit }"
    " q = 0;"
    " for (i = 1; i <= length(l); i++) { c = substr(l, i, 1);"
    " if (!q && (c == \" \" || c == \"\\t\")) break;"
    " if (c == \"\\\\\" && substr(l, i + 1, 1) == \"\\\"\") i++; else if (c == \"\\\"\") q = !q }"
    " l = substr(l, i); sub(/^[ \\t]+/, \"\", l);"
    " if (k(l)) { f = 1; exit } }"
    " END { exit !f }";

QString PublicKeyInstallCommand::command(const QString& keyLine)
{
    static const QRegularExpression blanks(QStringLiteral("[\\t\\p{Zs}]+"));
    const QStringList fields = keyLine.split(blanks, Qt::SkipEmptyParts);
    const QString type = fields.value(0);
    const QString data = fields.value(1);
    const QString key = quoted(keyLine);
    const QString file = QStringLiteral("~/.ssh/authorized_keys");
    // "$(tail -c 1 …)" is empty exactly when the file ends in a line feed (the substitution drops
    // it), so a last line without one is ended before the key is appended. The key is in once appended,
    // whether or not the file can also be made private.
    const QString posix =
        QStringLiteral("umask 077; test -d ~/.ssh || mkdir ~/.ssh; if awk -v t=") + quoted(type) +
        QStringLiteral(" -v b=") + quoted(data) + QLatin1Char(' ') + quoted(QLatin1String(authorizedScript)) +
        QLatin1Char(' ') + file + QStringLiteral(" 2>/dev/null; then printf '%s\\n' ") +
        quoted(QLatin1String(presentMark)) + QStringLiteral("; else { if [ -s ") + file +
        QStringLiteral(" ] && [ -n \"$(tail -c 1 ") + file + QStringLiteral(")\" ]; then printf '\\n' >> ") +
        file + QStringLiteral("; fi; printf '%s\\n' ") + key + QStringLiteral(" >> ") + file +
        QStringLiteral("; } && { chmod 600 ") + file + QStringLiteral(" 2>/dev/null; printf '%s\\n' ") +
        quoted(QLatin1String(addedMark)) + QStringLiteral("; }; fi");
    return QStringLiteral("exec sh -c ") + word(posix);
}

} // namespace tavik
