/*
 * Pins the tables behind the catalogue's enums: the text each case is stored as, its Korean title,
 * its place in the order, and samples of colours, symbols and captions. One template checks a
 * whole enum against a literal table in both directions, from case to text and back. The other
 * tests cover text that must not match and the extra lookups for colours, icons and sign-in
 * methods.
 */
#include "Tavik/Core/AuthMethod.h"
#include "Tavik/Core/RemoteTextEncoding.h"
#include "Tavik/Core/RiskLevel.h"
#include "Tavik/Core/Serial/SerialFlowControl.h"
#include "Tavik/Core/Serial/SerialParity.h"
#include "Tavik/Core/SiteColor.h"
#include "Tavik/Core/SiteIcon.h"
#include "Tavik/Core/SiteKind.h"

#include <gtest/gtest.h>

using namespace tavik;

namespace {

// Every case reads back from its stored text, and the titles come out in table order.
template <typename E> void expectTable(const std::vector<std::pair<const char*, const char*>>& table)
{
    // Rows are matched to cases by position, so reordering an enum fails here even when its texts
    // are unchanged.
    const auto cases = allCases<E>();
    // Stops before the loop can index past the shorter list, and makes a newly added case fail
    // until it has a row. An ASSERT leaves only this helper, so the caller's remaining enums are
    // still checked.
    ASSERT_EQ(cases.size(), table.size());
    for (std::size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(storedText(cases[i]), QString::fromUtf8(table[i].first));
        EXPECT_EQ(fromStoredText<E>(QString::fromUtf8(table[i].first)), cases[i]);
        EXPECT_EQ(title(cases[i]), QString::fromUtf8(table[i].second)) << table[i].first;
    }
}

} // namespace

TEST(CatalogueEnum, StoredTextsAndKoreanTitlesInPickerOrder)
{
    // Each row is the stored text, then the title. Changing a stored text means that values saved
    // under the old one no longer read back, whereas a title is only for display.
    expectTable<RiskLevel>({{"development", "개발"}, {"staging", "스테이징"}, {"production", "운영"}});
    expectTable<SiteColor>({{"red", "빨강"},
                            {"orange", "주황"},
                            {"amber", "노랑"},
                            {"green", "초록"},
                            {"teal", "청록"},
                            {"blue", "파랑"},
                            {"indigo", "남색"},
                            {"purple", "보라"},
                            {"brown", "갈색"},
                            {"gray", "회색"}});
    expectTable<SiteIcon>({{"monitor", "컴퓨터"},
                           {"database", "데이터베이스"},
                           {"tower", "타워 서버"},
                           {"rack", "랙 서버"},
                           {"proxy", "프록시"},
                           {"network", "네트워크 장비"},
                           {"vpn", "VPN 서버"},
                           {"serial", "직렬 콘솔"},
                           {"board", "개발 보드"}});
    expectTable<AuthMethod>({{"automatic", "자동"}, {"keyFile", "키 파일"}, {"password", "패스워드"}});
    expectTable<RemoteTextEncoding>({{"utf8", "UTF-8"}, {"cp949", "CP949 (EUC-KR)"}});
    expectTable<SerialParity>({{"none", "없음"}, {"even", "짝수"}, {"odd", "홀수"}});
    expectTable<SerialFlowControl>({{"none", "없음"}, {"rtsCts", "RTS/CTS (하드웨어)"}});
    expectTable<SiteKind>({{"ssh", ""}, {"serial", ""}});
}

TEST(CatalogueEnum, LetterCaseIsSignificant)
{
    // One wrong capital gives no value at all, neither a near match nor a default case. The last
    // line shows that the exact spelling "rtsCts" does resolve.
    EXPECT_FALSE(fromStoredText<SerialFlowControl>(u"rtscts"));
    EXPECT_FALSE(fromStoredText<AuthMethod>(u"keyfile"));
    EXPECT_FALSE(fromStoredText<RiskLevel>(u"Production"));
    EXPECT_FALSE(fromStoredText<SiteColor>(u""));
    EXPECT_EQ(fromStoredText<SerialFlowControl>(u"rtsCts"), SerialFlowControl::rtsCts);
}

TEST(CatalogueEnum, ColoursSymbolsAndCaptions)
{
    const QColor red = color(SiteColor::red);
    // Channels are held as integers, so 0.70 may come back slightly off. The tolerance is wider
    // than half an 8-bit step (about 0.002) but still catches a change of 0.01.
    EXPECT_NEAR(red.redF(), 0.70, 0.005);
    EXPECT_NEAR(red.greenF(), 0.22, 0.005);
    EXPECT_NEAR(red.blueF(), 0.17, 0.005);
    // Full opacity is represented exactly, so it needs no tolerance.
    EXPECT_EQ(red.alphaF(), 1.0);
    const QColor gray = color(SiteColor::gray);
    EXPECT_NEAR(gray.redF(), 0.47, 0.005);
    EXPECT_NEAR(gray.blueF(), 0.56, 0.005);
    EXPECT_NEAR(color(SiteColor::teal).redF(), 0.06, 0.005);

    EXPECT_EQ(symbolName(SiteIcon::database), QStringLiteral("cylinder.split.1x2"));
    EXPECT_EQ(symbolName(SiteIcon::serial), QStringLiteral("cable.connector"));
    EXPECT_EQ(symbolName(SiteIcon::proxy), QStringLiteral("arrow.left.arrow.right.square"));
    EXPECT_EQ(caption(AuthMethod::keyFile),
              QStringLiteral("지정한 키만 사용합니다. 기본 키는 시도하지 않습니다."));
    EXPECT_EQ(caption(AuthMethod::password), QStringLiteral("키를 건너뛰고 패스워드로만 연결합니다."));
}
