#pragma once
// Public-key lines made by ssh-keygen, for the key-installation tests.

#include "Common/TestSupport.h"

#include <QString>

#include <string>

namespace tavik::test {

inline constexpr const char* ed25519KeyLine =
    "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIGQwJjpPpU9vPIHf4RViPEJyHcXj3otOFBe7++u7Es88 me@laptop";
inline constexpr const char* rsaKeyLine =
    "ssh-rsa "
    "AAAAB3NzaC1yc2EAAAADAQABAAAAgQDNlmPfhITtMk1pjsfdJoakOVqm3hbMpMW5anIZ5u7P2i5sr74acTQ3CWkvBXA3lq2ktwbpR/"
    "UYTwOK6NZZxpKlBv6YXitSlbU2R6Q6xbN69HqDuHxBl0rwZWiI89m73IcHw6IxWA/izeyPt68PR198dvxIGeVwhlichPeq9nMraQ==";
// Its comment holds a single quote, which the remote command must keep literally.
inline constexpr const char* ecdsaKeyLine =
    "ecdsa-sha2-nistp256 "
    "AAAAE2VjZHNhLXNoYTItbmlzdHAyNTYAAAAIbmlzdHAyNTYAAABBBGojefMFRnq5jGA3MNsF6VocnqoshknVCH9nRj"
    "eOrFN02uWGA0dhrVK/1atGdOmD2bZ+qwsXrKNl9j1XPxf5Igo= o'brien@host";

// A key pair as ssh-keygen leaves it in `folder`: `name` holding the private half (its content is
// not read) and `name`.pub the public line.
inline void writeKeyPair(const std::string& folder, const std::string& name)
{
    writeFile(folder + "/" + name, "private half\n", 0600);
    writeFile(folder + "/" + name + ".pub", std::string(ed25519KeyLine) + "\n");
}

// The sentences of the line a key installation ends with: what it did, then what comes of it.
namespace keyInstallLine {
inline const QString added = QStringLiteral("공개키를 등록했습니다.");
inline const QString there = QStringLiteral("공개키가 이미 등록되어 있습니다.");
inline const QString works = QStringLiteral(" 다음부터는 키로 붙습니다.");
inline const QString refused =
    QStringLiteral(" 다만 서버가 이 키로 로그인을 받지 않습니다 — 서버 설정의 "
                   "AuthorizedKeysFile과 이 키 줄에 붙은 제한(from= 등)을 확인하십시오.");
inline const QString passwordOnly =
    QStringLiteral(" 다만 이 사이트는 인증 방식이 '패스워드'여서 다음 접속도 패스워드로 로그인합니다 — 키로 "
                   "붙으려면 사이트 설정의 인증 방식을 '자동'이나 '키 파일'로 바꾸십시오.");
inline const QString notTried =
    QStringLiteral(" 다만 이 사이트의 로그인은 이 키를 쓰지 않습니다 — 쓰려면 사이트 "
                   "설정에서 이 키의 개인 키를 키 파일로 지정하십시오.");
// Not a line of its own: the failure when the server ran another command instead.
inline const QString forced =
    QStringLiteral("서버가 공개키 등록 명령 대신 다른 명령을 실행했습니다 — 이 연결이 "
                   "로그인한 키에 강제 명령(command=)이 걸려 있을 수 있습니다.");
} // namespace keyInstallLine

} // namespace tavik::test
