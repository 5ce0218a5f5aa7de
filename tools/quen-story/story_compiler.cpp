#include "story_compiler.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>

#include "sjis.h"

namespace story {

std::string format(const Diagnostic& d) {
    return d.file + ":" + std::to_string(d.line) + ":" + std::to_string(d.column) + ": " +
           (d.error ? "error: " : "warning: ") + d.message;
}

bool CompileResult::ok() const {
    return std::none_of(diagnostics.begin(), diagnostics.end(),
                        [](const Diagnostic& d) { return d.error; });
}

std::string adv_name(int number) {
    char b[28];
    std::snprintf(b, sizeof b, "STORY%02d.ADV", number);
    return b;
}
std::string idx_name(int number) {
    char b[28];
    std::snprintf(b, sizeof b, "STORY%02d.IDX", number);
    return b;
}

// ---- Names shared by the compiler and the decompiler -------------------------------------------

namespace {

struct CommandInfo {
    const char* name;
    uint8_t number;
    const char* operands;  // n byte, a flag, o flag operation, c comparison, L label, w style
};
constexpr CommandInfo kCommands[] = {
    {"jump", 1, "L"},           {"picture", 2, "n"},     {"clear", 3, "n"},
    {"flag", 4, "aob"},         {"branch", 5, "acbL"},   {"choice", 6, ""},
    {"story", 7, "n"},          {"nop", 8, ""},          {"music", 9, "n"},
    {"window_style", 10, "w"},  {"char_delay", 11, "n"}, {"end", 12, ""},
    {"show_number", 13, "a"},   {"darken", 14, "n"},     {"punctuation_delay", 15, "n"},
    {"palette_level", 16, "n"},
};
constexpr const char* kFlagOps[] = {"set", "set_flag", "or", "or_flag", "clear_bits",
                                    "clear_bits_flag", "add", "add_flag", "subtract",
                                    "subtract_flag"};
constexpr const char* kComparisons[] = {"eq", "eq_flag", "ne", "ne_flag", "lt", "lt_flag",
                                        "gt", "gt_flag", "all_bits", "all_bits_flag",
                                        "no_bits", "no_bits_flag"};

const CommandInfo* command_by_name(std::string_view n) {
    for (const auto& c : kCommands)
        if (n == c.name) return &c;
    return nullptr;
}
const CommandInfo* command_by_number(uint8_t n) {
    for (const auto& c : kCommands)
        if (n == c.number) return &c;
    return nullptr;
}

template <size_t N>
int index_of(const char* const (&names)[N], std::string_view n) {
    for (size_t i = 0; i < N; ++i)
        if (n == names[i]) return int(i) + 1;
    return 0;
}
template <size_t N>
std::string list_of(const char* const (&names)[N]) {
    std::string s;
    for (size_t i = 0; i < N; ++i) s += (i ? ", " : "") + std::string(names[i]);
    return s;
}

std::string command_list() {
    std::string s;
    for (const auto& c : kCommands) s += std::string(s.empty() ? "" : ", ") + c.name;
    return s + ", page, bytes, label, label_table_bytes, story_number";
}

std::string hex2(uint8_t b) {
    char t[3];
    std::snprintf(t, sizeof t, "%02X", b);
    return t;
}

// ---- Compiler ---------------------------------------------------------------------------------

struct Loc {
    int line = 0, col = 0;
};

struct Token {
    std::string text;
    Loc loc;
};

enum class Flow { fall, jump, branch, choice, stop };

struct Item {
    size_t offset = 0, size = 0;
    Loc loc;
    Flow flow = Flow::fall;
    std::vector<std::string> targets;
    bool raw = false;  // @bytes
};

struct Label {
    std::string name;
    int number = -1;       // -1: assigned in order
    bool positional = true;
    size_t offset = 0;
    Loc loc;
    bool referenced = false;
};

struct LabelRef {
    std::string name;
    size_t patch;  // offset in the script of the label's two bytes
    Loc loc;
};

int columns(std::string_view s, size_t byte_index) {
    int col = 1;
    for (size_t i = 0; i < byte_index && i < s.size(); ++i)
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) ++col;
    return col;
}

class Compiler {
public:
    Compiler(std::string_view src, const std::string& file) : src_(src), file_(file) {}
    CompileResult run(bool warnings);

private:
    void error(Loc l, std::string msg) { diag(l, true, std::move(msg)); }
    void warn(Loc l, std::string msg) { diag(l, false, std::move(msg)); }
    void diag(Loc l, bool err, std::string msg) {
        out_.diagnostics.push_back(Diagnostic{file_, l.line, l.col, err, std::move(msg)});
    }

