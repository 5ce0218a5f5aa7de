// The Shift-JIS table of the hosts: the same characters as the C library's conversion of the
// common Windows code page for every two-byte code of the JIS X 0208 rows, and back.
#include <gtest/gtest.h>

#include <iconv.h>

#include "sjis/sjis.h"

namespace {

std::string iconv_utf8(const std::string& in) {
    iconv_t cd = iconv_open("UTF-8", "CP932");
    if (cd == iconv_t(-1)) return "?";
    char buf[16];
    char* src = const_cast<char*>(in.data());
    size_t src_left = in.size(), dst_left = sizeof buf;
    char* dst = buf;
    size_t r = iconv(cd, &src, &src_left, &dst, &dst_left);
    iconv_close(cd);
    return r == size_t(-1) ? "" : std::string(buf, size_t(dst - buf));
}

TEST(Sjis, EveryCodeAsTheCLibraryConvertsIt) {
    int codes = 0;
    for (int lead = 0x81; lead <= 0xEF; ++lead)
        for (int trail = 0x40; trail <= 0xFC; ++trail) {
            if (sjis::jis_index(uint8_t(lead), uint8_t(trail)) < 0) continue;
            const std::string code{char(lead), char(trail)};
            const std::string want = iconv_utf8(code);
            const auto c = sjis::to_unicode(uint8_t(lead), uint8_t(trail));
            SCOPED_TRACE(testing::Message() << std::hex << lead << trail);
            EXPECT_EQ(c.has_value(), !want.empty());
            if (!c) continue;
            ++codes;
            EXPECT_EQ(sjis::to_utf8(code), want);
            // Back to the same code, but for a character with two codes: the lower one.
            const auto back = sjis::from_unicode(*c);
            ASSERT_TRUE(back);
            EXPECT_LE(*back, lead << 8 | trail);
            EXPECT_EQ(sjis::to_unicode(uint8_t(*back >> 8), uint8_t(*back)), c);
        }
    EXPECT_GT(codes, 7000);
}

TEST(Sjis, StringsBothWays) {
    struct Case {
        std::string sjis, utf8;
    } cases[] = {
        {"\x82\xA0\x8A\xBF\x8E\x9A", "あ漢字"},
        {"ab \x81\x40", "ab 　"},
        {"\x82", "〓"},             // a lead byte cut short
        {"\xA0", "〓"},             // no code
        {"\x85\x40", "〓"},         // a code without a character
    };
    for (const Case& c : cases) EXPECT_EQ(sjis::to_utf8(c.sjis), c.utf8) << c.utf8;
    EXPECT_EQ(sjis::from_utf8("あ漢字 x"), "\x82\xA0\x8A\xBF\x8E\x9A x");
    EXPECT_EQ(sjis::from_utf8("é😀"), "\x81\xAC\x81\xAC");  // no code: the geta mark
    EXPECT_EQ(sjis::from_utf8("\xFF"), "\x81\xAC");          // not UTF-8
}

}  // namespace
