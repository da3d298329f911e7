/*
 * Works out whether a site's sign-in would offer a given key, and words the answer for the user.
 * The kind found from the configuration and the files on disk selects the sentence before an
 * installation and after it, where the result of a trial sign-in refines it. Nothing is kept
 * between calls, so the answer holds only for the files present when asked.
 */
#include "Tavik/Sessions/InstalledKeyUse.h"

#include "Tavik/Transport/SignInKeyFiles.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace tavik {

namespace {

QString text(const char* sentence)
{
    return QCoreApplication::translate("Tavik", sentence);
}

} // namespace

InstalledKeyUse::Kind InstalledKeyUse::of(const EmbeddedTransportConfig& config, const QString& publicKeyPath,
                                          const QString& home)
{
    if (config.auth == AuthMethod::password)
        return Kind::passwordOnly;
    // The same file however it is named (a link, "~", "..").
    const QString key = QFileInfo(privateKeyOf(publicKeyPath)).canonicalFilePath();
    // A missing file has an empty canonical path, so without this return a missing private key
    // would equal any missing candidate below and count as used.
    if (key.isEmpty())
        return Kind::notTried;
    for (const QString& file : SignInKeyFiles::of(config, home)) {
        if (QFileInfo(SignInKeyFiles::expanded(file, home)).canonicalFilePath() == key)
            return Kind::used;
    }
    return Kind::notTried;
}

QString InstalledKeyUse::privateKeyOf(const QString& publicKeyPath)
{
    QString privateKey = publicKeyPath;
    // "id.pub" gives "id"; a path without this exact, case-sensitive ending comes back unchanged.
    if (privateKey.endsWith(QLatin1String(".pub")))
        privateKey.chop(4);
    return privateKey;
}

QString InstalledKeyUse::promise(Kind kind)
{
    switch (kind) {
    case Kind::used:
        return text("등록하면 다음부터 패스워드 없이 연결됩니다.");
    case Kind::passwordOnly:
        return text(
            "이 사이트는 인증 방식이 '패스워드'여서 등록해도 다음 접속은 패스워드로 로그인합니다 — 키로 "
            "붙으려면 사이트 설정의 인증 방식을 '자동'이나 '키 파일'로 바꾸십시오.");
    case Kind::notTried:
        return text(
            "이 사이트의 로그인은 이 키를 쓰지 않아 등록해도 패스워드 없이 연결되지 않습니다 — 쓰려면 "
            "사이트 설정에서 이 키의 개인 키를 키 파일로 지정하십시오.");
    }
    return {};
}

QString InstalledKeyUse::installedLine(Kind kind, bool wasThere, KeySignIn signIn)
{
    const QString done = wasThere ? text("공개키가 이미 등록되어 있습니다.") : text("공개키를 등록했습니다.");
    QString outcome;
    switch (kind) {
    case Kind::used:
        // Any other result leaves the outcome empty, so the line neither promises key sign-in nor
        // reports a refusal.
        if (signIn == KeySignIn::accepted)
            outcome = text("다음부터는 키로 붙습니다.");
        else if (signIn == KeySignIn::refused)
            outcome = text("다만 서버가 이 키로 로그인을 받지 않습니다 — 서버 설정의 AuthorizedKeysFile과 "
                           "이 키 줄에 붙은 제한(from= 등)을 확인하십시오.");
        break;
    case Kind::passwordOnly:
        outcome =
            text("다만 이 사이트는 인증 방식이 '패스워드'여서 다음 접속도 패스워드로 로그인합니다 — 키로 "
                 "붙으려면 사이트 설정의 인증 방식을 '자동'이나 '키 파일'로 바꾸십시오.");
        break;
    case Kind::notTried:
        outcome =
            text("다만 이 사이트의 로그인은 이 키를 쓰지 않습니다 — 쓰려면 사이트 설정에서 이 키의 개인 "
                 "키를 키 파일로 지정하십시오.");
        break;
    }
    // The separating space is added only when a second sentence follows.
    return outcome.isEmpty() ? done : done + QLatin1Char(' ') + outcome;
}

} // namespace tavik