    std::vector<Token> tokens(std::string_view line, size_t from, int line_no);
    void text_line(std::string_view line, int line_no);
    void command_line(std::string_view line, int line_no, size_t at, size_t& next_line);
    void label_line(std::string_view line, int line_no, size_t at);
    void choice(const Token& at, size_t& next_line);
    std::optional<uint8_t> byte_operand(const Token& t, const char* what);
    std::optional<long> number(const Token& t);
    void put_label_ref(const Token& t);
    void finish_labels();
    void analyse_flow();
    void analyse_unread_text();

    Item& begin_item(Loc l) {
        items_.push_back(Item{adv().size(), 0, l, Flow::fall, {}});
        return items_.back();
    }
    void end_item() { items_.back().size = adv().size() - items_.back().offset; }
    std::vector<uint8_t>& adv() { return out_.story.adv; }

    std::string_view src_;
    std::string file_;
    std::vector<std::string_view> lines_;
    CompileResult out_;
    std::vector<Item> items_;
    std::vector<Label> labels_;
    std::vector<LabelRef> refs_;
    std::optional<size_t> table_bytes_;
    Loc number_loc_;
};

std::optional<long> Compiler::number(const Token& t) {
    const std::string& s = t.text;
    long v = 0;
    const char* b = s.data();
    const char* e = s.data() + s.size();
    int base = 10;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) b += 2, base = 16;
    auto r = std::from_chars(b, e, v, base);
    if (r.ec != std::errc() || r.ptr != e || b == e) return std::nullopt;
    return v;
}

std::optional<uint8_t> Compiler::byte_operand(const Token& t, const char* what) {
    auto v = number(t);
    if (!v || *v < 0 || *v > 255) {
        error(t.loc, std::string(what) + " must be a number from 0 to 255, not '" + t.text + "'");
        return std::nullopt;
    }
    return uint8_t(*v);
}

// Splits a command or label line into words; a word starting with # begins a comment.
std::vector<Token> Compiler::tokens(std::string_view line, size_t from, int line_no) {
    std::vector<Token> out;
    size_t i = from;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i >= line.size() || line[i] == '#') break;
        size_t s = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        out.push_back(Token{std::string(line.substr(s, i - s)), Loc{line_no, columns(line, s)}});
    }
    return out;
}

void Compiler::put_label_ref(const Token& t) {
    refs_.push_back(LabelRef{t.text, adv().size(), t.loc});
    adv().push_back(0);
    adv().push_back(0);
    items_.back().targets.push_back(t.text);
}

// Encodes a run of characters (story text or a choice answer); returns the character count.
// Half-width ASCII becomes full-width; a backslash takes the next character as it is.
struct Encoded {
    uint16_t code;
    Loc loc;
};

void Compiler::text_line(std::string_view line, int line_no) {
    size_t b = 0, e = line.size();
    while (b < e && (line[b] == ' ' || line[b] == '\t')) ++b;
    while (e > b && (line[e - 1] == ' ' || line[e - 1] == '\t')) --e;
    // A trailing backslash-space keeps its space.
    if (e < line.size() && e > b && line[e - 1] == '\\') ++e;
    size_t i = b;
    int col = columns(line, b);
    while (i < e) {
        Loc l{line_no, col++};
        size_t start = i;
        auto c = next_utf8(line, i);
        if (!c) {
            error(l, "this is not UTF-8 text: save the source file as UTF-8");
            continue;
        }
        if (*c == U'\\') {
            if (i >= e) {
                error(l, "a backslash at the end of a line escapes nothing: write \\\\ for a "
                         "backslash");
                break;
            }
            ++col;
            c = next_utf8(line, i);
            if (!c) {
                error(l, "this is not UTF-8 text: save the source file as UTF-8");
                continue;
            }
        }
        char32_t ch = full_width(*c);
        auto code = to_sjis(ch);
        if (!code) {
            std::string shown(line.substr(start, i - start));
            char u[16];
            std::snprintf(u, sizeof u, "U+%04X", unsigned(*c));
            std::string hint = (*c >= 0xFF61 && *c <= 0xFF9F)
                                   ? "write it in full-width katakana"
                                   : "use a character of JIS X 0208 (the PC-98 font) instead";
            if (*c < 0x20 || *c == 0x7F) shown = "control character";
            error(l, "'" + shown + "' (" + u + ") has no double-byte Shift-JIS code: " + hint);
            continue;
        }
        begin_item(l);
        adv().push_back(uint8_t((*code >> 8) - kLeadDisplacement));
        adv().push_back(uint8_t((*code & 0xFF) - kTrailDisplacement));
        end_item();
    }
}

