// quen_story_variants: builds the compiler's table of kanji outside JIS X 0208 and their forms in
// it (鷗 -> 鴎, 禱 -> 祷) from KANJIDIC2 (Debian's kanjidic-xml), whose entries name the JIS X 0208
// variants of each character by their row and cell, and the compatibility ideographs (U+FA3F) by
// their canonical forms, as the C library's transliteration gives them. Writes C++ source compiled
// into the compiler.
//
//   quen_story_variants kanjidic2.xml.gz OUT.cpp
#include <iconv.h>
#include <zlib.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

std::string read_gz(const char* path) {
    gzFile f = gzopen(path, "rb");
    if (!f) return {};
    std::string out;
    char buf[1 << 16];
    int n;
    while ((n = gzread(f, buf, sizeof buf)) > 0) out.append(buf, size_t(n));
    gzclose(f);
    return out;
}

// The first character of a UTF-8 string.
char32_t first_char(const std::string& s) {
    if (s.empty()) return 0;
    const auto b = [&](size_t i) { return char32_t(static_cast<unsigned char>(s[i])); };
    if (b(0) < 0x80) return b(0);
    if ((b(0) >> 5) == 6 && s.size() >= 2) return (b(0) & 0x1F) << 6 | (b(1) & 0x3F);
    if ((b(0) >> 4) == 14 && s.size() >= 3) return (b(0) & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F);
    if ((b(0) >> 3) == 30 && s.size() >= 4)
        return (b(0) & 0x07) << 18 | (b(1) & 0x3F) << 12 | (b(2) & 0x3F) << 6 | (b(3) & 0x3F);
    return 0;
}

// Row and cell of JIS X 0208 ("1-18-10", plane 1) to its Shift-JIS code.
unsigned shift_jis(const std::string& kuten) {
    int plane = 0, row = 0, cell = 0;
    if (std::sscanf(kuten.c_str(), "%d-%d-%d", &plane, &row, &cell) != 3 || plane != 1 || row < 1 ||
        row > 94 || cell < 1 || cell > 94)
        return 0;
    unsigned lead = unsigned((row + 1) / 2 + (row <= 62 ? 0x80 : 0xC0));
    unsigned trail = row % 2 ? unsigned(cell + (cell <= 63 ? 0x3F : 0x40)) : unsigned(cell + 0x9E);
    return lead << 8 | trail;
}

std::string between(const std::string& s, const std::string& open, const std::string& close,
                    size_t& from) {
    size_t b = s.find(open, from);
    if (b == std::string::npos) return from = std::string::npos, std::string();
    b += open.size();
    size_t e = s.find(close, b);
    if (e == std::string::npos) return from = std::string::npos, std::string();
    from = e + close.size();
    return s.substr(b, e - b);
}

// The Shift-JIS code iconv's transliteration gives a compatibility ideograph (its canonical
// form), or 0.
unsigned transliterated(char32_t c) {
    static iconv_t cd = iconv_open("SHIFT_JIS//TRANSLIT", "UTF-8");
    if (cd == iconv_t(-1)) return 0;
    char in[4] = {char(0xE0 | (c >> 12)), char(0x80 | ((c >> 6) & 0x3F)), char(0x80 | (c & 0x3F)), 0};
    size_t in_len = 3;
    if (c >= 0x10000) {
        in[0] = char(0xF0 | (c >> 18)), in[1] = char(0x80 | ((c >> 12) & 0x3F));
        in[2] = char(0x80 | ((c >> 6) & 0x3F)), in[3] = char(0x80 | (c & 0x3F));
        in_len = 4;
    }
    char out[8];
    char* ip = in;
    char* op = out;
    size_t ol = sizeof out;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd, &ip, &in_len, &op, &ol) == size_t(-1) || sizeof out - ol != 2) return 0;
    const unsigned code = unsigned(static_cast<unsigned char>(out[0])) << 8 | static_cast<unsigned char>(out[1]);
    return static_cast<unsigned char>(out[0]) >= 0x81 ? code : 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: quen_story_variants kanjidic2.xml.gz OUT.cpp\n");
        return 2;
    }
    const std::string xml = read_gz(argv[1]);
    if (xml.empty()) {
        std::fprintf(stderr, "quen_story_variants: cannot read %s\n", argv[1]);
        return 1;
    }
    std::map<char32_t, std::vector<unsigned>> table;
    for (size_t at = 0;;) {
        std::string ch = between(xml, "<character>", "</character>", at);
        if (at == std::string::npos) break;
        if (ch.find("cp_type=\"jis208\"") != std::string::npos) continue;  // in the font already
        size_t p = 0;
        const char32_t c = first_char(between(ch, "<literal>", "</literal>", p));
        if (!c) continue;
        std::vector<unsigned> forms;
        for (size_t q = 0;;) {
            std::string v = between(ch, "<variant var_type=\"jis208\">", "</variant>", q);
            if (q == std::string::npos) break;
            if (unsigned code = shift_jis(v)) forms.push_back(code);
        }
        if (!forms.empty()) table[c] = forms;
    }
    // Transliteration follows the character set of the locale: a UTF-8 one.
    if (std::setlocale(LC_ALL, "C.UTF-8"))
        for (char32_t c = 0xF900; c <= 0x2FA1F; c = c == 0xFAFF ? 0x2F800 : c + 1)
            if (unsigned code = transliterated(c)) table[c] = {code};
    if (table.size() < 100) {
        std::fprintf(stderr, "quen_story_variants: %s names only %zu variants: not KANJIDIC2?\n",
                     argv[1], table.size());
        return 1;
    }
    FILE* out = std::fopen(argv[2], "w");
    if (!out) return 1;
    std::fprintf(out,
                 "// Generated by quen_story_variants from KANJIDIC2 (the EDRDG's kanji dictionary, "
                 "Debian's kanjidic-xml).\n#include \"variants.h\"\n\nnamespace story {\n\n"
                 "const JisVariant kJisVariants[] = {\n");
    for (const auto& [c, forms] : table)
        std::fprintf(out, "    {0x%05X, {0x%04X, 0x%04X}},\n", unsigned(c), forms[0],
                     forms.size() > 1 ? forms[1] : 0u);
    std::fprintf(out, "};\nconst size_t kJisVariantCount = %zu;\n\n}  // namespace story\n",
                 table.size());
    return std::fclose(out) == 0 ? 0 : 1;
}
