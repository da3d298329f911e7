#include "Tavik/Embedded/LocalNameClaims.h"

#include "Common/TestSupport.h"
#include "Tavik/Transport/LocalPathBytes.h"
#include "Tavik/Transport/RemoteTextCodec.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace tt = tavik::test;
using tavik::RemoteTextCodec;
using tavik::RemoteTextEncoding;

namespace {

// Downloads of one session in order, each writing (when allowed) the local form of its remote name
// in one folder, sometimes after the user removed what was there.
TEST(LocalNameClaims, AFileIsNeverReplacedByOneFromAnotherRemoteNameOfItsLocalName)
{
    const RemoteTextCodec cp949(RemoteTextEncoding::cp949);
    const RemoteTextCodec utf8;
    const std::string plain = "\x97\xC0.txt";      // CP949 text
    const std::string strays = "\xEC\x80\x80.txt"; // no CP949 text; raw, the UTF-8 of the name above
    const std::string odd = "odd\xFF.txt";         // no CP949 text, and its raw form is no UTF-8 either
    struct Step {
        const char* what;
        const RemoteTextCodec* codec;
        std::string remoteName;
        bool removeFirst;
        bool allowed;
    };
    const std::vector<std::vector<Step>> sessions{
        {
            {"the text name comes first", &cp949, plain, false, true},
            {"stray bytes that spell it are refused", &cp949, strays, false, false},
            {"the text name again", &cp949, plain, false, true},
        },
        {
            {"stray bytes come first", &cp949, strays, false, true},
            {"the text name they spell is refused", &cp949, plain, false, false},
            {"the stray bytes again", &cp949, strays, false, true},
            {"once the file is gone the text name may come", &cp949, plain, true, true},
            {"and then the stray bytes may not", &cp949, strays, false, false},
        },
        {
            {"a file of stray bytes that are no UTF-8", &cp949, odd, false, true},
            {"replaces its own file, as any download does", &cp949, odd, false, true},
        },
        {
            {"on a UTF-8 site names keep their bytes", &utf8, "bad\xFF.txt", false, true},
            {"so nothing there is another name's", &utf8, "bad\xFF.txt", false, true},
        },
    };
    for (const auto& steps : sessions) {
        tt::TempDir folder;
        tavik::LocalNameClaims claims;
        for (const Step& step : steps) {
            SCOPED_TRACE(step.what);
            const std::string local = folder.file(
                tavik::localNameBytes(QByteArray::fromStdString(step.remoteName), *step.codec).toStdString());
            if (step.removeFirst)
                ::unlink(local.c_str());
            EXPECT_EQ(claims.claim(local, step.remoteName, *step.codec), step.allowed);
            if (step.allowed)
                tt::writeFile(local, step.remoteName);
        }
    }
}

// A file found where a download writes may have been left by an earlier session, from either of
// two twin names. Whether the remote folder holds the other name is asked only where that decides;
// each case is one session, its steps in order, each writing its file when allowed.
TEST(LocalNameClaims, AFileAnotherSessionLeftIsKeptWhileItsRemoteFolderHoldsATwin)
{
    using Twins = tavik::LocalNameClaims::Twins;
    const RemoteTextCodec cp949(RemoteTextEncoding::cp949);
    const RemoteTextCodec utf8;
    const std::string plain = "\x97\xC0.txt";      // CP949 text
    const std::string strays = "\xEC\x80\x80.txt"; // no CP949 text; raw, the UTF-8 of the name above
    struct Step {
        std::string remoteName;
        Twins twins; // what the remote folder's listing said, when it was asked
        bool hangs;  // whether the folder needs asking
        bool allowed;
    };
    struct Case {
        const char* what;
        const RemoteTextCodec* codec;
        bool leftBefore;       // a file is there before the session begins
        std::string localName; // where the steps write: their names' local form when empty
        std::vector<Step> steps;
    };
    const std::vector<Case> cases{
        {"the folder holds a twin: neither name replaces the file",
         &cp949,
         true,
         {},
         {{plain, Twins::some, true, false}, {strays, Twins::some, true, false}}},
        {"so does it when stray bytes ask first",
         &cp949,
         true,
         {},
         {{strays, Twins::some, true, false}, {plain, Twins::some, true, false}}},
        {"the folder holds no twin: the name replaces its own file",
         &cp949,
         true,
         {},
         {{plain, Twins::none, true, true}}},
        {"and so do stray bytes that spell a name of text",
         &cp949,
         true,
         {},
         {{strays, Twins::none, true, true}, {strays, Twins::unknown, false, true}}},
        {"a file this session wrote is known without asking",
         &cp949,
         false,
         {},
         {{plain, Twins::unknown, false, true},
          {plain, Twins::unknown, false, true},
          {strays, Twins::unknown, false, false}}},
        {"so is one a walk wrote beside its twin",
         &cp949,
         false,
         {},
         {{plain, Twins::some, false, true},
          {plain, Twins::some, false, true},
          {strays, Twins::some, false, false}}},
        {"an ASCII name has no twin", &cp949, true, {}, {{"plain.txt", Twins::unknown, false, true}}},
        {"nor has any name on a UTF-8 site", &utf8, true, {}, {{strays, Twins::unknown, false, true}}},
        {"nor a local name the user chose", &cp949, true, "copy.txt", {{plain, Twins::unknown, false, true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tt::TempDir folder;
        tavik::LocalNameClaims claims;
        const std::string local = folder.file(
            !c.localName.empty()
                ? c.localName
                : tavik::localNameBytes(QByteArray::fromStdString(c.steps.front().remoteName), *c.codec)
                      .toStdString());
        if (c.leftBefore)
            tt::writeFile(local, "an earlier session's\n");
        for (std::size_t index = 0; index < c.steps.size(); ++index) {
            const Step& step = c.steps[index];
            SCOPED_TRACE(index);
            EXPECT_EQ(claims.hangsOnTwins(local, step.remoteName, *c.codec), step.hangs);
            EXPECT_EQ(claims.claim(local, step.remoteName, *c.codec, step.twins), step.allowed);
            if (step.allowed)
                tt::writeFile(local, step.remoteName);
        }
    }
}

} // namespace