void Compiler::label_line(std::string_view line, int line_no, size_t at) {
    auto t = tokens(line, at + 1, line_no);
    Loc l{line_no, columns(line, at)};
    if (t.empty() || t[0].loc.col != l.col + 1) {
        error(l, "a label needs a name right after '*', as in '*forest'");
        return;
    }
    Label lab{t[0].text, -1, true, adv().size(), l};
    if (t.size() >= 2) {
        auto v = number(t[1]);
        if (!v || *v < 0 || *v >= long(kMaxLabels)) {
            error(t[1].loc, "a label number must be from 0 to 1023, not '" + t[1].text + "'");
            return;
        }
        lab.number = int(*v);
    }
    if (t.size() > 2) error(t[2].loc, "unexpected '" + t[2].text + "' after the label");
    labels_.push_back(lab);
}

void Compiler::choice(const Token& at, size_t& next_line) {
    Item& it = begin_item(at.loc);
    it.flow = Flow::choice;
    adv().push_back(0x22);
    adv().push_back(6);
    size_t count_at = adv().size();
    adv().push_back(0);
    std::vector<Token> targets;
    int count = 0;
    while (next_line < lines_.size()) {
        std::string_view line = lines_[next_line];
        int line_no = int(next_line) + 1;
        size_t i = 0;
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i == line.size() || line[i] == '#') { ++next_line; continue; }
        if (line[i] != '-') break;
        ++next_line;
        ++count;
        Loc dash{line_no, columns(line, i)};
        size_t arrow = line.rfind("->");
        if (arrow == std::string_view::npos || arrow <= i) {
            error(dash, "write each answer as '- TEXT -> label'");
            continue;
        }
        if (count == 10) error(dash, "a choice has at most 9 answers: make this a second question");
        auto t = tokens(line, arrow + 2, line_no);
        if (t.size() != 1) {
            error(Loc{line_no, columns(line, arrow)},
                  "write one label name after '->', as in '- TEXT -> label'");
            continue;
        }
        targets.push_back(t[0]);
        // The answer's characters, drawn as they are stored: plain Shift-JIS.
        size_t b = i + 1, e = arrow;
        while (b < e && (line[b] == ' ' || line[b] == '\t')) ++b;
        while (e > b && (line[e - 1] == ' ' || line[e - 1] == '\t')) --e;
        if (e < arrow && e > b && line[e - 1] == '\\') ++e;
        int chars = 0;
        size_t p = b;
        while (p < e) {
            Loc l{line_no, columns(line, p)};
            size_t start = p;
            auto c = next_utf8(line, p);
            if (c && *c == U'\\' && p < e) c = next_utf8(line, p);
            if (!c) {
                error(l, "this is not UTF-8 text: save the source file as UTF-8");
                continue;
            }
            auto code = to_sjis(full_width(*c));
            if (!code) {
                char u[16];
                std::snprintf(u, sizeof u, "U+%04X", unsigned(*c));
                error(l, "'" + std::string(line.substr(start, p - start)) + "' (" + u +
                             ") has no double-byte Shift-JIS code: use a character of JIS X 0208 "
                             "(the PC-98 font) instead");
                continue;
            }
            if (++chars == 13)
                error(l, "an answer has at most 12 characters: shorten it, or put the detail "
                         "into the question");
            adv().push_back(uint8_t(*code >> 8));
            adv().push_back(uint8_t(*code & 0xFF));
        }
        adv().push_back(0xFF);
        adv().push_back(0xFF);
    }
    if (count == 0)
        error(at.loc, "a choice needs 1 to 9 answers, each on a line '- TEXT -> label' after "
                      "@choice");
    adv()[count_at] = uint8_t(std::min(count, 255));
    for (const Token& t : targets) put_label_ref(t);
    end_item();
}

