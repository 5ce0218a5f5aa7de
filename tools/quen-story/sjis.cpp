/*
 * Converts single characters between UTF-8, code points and two-byte Shift-JIS codes, and finds
 * substitutes for characters that have no such code. The conversions run through iconv one
 * character at a time, and to_sjis and from_sjis keep each answer, failures included, in two maps
 * behind one mutex. from_sjis accepts a decoded character only after to_sjis has turned it back
 * into the same code, so it also fills the other map. jis_forms in turn passes its table's codes
 * through from_sjis.
 */
#include "sjis.h"

#include <iconv.h>

#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "sjis/sjis.h"
#include "variants.h"

namespace story {

// Needs pos < s.size(), since the lead byte is read before any length check. The lead byte gives
// the length and the top bits, and each trail byte adds six more: E3 81 82 starts as 3, becomes
// 0xC1, then 0x3042.
std::optional<char32_t> next_utf8(std::string_view s, size_t& pos) {
    auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char c = b(pos);
    int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || pos + len > s.size()) { ++pos; return std::nullopt; }
    char32_t v = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (int i = 1; i < len; ++i) {
        unsigned char t = b(pos + i);
        if ((t & 0xC0) != 0x80) { ++pos; return std::nullopt; }
        v = (v << 6) | (t & 0x3F);
    }
    // The smallest value that needs each length, so that overlong forms are refused: C0 80 decodes
    // to 0, below 0x80.
    static constexpr char32_t min_for_len[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (v < min_for_len[len] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) {
        ++pos;
        return std::nullopt;
    }
    pos += len;
    return v;
}

void append_utf8(std::string& out, char32_t c) { sjis::append_utf8(out, c); }

namespace {

// One conversion through iconv; an empty result when iconv refuses the input.
std::string convert(const char* to, const char* from, const std::string& in) {
    iconv_t cd = iconv_open(to, from);
    if (cd == iconv_t(-1)) return {};
    // Room enough for the one character callers pass; output that does not fit makes iconv fail,
    // which gives an empty result.
    std::string out(16, '\0');
    char* ip = const_cast<char*>(in.data());
    size_t il = in.size();
    char* op = out.data();
    size_t ol = out.size();
    size_t r = iconv(cd, &ip, &il, &op, &ol);
    // The second call, without input, flushes any shift state that the target encoding still has
    // to write.
    bool ok = r != size_t(-1) && il == 0 && iconv(cd, nullptr, nullptr, &op, &ol) != size_t(-1);
    iconv_close(cd);
    if (!ok) return {};
    out.resize(out.size() - ol);
    return out;
}

// Refuses one-byte results such as ASCII, so that only double-byte codes get through: 82 A0 gives
// 0x82A0.
std::optional<uint16_t> two_bytes(const std::string& s) {
    if (s.size() != 2) return std::nullopt;
    return uint16_t(static_cast<unsigned char>(s[0]) << 8 | static_cast<unsigned char>(s[1]));
}

std::string code_bytes(uint16_t code) { return {char(code >> 8), char(code & 0xFF)}; }

// Guards both maps and is not recursive: a function holding it must not call to_sjis or from_sjis.
std::mutex cache_mutex;
std::unordered_map<char32_t, std::optional<uint16_t>> to_cache;
std::unordered_map<uint16_t, std::optional<char32_t>> from_cache;

std::optional<char32_t> decode_plain(uint16_t code) {
    std::string u = convert("UTF-8", "SHIFT_JIS", code_bytes(code));
    size_t pos = 0;
    if (u.empty()) return std::nullopt;
    auto c = next_utf8(u, pos);
    if (!c || pos != u.size()) return std::nullopt;
    return c;
}

}  // namespace

std::optional<uint16_t> to_sjis(char32_t c) {
    std::lock_guard lock(cache_mutex);
    if (auto it = to_cache.find(c); it != to_cache.end()) return it->second;
    std::string u;
    append_utf8(u, c);
    std::optional<uint16_t> code = two_bytes(convert("SHIFT_JIS", "UTF-8", u));
    if (!code) {
        // Only codes that plain Shift-JIS also has (JIS X 0208): the Windows variant's own rows
        // have no glyphs in the font ROM.
        std::optional<uint16_t> win = two_bytes(convert("CP932", "UTF-8", u));
        if (win && !convert("UTF-8", "SHIFT_JIS", code_bytes(*win)).empty()) code = win;
    }
    to_cache[c] = code;
    return code;
}

std::optional<char32_t> from_sjis(uint16_t code) {
    std::optional<char32_t> c;
    {
        // This lock ends with the block because to_sjis below takes the same mutex. Two threads
        // may then work out the same code, but they store the same answer.
        std::lock_guard lock(cache_mutex);
        if (auto it = from_cache.find(code); it != from_cache.end()) return it->second;
    }
    c = decode_plain(code);
    if (c && to_sjis(*c) != code) c.reset();
    std::lock_guard lock(cache_mutex);
    from_cache[code] = c;
    return c;
}

std::string ascii_fallback(char32_t c) {
    // Latin-1's accented letters by their base letter (the C locale's iconv has no table for them).
    static constexpr std::string_view latin1 =
        "AAAAAAACEEEEIIIIDNOOOOOxOUUUUYTsaaaaaaaceeeeiiiidnooooo/ouuuuyty";
    // One letter for each of U+00C0 to U+00FF: é is U+00E9, index 41, which holds 'e'.
    if (c >= 0xC0 && c <= 0xFF) return std::string(1, latin1[c - 0xC0]);
    std::string u;
    append_utf8(u, c);
    std::string a = convert("ASCII//TRANSLIT", "UTF-8", u);
    // Transliteration may put '?' for what it cannot spell, so a result containing one counts as
    // no spelling.
    if (a.empty() || a.find('?') != std::string::npos) return {};
    for (char ch : a)
        if (ch < 0x20 || ch > 0x7E) return {};
    return a;
}

std::vector<std::string> jis_forms(char32_t c) {
    // The vertical kana repeat mark (two cells, upper and lower half) written across: ／＼, ／″＼.
    switch (c) {
    case U'\u3031': return {"／＼"};
    case U'\u3032': return {"／″＼"};
    case U'\u3033': return {"／"};
    case U'\u3034': return {"／″"};
    case U'\u3035': return {"＼"};
    default: break;
    }
    std::vector<std::string> out;
    auto add = [&](std::optional<uint16_t> code) {
        if (auto f = code ? from_sjis(*code) : std::nullopt) {
            std::string s;
            append_utf8(s, *f);
            out.push_back(s);
        }
    };
    const JisVariant* end = kJisVariants + kJisVariantCount;
    // The binary search relies on kJisVariants being sorted by c in ascending order.
    const JisVariant* v = std::lower_bound(kJisVariants, end, c,
                                           [](const JisVariant& a, char32_t b) { return a.c < b; });
    if (v != end && v->c == c)
        for (uint16_t code : v->sjis)
            if (code) add(code);
    return out;
}

char32_t full_width(char32_t c) {
    if (c == U' ') return U'\u3000';
    // Printable ASCII and the full-width forms run in the same order, so a fixed shift does: 'A'
    // (0x41) becomes U+FF21.
    if (c > 0x20 && c < 0x7F) return c - 0x21 + 0xFF01;
    return c;
}

}  // namespace story
