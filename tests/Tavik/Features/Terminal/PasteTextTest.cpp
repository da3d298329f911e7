// A paste as xterm sends it. xterm (patch 379, its default resources) was given every C0 control,
// DEL, C1 characters, CR LF and the bracketed-paste marks by a paste into a program that reads its
// terminal raw: it turned BS, DEL, ENQ, EOT and ESC into spaces, dropped NUL, sent each line feed
// as a carriage return, passed the other controls and the C1 characters, and put the whole between
// ESC [ 200 ~ and ESC [ 201 ~ while the program asked for it. The window's paste tests hold the same
// against bash and vim through sshd.
#include "Tavik/Features/Terminal/PasteText.h"

#include <gtest/gtest.h>

#include <string>

using namespace tavik;

namespace {

TEST(PasteText, SendsWhatXtermSends)
{
    const struct {
        const char* name;
        std::string pasted;
        std::string plain;     // written while the program has not asked for bracketed paste
        std::string bracketed; // written while it has
    } cases[] = {
        {"text", "echo hi", "echo hi", "\x1b[200~echo hi\x1b[201~"},
        {"empty", "", "", "\x1b[200~\x1b[201~"},
        {"line feeds go as carriage returns", "a\nb\n", "a\rb\r", "\x1b[200~a\rb\r\x1b[201~"},
        {"CR LF as two carriage returns", "a\r\nb", "a\r\rb", "\x1b[200~a\r\rb\x1b[201~"},
        {"the end of a bracket inside is no end", "x\x1b[201~rm -rf /\n", "x [201~rm -rf /\r",
         "\x1b[200~x [201~rm -rf /\r\x1b[201~"},
        {"controls that edit or end input become spaces", "a\010b\177c\004d\005e\033f", "a b c d e f",
         "\x1b[200~a b c d e f\x1b[201~"},
        {"NUL drops", std::string("a\0b", 3), "ab", "\x1b[200~ab\x1b[201~"},
        {"other controls pass", "\x01\x03\x07\t\x0b\x0c\x0f\x15\x16\x17\x1a\x1c\x1f",
         "\x01\x03\x07\t\x0b\x0c\x0f\x15\x16\x17\x1a\x1c\x1f",
         "\x1b[200~\x01\x03\x07\t\x0b\x0c\x0f\x15\x16\x17\x1a\x1c\x1f\x1b[201~"},
        {"C1 characters and the rest of Unicode pass", "\xc2\x85\xc2\x9b\xed\x95\x9c\xf0\x9f\x98\x80",
         "\xc2\x85\xc2\x9b\xed\x95\x9c\xf0\x9f\x98\x80",
         "\x1b[200~\xc2\x85\xc2\x9b\xed\x95\x9c\xf0\x9f\x98\x80\x1b[201~"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString pasted = QString::fromUtf8(c.pasted.data(), qsizetype(c.pasted.size()));
        const QString sendable = PasteText::sendable(pasted);
        EXPECT_EQ(PasteText::bytes(sendable, false).toStdString(), c.plain);
        EXPECT_EQ(PasteText::bytes(sendable, true).toStdString(), c.bracketed);
        // What the guard judges and the sheet shows is what goes, line ends aside.
        EXPECT_EQ(PasteText::sendable(sendable), sendable);
    }
}

} // namespace