void Compiler::command_line(std::string_view line, int line_no, size_t at, size_t& next_line) {
    auto t = tokens(line, at, line_no);
    std::string name = t[0].text.substr(1);
    Loc l = t[0].loc;
    auto want = [&](size_t n, const char* usage) {
        if (t.size() - 1 == n) return true;
        Loc where = t.size() - 1 > n ? t[n + 1].loc : Loc{line_no, columns(line, line.size())};
        error(where, "@" + name + " takes " + std::to_string(n) +
                         (n == 1 ? " operand" : " operands") + ": write '" + usage + "'");
        return false;
    };
    if (name == "story_number") {
        if (!want(1, "@story_number N")) return;
        if (out_.story.number >= 0) {
            error(l, "the story number is already declared on line " +
                         std::to_string(number_loc_.line) + ": keep one @story_number");
            return;
        }
        if (auto v = byte_operand(t[1], "the story number")) {
            out_.story.number = *v;
            number_loc_ = l;
        }
        return;
    }
    if (name == "page") {
        if (!want(0, "@page")) return;
        begin_item(l);
        adv().push_back(0xFF);
        adv().push_back(0xFF);
        end_item();
        return;
    }
    if (name == "bytes") {
        if (t.size() < 2) {
            error(l, "@bytes needs hexadecimal bytes, as in '@bytes 22 11'");
            return;
        }
        begin_item(l).raw = true;
        for (size_t k = 1; k < t.size(); ++k) {
            const std::string& s = t[k].text;
            unsigned v = 0;
            auto r = std::from_chars(s.data(), s.data() + s.size(), v, 16);
            if (s.size() != 2 || r.ptr != s.data() + s.size() || r.ec != std::errc()) {
                error(t[k].loc, "write each byte of @bytes as two hexadecimal digits, not '" + s +
                                    "'");
                continue;
            }
            adv().push_back(uint8_t(v));
        }
        end_item();
        return;
    }
    if (name == "label") {
        if (!want(3, "@label NAME NUMBER OFFSET")) return;
        auto n = number(t[2]);
        auto off = number(t[3]);
        if (!n || *n < 0 || *n >= long(kMaxLabels)) {
            error(t[2].loc, "a label number must be from 0 to 1023, not '" + t[2].text + "'");
            return;
        }
        if (!off || *off < 0 || *off > 0xFFFF) {
            error(t[3].loc, "a label offset must be from 0 to 65535, not '" + t[3].text + "'");
            return;
        }
        labels_.push_back(Label{t[1].text, int(*n), false, size_t(*off), l});
        return;
    }
    if (name == "label_table_bytes") {
        if (!want(1, "@label_table_bytes N")) return;
        auto v = number(t[1]);
        if (!v || *v < 0 || *v > long(kMaxTableBytes)) {
            error(t[1].loc, "the label table holds 0 to 2048 bytes, not '" + t[1].text + "'");
            return;
        }
        table_bytes_ = size_t(*v);
        return;
    }
    const CommandInfo* ci = command_by_name(name);
    if (!ci) {
        error(l, "unknown command '@" + name + "': the commands are " + command_list());
        return;
    }
    if (ci->number == 6) {
        if (!want(0, "@choice")) return;
        choice(t[0], next_line);
        return;
    }
    std::string usage = "@" + name;
    for (const char* o = ci->operands; *o; ++o)
        usage += *o == 'n' ? " N" : *o == 'a' ? " FLAG" : *o == 'b' ? " VALUE" : *o == 'o' ? " OPERATION"
                 : *o == 'c' ? " COMPARISON" : *o == 'w' ? " dark|light" : " LABEL";
    if (!want(std::char_traits<char>::length(ci->operands), usage.c_str())) return;
    Item& it = begin_item(l);
    it.flow = ci->number == 1 ? Flow::jump : ci->number == 5 ? Flow::branch
              : (ci->number == 7 || ci->number == 12) ? Flow::stop : Flow::fall;
    adv().push_back(0x22);
    adv().push_back(ci->number);
    size_t k = 1;
    for (const char* o = ci->operands; *o; ++o, ++k) {
        const Token& op = t[k];
        switch (*o) {
        case 'n': adv().push_back(byte_operand(op, "the operand").value_or(0)); break;
        case 'a': adv().push_back(byte_operand(op, "a flag number").value_or(0)); break;
        case 'b': adv().push_back(byte_operand(op, "the value or flag number").value_or(0)); break;
        case 'o': {
            int v = index_of(kFlagOps, op.text);
            if (!v) error(op.loc, "unknown flag operation '" + op.text + "': use one of " +
                                      list_of(kFlagOps));
            adv().push_back(uint8_t(v));
            break;
        }
        case 'c': {
            int v = index_of(kComparisons, op.text);
            if (!v) error(op.loc, "unknown comparison '" + op.text + "': use one of " +
                                      list_of(kComparisons));
            adv().push_back(uint8_t(v));
            break;
        }
        case 'w': {
            int v = op.text == "dark" || op.text == "0" ? 0 : op.text == "light" || op.text == "1" ? 1 : -1;
            if (v < 0)
                error(op.loc, "unknown window style '" + op.text + "': use dark (0) or light (1)");
            adv().push_back(uint8_t(std::max(v, 0)));
            break;
        }
        case 'L': put_label_ref(op); break;
        }
    }
    if (ci->number == 7 && !t.empty()) {
        if (auto v = number(t[1]); v && *v >= 0 && *v <= 255)
            out_.story.story_changes.push_back(StoryChange{int(*v), Diagnostic{file_, l.line, l.col, false, {}}});
    }
    end_item();
}

