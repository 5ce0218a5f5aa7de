// The screen lines a compiled story shows, read back from its bytes the way the interpreter moves
// the text position, and a count of the lines that break a rule of Japanese line breaking: for the
// layout's tests and the benchmark of real prose.
#pragma once

#include <string>
#include <vector>

#include "sjis.h"
#include "story/story_code.h"
#include "story_compiler.h"

namespace testing_support {

using Lines = std::vector<std::string>;  // screen lines, blanks at their ends left out; "---" a page turn

inline std::string utf8(const std::u32string& s) {
    std::string out;
    for (char32_t c : s) story::append_utf8(out, c);
    return out;
}

// Plays the script along one path: jumps are followed, a choice takes its first answer, a branch
// never holds, shown numbers show `number`. Every page the reader is asked to turn ends with "---".
inline Lines screen(const story::CompiledStory& s, int number = 7) {
    const std::vector<uint8_t>& a = s.adv;
    Lines out;
    std::u32string line;
    int lines_on_page = 0, col = 0;
    bool fresh = true;
    auto trimmed = [](std::u32string l) {
        while (!l.empty() && l.back() == U'　') l.pop_back();
        return utf8(l);
    };
    auto end_line = [&] {
        out.push_back(trimmed(line));
        line.clear();
        col = 0;
        if (++lines_on_page == story::kPageLines) out.push_back("---"), lines_on_page = 0;
    };
    auto flush_page = [&] {  // a page end: what is on the page, then the turn
        if (col || lines_on_page || out.empty() || out.back() != "---") {
            if (col) out.push_back(trimmed(line));
            out.push_back("---");
        } else {
            out.push_back("---");  // an empty page to turn
        }
        line.clear();
        col = lines_on_page = 0;
    };
    auto put = [&](char32_t c) {
        line += c;
        if (++col == story::kLineChars) end_line();
    };
    auto label = [&](size_t at) { return size_t(s.idx[2 * (a[at] + 256 * a[at + 1])] |
                                               s.idx[2 * (a[at] + 256 * a[at + 1]) + 1] << 8); };
    size_t p = 0;
    for (int steps = 0; p + 1 < a.size() && steps < 100000; ++steps) {
        if (story::is_page_end(a[p], a[p + 1])) {
            flush_page();
            fresh = false;
            p += 2;
            continue;
        }
        if (a[p] != story::kCommandMark) {
            if (fresh) {
                if (col || lines_on_page) {
                    if (col) out.push_back(trimmed(line));
                    out.push_back("===");  // the window redrawn without a wait
                }
                line.clear();
                col = lines_on_page = 0;
                fresh = false;
            }
            uint16_t code = uint16_t(uint8_t(a[p] + story::kLeadDisplacement) << 8 |
                                     uint8_t(a[p + 1] + story::kTrailDisplacement));
            put(story::from_sjis(code).value_or(U'?'));
            p += 2;
            continue;
        }
        const story::Command* c = story::command_by_number(a[p + 1]);
        if (!c) { p += 2; continue; }
        switch (c->op) {
        case story::Op::jump: p = label(p + 2); continue;
        case story::Op::end:
        case story::Op::story: p = a.size(); continue;
        case story::Op::picture:
        case story::Op::window_style: fresh = true; break;
        case story::Op::clear: fresh |= a[p + 2] == 1 || a[p + 2] == 2; break;
        case story::Op::show_number:
            for (char d : std::to_string(number)) put(U'０' + char32_t(d - '0'));
            break;
        case story::Op::choice: {
            size_t q = p + 3;
            int answers = a[p + 2];
            for (int k = 0; k < answers; ++k) {
                while (!story::ends_answer(a[q], a[q + 1])) q += 2;
                q += 2;
            }
            p = label(q);
            continue;
        }
        default: break;
        }
        p += story::fixed_bytes(*c);
    }
    if (col) out.push_back(trimmed(line));
    return out;
}

// Counts the screen lines that break a rule of Japanese line breaking: a line that starts with a
// closing mark, punctuation, a small kana or an iteration mark; one that ends with an opening
// bracket; a word or number, a …… or a ―― split between lines. Checked against lists of its own,
// not the compiler's. Given the text as written (in full-width forms), a split counts only
// for a word that is written without a blank and fits on a line: a blank dropped at a line start
// between two words, or a word longer than a line, breaks no rule.
inline int broken_lines(const Lines& lines, const std::u32string& text = {}) {
    const std::u32string no_start =
        U"）〕］｝〉》」』】’”、。，．・：；？！゛゜ー～〜…‥ぁぃぅぇぉっゃゅょゎァィゥェォッャュョヮヵヶ々ゝゞヽヾ";
    const std::u32string no_end = U"（〔［｛〈《「『【‘“";
    auto alnum = [](char32_t c) {
        return (c >= U'０' && c <= U'９') || (c >= U'Ａ' && c <= U'Ｚ') || (c >= U'ａ' && c <= U'ｚ');
    };
    auto decode = [](const std::string& s) {
        std::u32string u;
        for (size_t i = 0; i < s.size();)
            if (auto c = story::next_utf8(s, i)) u += *c;
        return u;
    };
    int broken = 0;
    std::u32string prev;
    bool prev_full = false;
    for (const std::string& l : lines) {
        if (l == "---" || l == "===") continue;
        std::u32string u = decode(l);
        bool bad = false;
        if (!u.empty() && no_start.find(u[0]) != std::u32string::npos) bad = true;
        if (!u.empty() && no_end.find(u.back()) != std::u32string::npos) bad = true;
        if (prev_full && !u.empty() && !prev.empty()) {
            char32_t e = prev.back(), b = u[0];
            if (alnum(e) && alnum(b)) {
                // The whole word, with the marks that join its parts (３．１４, ｅ－ｍａｉｌ, an
                // address).
                const std::u32string joiners = U"．，－−‐＇’／＿＠：＃＆";
                auto in_word = [&](char32_t c) { return alnum(c) || joiners.find(c) != std::u32string::npos; };
                size_t x = prev.size(), y = 0;
                while (x > 0 && in_word(prev[x - 1])) --x;
                while (y < u.size() && in_word(u[y])) ++y;
                const std::u32string word = prev.substr(x) + u.substr(0, y);
                bad = text.empty() || (word.size() <= size_t(story::kLineChars) &&
                                       text.find(word) != std::u32string::npos);
            }
            if ((e == U'―' && b == U'―') || (e == U'…' && b == U'…')) bad = true;
        }
        broken += bad;
        prev = u;
        prev_full = u.size() == size_t(story::kLineChars);
    }
    return broken;
}

}  // namespace testing_support
