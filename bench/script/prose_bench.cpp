// Real prose through the story compiler's typesetter: the paragraphs of the Debian FAQ in
// Japanese (debian-faq-ja) as an author would paste them, wrapped lines and all, and the
// sentences of the English FAQ (debian-faq) as the lines of a visual novel, one page each. Prints
// per material the passages, screen lines, lines that break a rule of Japanese line breaking,
// the warnings check gives (pages a line spills a few characters on to, layouts that depend on
// the way in) and the characters the font lacks.
//
// Its setup takes the packages from Debian's archive (apt-get download, dpkg -x) into a cache
// folder: QUEN_BENCH_CACHE, default bench-cache in the build folder. Nothing is committed.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "story_compiler.h"
#include "support/story_screen.h"

namespace {

namespace fs = std::filesystem;

fs::path cache_dir() {
    const char* c = std::getenv("QUEN_BENCH_CACHE");
    return c ? fs::path(c) : fs::path(QUEN_BINARY_DIR) / "bench-cache";
}

std::string read_gz(const fs::path& p) {
    gzFile f = gzopen(p.string().c_str(), "rb");
    if (!f) return {};
    std::string out;
    char buf[1 << 16];
    int n;
    while ((n = gzread(f, buf, sizeof buf)) > 0) out.append(buf, size_t(n));
    gzclose(f);
    return out;
}

// The FAQ as plain text from its package, fetched once into the cache.
std::string faq_text(const std::string& package, const std::string& file) {
    fs::path root = cache_dir() / "prose" / package;
    if (!fs::exists(root / ".complete")) {
        fs::create_directories(root / "debs");
        std::string cmd = "cd '" + (root / "debs").string() + "' && apt-get download -q " + package +
                          " >/dev/null 2>&1";
        if (std::system(cmd.c_str()) != 0) return {};
        for (const auto& e : fs::directory_iterator(root / "debs")) {
            cmd = "dpkg -x '" + e.path().string() + "' '" + (root / "files").string() + "'";
            if (std::system(cmd.c_str()) != 0) return {};
        }
        std::ofstream(root / ".complete") << "1\n";
    }
    return read_gz(root / "files/usr/share/doc/debian/FAQ" / file);
}

// The body paragraphs of the FAQ's text: blocks of lines indented by exactly four columns that do
// not start with a section number. Each is a list of the source lines as the text wraps them.
std::vector<std::vector<std::string>> paragraphs(const std::string& text) {
    std::vector<std::vector<std::string>> out;
    std::vector<std::string> block;
    bool body = true;
    auto flush = [&] {
        if (body && !block.empty() && !(std::isdigit(static_cast<unsigned char>(block[0][0])) &&
                                        block[0].find(". ") < 12))
            out.push_back(block);
        block.clear();
        body = true;
    };
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.find_first_not_of(' ') == std::string::npos) {
            flush();
            continue;
        }
        // The text's indentation: spaces, and no-break spaces before a line that starts with
        // Latin text.
        size_t at = 0;
        int columns = 0;
        for (;;) {
            if (at < line.size() && line[at] == ' ') ++at, ++columns;
            else if (line.compare(at, 2, "\xC2\xA0") == 0) at += 2, ++columns;
            else break;
        }
        if (columns != 4 || at >= line.size()) body = false;
        else block.push_back(line.substr(at));
    }
    flush();
    return out;
}

bool japanese(const std::vector<std::string>& p) {
    size_t high = 0, all = 0;
    for (const auto& l : p)
        for (unsigned char c : l) all += (c & 0xC0) != 0x80, high += c >= 0xE0;
    return high * 3 > all;
}

bool ascii(const std::vector<std::string>& p) {
    for (const auto& l : p)
        for (unsigned char c : l)
            if (c >= 0x80) return false;
    return true;
}

// A source line as an author pastes it: the characters the story language reads as commands,
// labels, comments or escapes at a line start are escaped.
std::string source_line(const std::string& l) {
    std::string s;
    for (char c : l) s += c == '\\' ? std::string("\\\\") : std::string(1, c);
    if (!s.empty() && (s[0] == '#' || s[0] == '@' || s[0] == '*' || s[0] == '-')) s = "\\" + s;
    return s;
}