void Compiler::finish_labels() {
    std::map<std::string, size_t> by_name;
    std::set<int> taken;
    for (size_t i = 0; i < labels_.size(); ++i) {
        Label& lab = labels_[i];
        if (i == kMaxLabels)
            error(lab.loc, "more than 1,024 labels: a story's label table holds 1,024; split the "
                           "story into two with @story");
        if (auto [it, fresh] = by_name.emplace(lab.name, i); !fresh) {
            error(lab.loc, "label '" + lab.name + "' is already defined on line " +
                               std::to_string(labels_[it->second].loc.line) + ": rename one");
        }
        if (lab.number >= 0 && !taken.insert(lab.number).second)
            error(lab.loc, "label number " + std::to_string(lab.number) +
                               " is already taken: choose another or leave the number out");
    }
    int next = 0;
    for (Label& lab : labels_) {
        if (lab.number >= 0) continue;
        while (taken.count(next)) ++next;
        if (next >= int(kMaxLabels)) break;  // reported above
        lab.number = next;
        taken.insert(next);
    }
    for (const LabelRef& r : refs_) {
        auto it = by_name.find(r.name);
        if (it == by_name.end()) {
            error(r.loc, "unknown label '" + r.name + "': define it with a line '*" + r.name +
                             "' where the story should go on");
            continue;
        }
        Label& lab = labels_[it->second];
        lab.referenced = true;
        if (lab.number < 0) continue;
        adv()[r.patch] = uint8_t(lab.number & 0xFF);
        adv()[r.patch + 1] = uint8_t(lab.number >> 8);
    }
    std::vector<uint8_t> table(kMaxTableBytes, 0);
    int max_number = -1;
    for (const Label& lab : labels_) {
        if (lab.number < 0) continue;
        table[2 * lab.number] = uint8_t(lab.offset & 0xFF);
        table[2 * lab.number + 1] = uint8_t(lab.offset >> 8);
        max_number = std::max(max_number, lab.number);
    }
    table.resize(table_bytes_.value_or(size_t(2 * (max_number + 1))));
    out_.story.idx = std::move(table);
    for (const Label& lab : labels_) out_.story.labels.push_back({lab.name, lab.number, lab.offset, lab.loc.line});
    for (const Item& it : items_) out_.story.item_lines.push_back({it.offset, it.loc.line});
}

void Compiler::analyse_flow() {
    std::map<std::string, const Label*> by_name;
    for (const Label& lab : labels_) {
        by_name.emplace(lab.name, &lab);
        if (!lab.referenced)
            warn(lab.loc, "label '" + lab.name + "' is never jumped to");
    }
    const size_t end = adv().size();
    std::map<size_t, size_t> item_at;
    for (size_t i = 0; i < items_.size(); ++i) item_at.emplace(items_[i].offset, i);
    std::vector<bool> seen(items_.size(), false);
    std::set<std::pair<int, int>> warned;
    auto off_end = [&](Loc l, const std::string& msg) {
        if (warned.insert({l.line, l.col}).second) warn(l, msg);
    };
    std::vector<size_t> work;
    if (items_.empty()) off_end(Loc{1, 1}, "the script is empty: the story ends at once");
    else work.push_back(0);
    auto go = [&](size_t offset, Loc from, const std::string& via) {
        if (offset >= end) {
            off_end(from, via + " leads past the end of the script: end the story with @end, "
                              "@jump or @story");
            return;
        }
        auto it = item_at.find(offset);
        if (it != item_at.end()) work.push_back(it->second);
    };
    while (!work.empty()) {
        size_t i = work.back();
        work.pop_back();
        if (seen[i]) continue;
        seen[i] = true;
        const Item& it = items_[i];
        if (it.flow == Flow::fall || it.flow == Flow::branch) {
            if (it.offset + it.size >= end)
                off_end(it.loc, "the story can run past the end of the script after this line: "
                                "end it with @end, @jump or @story");
            else
                go(it.offset + it.size, it.loc, "this line");
        }
        for (const std::string& t : it.targets) {
            auto l = by_name.find(t);
            if (l != by_name.end()) go(l->second->offset, l->second->loc, "label '" + t + "'");
        }
    }
}

