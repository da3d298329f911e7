/*
 * Checks the text-only path helpers with fixed inputs: splitting a path into parent and last
 * component, joining, dropping a trailing slash, and refusing entry names that could point outside
 * their folder.
 */
#include "Tavik/Transport/PathWords.h"

#include <gtest/gtest.h>

using namespace tavik;

TEST(PathWords, LastComponentAndParent)
{
    struct Case {
        QString path, last, parent;
    };
    // A trailing slash does not count as an empty component, and a doubled slash is dropped whole
    // from the parent. The root is its own parent and name, while a bare name or a lone tilde has
    // an empty parent.
    const Case cases[] = {
        {"/srv/a", "a", "/srv"},  {"/srv", "srv", "/"}, {"/", "/", "/"},
        {"/srv/a/", "a", "/srv"}, {"name", "name", ""}, {"", "", ""},
        {"~/logs", "logs", "~"},  {"~", "~", ""},       {"/var/www//x", "x", "/var/www"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PathWords::lastComponent(c.path), c.last) << c.path.toStdString();
        EXPECT_EQ(PathWords::parent(c.path), c.parent) << c.path.toStdString();
    }
}

TEST(PathWords, JoinInsertsExactlyOneSlash)
{
    EXPECT_EQ(PathWords::join("/srv/www", "a.txt"), "/srv/www/a.txt");
    EXPECT_EQ(PathWords::join("/srv/www/", "a.txt"), "/srv/www/a.txt");
    EXPECT_EQ(PathWords::join("/", "etc"), "/etc");
    EXPECT_EQ(PathWords::join("~", "x"), "~/x");
}

TEST(PathWords, DropsOneTrailingSlash)
{
    EXPECT_EQ(PathWords::droppingTrailingSlash("/var/www/"), "/var/www");
    EXPECT_EQ(PathWords::droppingTrailingSlash("/"), "/");
    // Only one slash goes per call, and the root above keeps its own, since without it the path
    // would be empty.
    EXPECT_EQ(PathWords::droppingTrailingSlash("/a//"), "/a/");
    EXPECT_EQ(PathWords::droppingTrailingSlash("~"), "~");
}

TEST(PathWords, RefusesNamesThatWouldLeaveTheirFolder)
{
    EXPECT_TRUE(PathWords::isSafeEntryName("a.txt"));
    EXPECT_TRUE(PathWords::isSafeEntryName("..hidden"));
    EXPECT_TRUE(PathWords::isSafeEntryName("with space 'and quote'"));
    // The explicit length 3 keeps the embedded NUL, which would otherwise end the string at "a". A
    // name is refused for being exactly "." or "..", not for starting with dots.
    for (const QString& bad : {QString(), QStringLiteral("."), QStringLiteral(".."), QStringLiteral("a/b"),
                               QStringLiteral("/"), QStringLiteral("../etc"), QString::fromUtf16(u"a\0b", 3)})
        EXPECT_FALSE(PathWords::isSafeEntryName(bad)) << bad.toStdString();
}