// English sentences as the lines of a visual novel, wrapped at 72 columns as a text editor would.
std::vector<std::vector<std::string>> sentences(const std::vector<std::vector<std::string>>& paras) {
    std::vector<std::vector<std::string>> out;
    for (const auto& p : paras) {
        std::string joined;
        for (const auto& l : p) joined += (joined.empty() ? "" : " ") + l;
        size_t from = 0;
        while (from < joined.size()) {
            size_t end = joined.find(". ", from);
            end = end == std::string::npos ? joined.size() : end + 1;
            std::string sentence = joined.substr(from, end - from);
            from = end + 1;
            if (sentence.size() < 20) continue;
            std::vector<std::string> wrapped{""};
            std::istringstream words(sentence);
            for (std::string w; words >> w;) {
                if (!wrapped.back().empty() && wrapped.back().size() + 1 + w.size() > 72) wrapped.push_back("");
                wrapped.back() += (wrapped.back().empty() ? "" : " ") + w;
            }
            out.push_back(wrapped);
        }
    }
    return out;
}

struct Row {
    std::string material;
    int passages = 0, refused = 0, screen_lines = 0, broken = 0, orphans = 0, other_warnings = 0;
    int pages = 0, long_passages = 0;
    double ms = 0;
    std::map<std::string, int> refused_chars;
};

Row typeset(const std::string& material, const std::vector<std::vector<std::string>>& passages) {
    Row r;
    r.material = material;
    const auto t0 = std::chrono::steady_clock::now();
    for (const auto& p : passages) {
        // A fragment that starts with a closing mark (the text's own layout cut it there).
        if (p[0][0] == ')' || p[0].rfind("）", 0) == 0) continue;
        std::string src = "@story_number 1\n";
        for (const auto& l : p) src += source_line(l) + "\n";
        src += "@page\n@end\n";
        story::CompileResult c = story::compile(src, "faq.story", true);
        ++r.passages;
        if (!c.ok()) {
            ++r.refused;
            for (const auto& d : c.diagnostics)
                if (d.error && d.message.find("has no double-byte") != std::string::npos)
                    ++r.refused_chars[d.message.substr(0, d.message.find(' '))];
            continue;
        }
        for (const auto& d : c.diagnostics) {
            if (d.message.find("spills past the window") != std::string::npos) ++r.orphans;
            else ++r.other_warnings;
        }
        testing_support::Lines lines = testing_support::screen(c.story);
        std::u32string written;  // the text in its full-width forms, lines joined by a blank
        for (const auto& l : p) {
            for (size_t i = 0; i < l.size();)
                if (auto ch = story::next_utf8(l, i)) written += story::full_width(*ch);
            written += U'　';
        }
        const int broken = testing_support::broken_lines(lines, written);
        r.broken += broken;
        if (broken && std::getenv("QUEN_BENCH_SHOW")) {
            std::printf("--- %d broken:\n", broken);
            for (const auto& l : lines) std::printf("%s\n", l.c_str());
        }
        int pages = 0;
        for (const auto& l : lines) {
            if (l == "---") ++pages;
            else ++r.screen_lines;
        }
        r.pages += pages;
        r.long_passages += pages > 1;
    }
    r.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    return r;
}

void BM_RealProse(benchmark::State& state) {
    const std::string ja = faq_text("debian-faq-ja", "debian-faq.ja.txt.gz");
    const std::string en = faq_text("debian-faq", "debian-faq.en.txt.gz");
    if (ja.empty() || en.empty()) return state.SkipWithError("the Debian FAQ packages could not be fetched");
    std::vector<std::vector<std::string>> ja_paras, en_paras;
    for (auto& p : paragraphs(ja))
        if (japanese(p)) ja_paras.push_back(p);
    for (auto& p : paragraphs(en))
        if (ascii(p)) en_paras.push_back(p);
    const auto en_lines = sentences(en_paras);
    std::vector<Row> rows;
    for (auto _ : state) {
        rows = {typeset("Japanese paragraphs (debian-faq-ja)", ja_paras),
                typeset("English sentences (debian-faq)", en_lines)};
    }
    std::printf("\n%-38s %9s %7s %7s %8s %7s %8s %8s %8s %9s\n", "material", "passages", "refused",
                "pages", "multi", "lines", "broken", "spills", "other", "ms");
    for (const Row& r : rows)
        std::printf("%-38s %9d %7d %7d %8d %7d %8d %8d %8d %9.1f\n", r.material.c_str(), r.passages,
                    r.refused, r.pages, r.long_passages, r.screen_lines, r.broken, r.orphans,
                    r.other_warnings, r.ms);
    for (const Row& r : rows)
        for (const auto& [c, n] : r.refused_chars) std::printf("  refused in %s: %s x%d\n", r.material.c_str(), c.c_str(), n);
    std::printf("\n");
}

}  // namespace

BENCHMARK(BM_RealProse)->Iterations(1)->Unit(benchmark::kMillisecond);