// Text that is on the screen when a picture or a clear replaces it, or when the story ends, with
// no wait for the reader in between: the reader never gets to read it. Follows the source in
// order, along the way the story falls through.
void Compiler::analyse_unread_text() {
    const std::vector<uint8_t>& a = adv();
    bool pending = false;
    int chars = 0;  // since the last wait
    for (const Item& it : items_) {
        uint8_t b0 = a[it.offset];
        bool page = it.size == 2 && b0 == 0xFF && a[it.offset + 1] == 0xFF;
        if (it.raw || page || (b0 == 0x22 && a[it.offset + 1] == 6)) {  // unknown, or a wait
            pending = false;
            chars = 0;
            continue;
        }
        if (b0 != 0x22 || a[it.offset + 1] == 13) {  // a character, or a number shown
            pending = true;
            if (b0 != 0x22 && ++chars == 120) pending = false, chars = 0;  // the full page waits
            continue;
        }
        uint8_t cmd = a[it.offset + 1];
        bool erases = cmd == 2 || (cmd == 3 && (a[it.offset + 2] == 1 || a[it.offset + 2] == 2));
        if (pending && erases)
            warn(it.loc, "the text before this line is replaced before the reader can read it: "
                         "put @page before it");
        if (pending && cmd == 12)
            warn(it.loc, "the story ends right after text the reader cannot read: put @page "
                         "before @end");
        if (erases || it.flow == Flow::jump || it.flow == Flow::stop) pending = false, chars = 0;
    }
}

CompileResult Compiler::run(bool warnings) {
    for (size_t s = 0; s <= src_.size();) {
        size_t e = src_.find('\n', s);
        if (e == std::string_view::npos) e = src_.size();
        std::string_view line = src_.substr(s, e - s);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (lines_.empty() && line.substr(0, 3) == "\xEF\xBB\xBF") line.remove_prefix(3);
        lines_.push_back(line);
        if (e == src_.size()) break;
        s = e + 1;
    }
    for (size_t n = 0; n < lines_.size();) {
        std::string_view line = lines_[n];
        int line_no = int(n) + 1;
        ++n;
        size_t i = 0;
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i == line.size() || line[i] == '#') continue;
        if (line[i] == '@') command_line(line, line_no, i, n);
        else if (line[i] == '*') label_line(line, line_no, i);
        else text_line(line, line_no);
    }
    if (out_.story.number < 0)
        error(Loc{1, 1}, "the story number is not declared: start the source with "
                         "'@story_number N' (N from 0 to 255)");
    finish_labels();
    if (adv().size() > kMaxScriptBytes) {
        Loc l{1, 1};
        for (const Item& it : items_)
            if (it.offset + it.size > kMaxScriptBytes) { l = it.loc; break; }
        error(l, "the script is " + std::to_string(adv().size()) +
                     " bytes, over the 64,000 a story can hold (it passes the limit here): move "
                     "the rest into another story and change to it with @story");
    }
    if (warnings && out_.ok()) {
        analyse_flow();
        analyse_unread_text();
    }
    std::stable_sort(out_.diagnostics.begin(), out_.diagnostics.end(),
                     [](const Diagnostic& a, const Diagnostic& b) {
                         return std::tie(a.line, a.column) < std::tie(b.line, b.column);
                     });
    return std::move(out_);
}

}  // namespace

CompileResult compile(std::string_view source, const std::string& file, bool warnings) {
    return Compiler(source, file).run(warnings);
}

