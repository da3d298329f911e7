#include "Tavik/Transport/LocalPathBytes.h"

#include <gtest/gtest.h>

using tavik::RemoteTextCodec;
using tavik::RemoteTextEncoding;

namespace {

TEST(LocalPathBytes, RemoteNamesThatAreNoTextKeepTheServersBytes)
{
    const RemoteTextCodec cp949(RemoteTextEncoding::cp949);
    const RemoteTextCodec utf8;
    struct Case {
        const char* what;
        const RemoteTextCodec* codec;
        QByteArray remoteName;
        QByteArray localName;
    };
    const Case cases[] = {
        {"CP949 name becomes UTF-8", &cp949, "\xC7\xD1.txt", "\xED\x95\x9C.txt"},
        {"UTF-8 name on a CP949 site keeps its bytes", &cp949, "\xEA\xB0\x80.txt", "\xEA\xB0\x80.txt"},
        {"its neighbour stays apart", &cp949, "\xEA\xB0\x90.txt", "\xEA\xB0\x90.txt"},
        {"bytes that are no UTF-8", &utf8, "bad-\xFF\xFE.txt", "bad-\xFF\xFE.txt"},
        {"plain UTF-8", &utf8, "\xED\x95\x9C.txt", "\xED\x95\x9C.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = QStringLiteral("/home/me/받은 파일/") + c.codec->decode(c.remoteName);
        EXPECT_EQ(tavik::localPathBytes(path, *c.codec),
                  QByteArray("/home/me/\xEB\xB0\x9B\xEC\x9D\x80 \xED\x8C\x8C\xEC\x9D\xBC/") + c.localName);
    }
}

} // namespace
