/*
 * Converts text between two-byte Shift-JIS and UTF-8 through the table kJisToUnicode. jis_index
 * and code_of_index are each other's inverse between a code and its table slot. to_unicode reads
 * the slot directly, while from_unicode searches a list sorted by character that is built from the
 * same table on first use. to_utf8 and from_utf8 walk whole strings over these.
 */
#include "sjis/sjis.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace sjis {

namespace {

constexpr char32_t kGeta = 0x3013;

// Reaches FCh, past the EFh where jis_index stops, so that a pair such as F0h 40h is consumed
// whole and gives one mark, not a mark and a stray "@".
bool lead_byte(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }


// One character of UTF-8 at s[i], i moved past it; a malformed byte is taken alone, as U+FFFD.
char32_t next_utf8(std::string_view s, size_t& i) {
    const uint8_t b = uint8_t(s[i]);
    const size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) {
        ++i;
        return 0xFFFD;
    }
    char32_t c = n == 1 ? b : n == 2 ? b & 0x1F : n == 3 ? b & 0x0F : b & 0x07;
    for (size_t k = 1; k < n; ++k) {
        const uint8_t t = uint8_t(s[i + k]);
        if ((t & 0xC0) != 0x80) {
            // Only the lead byte is given up, so the next one is tried afresh: E3h 41h gives
            // U+FFFD, then "A".
            ++i;
            return 0xFFFD;
        }
        c = c << 6 | (t & 0x3F);
    }
    i += n;
    return c;
}

uint16_t code_of_index(int k) {
    // Two rows share a lead byte, the odd one taking the lower trails: k = 0 gives 8140h, k = 94
    // gives 819Fh. Leads jump from 9Fh to E0h after row 5Eh, and trails skip 7Fh.
    const int row = k / 94 + 0x21, cell = k % 94 + 0x21;
    const int lead = (row + 1) / 2 + (row <= 0x5E ? 0x70 : 0xB0);
    const int trail = row % 2 ? cell + (cell <= 0x5F ? 0x1F : 0x20) : cell + 0x7E;
    return uint16_t(lead << 8 | trail);
}

// Character to code, sorted by character; for a character with two codes, the lower one.
const std::vector<std::pair<char32_t, uint16_t>>& reverse() {
    static const std::vector<std::pair<char32_t, uint16_t>> r = [] {
        std::vector<std::pair<char32_t, uint16_t>> v;
        for (int k = 0; k < 94 * 94; ++k)
            if (kJisToUnicode[k]) v.push_back({kJisToUnicode[k], code_of_index(k)});
        // Codes rise with k, so a stable sort keeps the lower of two codes first, where
        // lower_bound finds it.
        std::stable_sort(v.begin(), v.end(), [](auto& a, auto& b) { return a.first < b.first; });
        return v;
    }();
    return r;
}

}  // namespace

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

int jis_index(uint8_t hi, uint8_t lo) {
    const bool lead = (hi >= 0x81 && hi <= 0x9F) || (hi >= 0xE0 && hi <= 0xEF);
    const bool trail = (lo >= 0x40 && lo <= 0x7E) || (lo >= 0x80 && lo <= 0xFC);
    if (!lead || !trail) return -1;
    // For 82A0h the row starts as 23h and the cell as 9Fh; being 9Eh or more, the cell becomes 22h
    // and the row 24h, which is index 3 * 94 + 1 = 283.
    int row = ((hi <= 0x9F ? hi - 0x71 : hi - 0xB1) << 1) + 1;
    int cell = lo > 0x7F ? lo - 1 : lo;
    if (cell >= 0x9E) {
        cell -= 0x7D;
        ++row;
    } else {
        cell -= 0x1F;
    }
    if (row < 0x21 || row > 0x7E || cell < 0x21 || cell > 0x7E) return -1;
    return (row - 0x21) * 94 + (cell - 0x21);
}

std::optional<char32_t> to_unicode(uint8_t lead, uint8_t trail) {
    const int k = jis_index(lead, trail);
    // The sign is tested first, as -1 must not index the table.
    if (k < 0 || !kJisToUnicode[k]) return std::nullopt;
    return char32_t(kJisToUnicode[k]);
}

std::optional<uint16_t> from_unicode(char32_t c) {
    const auto& r = reverse();
    auto it = std::lower_bound(r.begin(), r.end(), c, [](const auto& e, char32_t v) { return e.first < v; });
    if (it == r.end() || it->first != c) return std::nullopt;
    return it->second;
}

std::string to_utf8(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size();) {
        const uint8_t b = uint8_t(s[i]);
        if (!lead_byte(b) || i + 1 == s.size()) {
            // Plain ASCII goes through as it is; anything else single is no character of ours.
            append_utf8(out, b < 0x80 ? char32_t(b) : kGeta);
            ++i;
            continue;
        }
        append_utf8(out, to_unicode(b, uint8_t(s[i + 1])).value_or(kGeta));
        i += 2;
    }
    return out;
}

std::string from_utf8(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size();) {
        const char32_t c = next_utf8(s, i);
        if (c < 0x80) {
            out += char(c);
            continue;
        }
        // value_or has its argument worked out for each character, found or not, so the table must
        // hold U+3013.
        const uint16_t code = from_unicode(c).value_or(*from_unicode(kGeta));
        out += char(code >> 8);
        out += char(code & 0xFF);
    }
    return out;
}

}  // namespace sjis