std::vector<Diagnostic> check_story_changes(const std::vector<CompileResult>& results) {
    std::set<int> known;
    for (const auto& r : results)
        if (r.story.number >= 0) known.insert(r.story.number);
    std::vector<Diagnostic> out;
    for (const auto& r : results)
        for (const StoryChange& c : r.story.story_changes)
            if (!known.count(c.number)) {
                Diagnostic d = c.where;
                d.error = false;
                d.message = "@story " + std::to_string(c.number) +
                            " changes to a story with no source given here (" +
                            adv_name(c.number) + ")";
                out.push_back(d);
            }
    return out;
}

// ---- Decompiler -------------------------------------------------------------------------------

namespace {

struct DItem {
    size_t offset, size;
    std::string line;     // the source line, or empty for a story character
    char32_t ch = 0;      // story character
    std::vector<int> refs;
};

}  // namespace

std::string decompile(std::span<const uint8_t> adv, std::span<const uint8_t> idx, int number) {
    if (adv.size() > kMaxScriptBytes)
        throw std::runtime_error("the script is " + std::to_string(adv.size()) +
                                 " bytes, over the 64,000 the player loads");
    if (idx.size() > kMaxTableBytes)
        throw std::runtime_error("the label table is " + std::to_string(idx.size()) +
                                 " bytes, over the 2,048 the player loads");
    const size_t n = adv.size();
    std::vector<DItem> items;
    auto raw = [&](size_t at, size_t len, const std::string& note) {
        std::string s = "@bytes";
        for (size_t k = 0; k < len; ++k) s += " " + hex2(adv[at + k]);
        if (!note.empty()) s += "  # " + note;
        items.push_back(DItem{at, len, s, 0, {}});
    };
    auto label_ok = [&](size_t at) { return adv[at + 1] <= 3; };
    auto label_no = [&](size_t at) { return int(adv[at + 1]) * 256 + adv[at]; };
    auto name = [](int l) { return "L" + std::to_string(l); };
    for (size_t p = 0; p < n;) {
        if (adv[p] == 0x22) {
            if (p + 1 >= n) { raw(p, n - p, "a lone command byte at the end"); break; }
            uint8_t cmd = adv[p + 1];
            const CommandInfo* ci = command_by_number(cmd);
            if (!ci) {
                raw(p, 2, "unknown command " + std::to_string(cmd) + ", skipped by the player");
                p += 2;
                continue;
            }
            if (cmd == 6) {
                // The choice record, if it is one this compiler writes.
                size_t q = p + 2;
                bool good = q < n && adv[q] >= 1 && adv[q] <= 9;
                int count = good ? adv[q] : 0;
                ++q;
                std::vector<std::string> answers;
                for (int a = 0; good && a < count; ++a) {
                    std::string text;
                    int chars = 0;
                    for (;;) {
                        if (q + 1 >= n) { good = false; break; }
                        if (adv[q] == 0xFF || adv[q + 1] == 0xFF) {
                            good = adv[q] == 0xFF && adv[q + 1] == 0xFF;
                            q += 2;
                            break;
                        }
                        auto c = from_sjis(uint16_t(adv[q] << 8 | adv[q + 1]));
                        if (!c || ++chars > 12) { good = false; break; }
                        append_utf8(text, *c);
                        q += 2;
                    }
                    answers.push_back(text);
                }
                std::vector<int> refs;
                for (int a = 0; good && a < count; ++a, q += 2) {
                    if (q + 1 >= n || !label_ok(q)) { good = false; break; }
                    refs.push_back(label_no(q));
                }
                if (!good) {
                    raw(p, 2, "a choice record the compiler cannot write; its bytes follow");
                    p += 2;
                    continue;
                }
                std::string s = "@choice";
                for (int a = 0; a < count; ++a) s += "\n- " + answers[a] + " -> " + name(refs[a]);
                items.push_back(DItem{p, q - p, s, 0, refs});
                p = q;
                continue;
            }
            size_t len = 2 + std::char_traits<char>::length(ci->operands) +
                         (std::string_view(ci->operands).find('L') != std::string_view::npos);
            if (p + len > n) { raw(p, n - p, "a command cut off by the end of the file"); break; }
            std::string s = std::string("@") + ci->name;
            std::vector<int> refs;
            bool good = true;
            size_t q = p + 2;
            for (const char* o = ci->operands; *o && good; ++o) {
                uint8_t v = adv[q];
                switch (*o) {
                case 'n': case 'a': case 'b': s += " " + std::to_string(v); ++q; break;
                case 'o': good = v >= 1 && v <= 10; if (good) s += std::string(" ") + kFlagOps[v - 1]; ++q; break;
                case 'c': good = v >= 1 && v <= 12; if (good) s += std::string(" ") + kComparisons[v - 1]; ++q; break;
                case 'w': good = v <= 1; s += v ? " light" : " dark"; ++q; break;
                case 'L':
                    good = label_ok(q);
                    if (good) { refs.push_back(label_no(q)); s += " " + name(label_no(q)); }
                    q += 2;
                    break;
                }
            }
            if (!good) {
                raw(p, len, std::string("@") + ci->name + " with an operand outside the language");
            } else {
                items.push_back(DItem{p, len, s, 0, refs});
            }
            p += len;
            continue;
        }
        if (p + 1 >= n) { raw(p, 1, "a lone byte at the end"); break; }
        if (adv[p] == 0xFF && adv[p + 1] == 0xFF) {
            items.push_back(DItem{p, 2, "@page", 0, {}});
            p += 2;
            continue;
        }
        uint16_t code = uint16_t(uint8_t(adv[p] + kLeadDisplacement) << 8 |
                                 uint8_t(adv[p + 1] + kTrailDisplacement));
        auto c = from_sjis(code);
        if (c) items.push_back(DItem{p, 2, "", *c, {}});
        else raw(p, 2, "a character with no Unicode form");
        p += 2;
    }

    // Labels: those at an item's start become "*L<number>" there; the others keep their offset.
    std::vector<uint8_t> table(idx.begin(), idx.end());
    if (table.size() % 2) table.push_back(0);
    std::set<int> referenced;
    for (const DItem& it : items) referenced.insert(it.refs.begin(), it.refs.end());
    std::set<size_t> starts{n};
    for (const DItem& it : items) starts.insert(it.offset);
    std::map<size_t, std::vector<int>> at;   // offset -> label numbers
    std::vector<std::pair<int, unsigned>> fixed;
    std::set<int> named;
    for (size_t k = 0; k < table.size() / 2; ++k) {
        unsigned v = table[2 * k] | unsigned(table[2 * k + 1]) << 8;
        bool ref = referenced.count(int(k));
        if (v == 0 && !ref) continue;  // an unused entry: the compiler writes 0 there
        if (starts.count(v)) at[v].push_back(int(k));
        else fixed.push_back({int(k), v});
        named.insert(int(k));
    }
    for (int r : referenced)  // beyond the table: the player reads what a longer table left
        if (!named.count(r)) fixed.push_back({r, 0u}), named.insert(r);
    // Numbers in source order are written only where plain order would not give them.
    std::vector<int> order;
    for (auto& [off, nums] : at) order.insert(order.end(), nums.begin(), nums.end());
    std::set<int> taken;
    for (auto& f : fixed) taken.insert(f.first);
    bool auto_numbers = true;
    int next = 0;
    for (int num : order) {
        while (taken.count(next)) ++next;
        if (num != next) { auto_numbers = false; break; }
        taken.insert(next);
    }
    int max_number = named.empty() ? -1 : *named.rbegin();

    std::string out = "# Decompiled from " + adv_name(number) + " and " + idx_name(number) + "\n";
    out += "@story_number " + std::to_string(number) + "\n";
    if (size_t(2 * (max_number + 1)) != idx.size())
        out += "@label_table_bytes " + std::to_string(idx.size()) + "\n";
    for (auto& [k, v] : fixed) out += "@label " + name(k) + " " + std::to_string(k) + " " + std::to_string(v) + "\n";
    // Text lines break where the screen's lines would, as far as the order of the source tells:
    // a page end or a fresh window starts at column 0.
    std::string text;
    int column = 0;
    auto flush = [&] {
        if (!text.empty()) out += text + "\n";
        text.clear();
    };
    auto labels_at = [&](size_t off) {
        auto it = at.find(off);
        if (it == at.end()) return;
        flush();
        for (int num : it->second)
            out += "*" + name(num) + (auto_numbers ? "" : " " + std::to_string(num)) + "\n";
    };
    for (const DItem& it : items) {
        labels_at(it.offset);
        if (it.line.empty()) {
            append_utf8(text, it.ch);
            if (++column == 30) column = 0, flush();
            continue;
        }
        flush();
        out += it.line + "\n";
        if (it.line == "@page" || it.line.rfind("@picture", 0) == 0 || it.line == "@clear 1" ||
            it.line == "@clear 2" || it.line.rfind("@window_style", 0) == 0)
            column = 0;
    }
    labels_at(n);
    flush();
    return out;
}

}  // namespace story
