#include "story_compiler.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>

#include "files/bounded_read.h"
#include "layout.h"
#include "sjis.h"

namespace story {

std::string format(const Diagnostic& d) {
    return d.file + ":" + std::to_string(d.line) + ":" + std::to_string(d.column) + ": " +
           (d.error ? "error: " : "warning: ") + d.message;
}

// Warnings do not count against a result, and an empty list of diagnostics is a success.
bool CompileResult::ok() const {
    return std::none_of(diagnostics.begin(), diagnostics.end(),
                        [](const Diagnostic& d) { return d.error; });
}

// The number is padded to two digits and not cut: 7 gives STORY07.ADV and 123 gives STORY123.ADV.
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

// ---- Helpers shared by the compiler and the decompiler -----------------------------------------

namespace {

// Counts from 1 so that 0 can mean "not found". Flag operations and comparisons are stored in the
// script with this very number; window styles are stored from 0, so their caller subtracts 1.
template <size_t N>
int index_of(const char* const (&names)[N], std::string_view n) {
    for (size_t i = 0; i < N; ++i)
        if (n == names[i]) return int(i) + 1;
    return 0;
}
// The name of code index i, or nullptr for a code outside the list.
template <size_t N>
const char* name_of(const char* const (&names)[N], size_t i) {
    return i < N ? names[i] : nullptr;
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
    return s + ", page, bytes, label, label_table_bytes, story_number, layout, temporary_flags";
}

std::string hex2(uint8_t b) {
    char t[3];
    std::snprintf(t, sizeof t, "%02X", b);
    return t;
}

// ---- Compiler ---------------------------------------------------------------------------------

struct Loc {
    // Both count from 1, and a column counts characters, not bytes.
    int line = 0, col = 0;
};

struct Token {
    std::string text;
    Loc loc;
};

// One unit of the script: a character, a page end, a command with its operands, or a run of raw
// bytes. Items lie in the order of their bytes without gaps, so offset + size of one is the offset
// of the next; the layout and the flow check both rely on that.
struct Item {
    size_t offset = 0, size = 0;
    Loc loc;
    Flow flow = Flow::fall;
    // Label names as written in the source. They are looked up late, because a jump may name a
    // label that is defined further down.
    std::vector<std::string> targets;
    bool raw = false;  // @bytes
    char32_t ch = 0;   // a story character: which
    bool soft = false;            // a blank between words, left out at the start of a line
    bool newline_before = false;  // a paragraph or line end comes before this item
};

// Where the next character goes, as the interpreter moves it.
struct Pos {
    int8_t line = 0, col = 0;
    bool fresh = true;     // no window shown: the next character opens one at its top
    bool start = false;    // at the top of a page begun by a page end or a fresh window
    bool newline = false;  // a paragraph or line end waits for the next text
    // The page was begun by the 120th character of the one before, drawn from this source line.
    bool spilled = false;
    int spill_line = 0;
    auto operator<=>(const Pos&) const = default;
};
using States = std::set<Pos>;

// What the layout puts before an item: blanks to the end of the line, a page end, or nothing;
// or it leaves the item out (a blank at a line start, a page end right after a full page).
struct Pad {
    int spaces = 0;
    bool page = false;
    bool drop = false;
    bool operator==(const Pad&) const = default;
};

// How an item moves the text position.
enum class Kind { text, page, number, reset, neutral, other };

// A positional label comes from a '*' line and moves with the text when padding is inserted. One
// from @label is not positional: its offset is a literal number that stays as written, even if it
// points into the middle of an item.
struct Label {
    std::string name;
    int number = -1;       // -1: assigned in order
    bool positional = true;
    size_t offset = 0;
    Loc loc;
    bool referenced = false;
};

// A use of a label. Its two bytes are zero until finish_labels knows the number, and place_pads
// must move patch together with the item that holds it.
struct LabelRef {
    std::string name;
    size_t patch;  // offset in the script of the label's two bytes
    Loc loc;
};

// Which ASCII quotes are open, so that they pair by position: the first " opens, the next closes,
// whatever stands before them (Japanese punctuation included).
struct Quotes {
    bool double_open = false, single_open = false;
};

// Counts the bytes before byte_index that are not UTF-8 continuation bytes, starting from 1. In
// "é*" the star is byte 2, but the second byte of é is not counted, so its column is 2.
int columns(std::string_view s, size_t byte_index) {
    int col = 1;
    for (size_t i = 0; i < byte_index && i < s.size(); ++i)
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) ++col;
    return col;
}

class Compiler {
public:
    // The source is held as a view, and lines_ holds views into it, so the text must outlive the
    // compiler object.
    Compiler(std::string_view src, const std::string& file) : src_(src), file_(file) {}
    // Moves the result out at its end, so an object serves for one run.
    CompileResult run(const CompileOptions& options);

private:
    void error(Loc l, std::string msg) { diag(l, true, std::move(msg)); }
    void warn(Loc l, std::string msg) { diag(l, false, std::move(msg)); }
    void diag(Loc l, bool err, std::string msg) {
        // A file of garbage has an error on every line: the first ones are told, the rest counted.
        if (out_.diagnostics.size() >= kMaxDiagnostics) {
            ++untold_;
            // Remembers whether a dropped message was an error. The closing summary takes that
            // severity, so a result whose errors were all dropped still fails ok().
            untold_errors_ = untold_errors_ || err;
            return;
        }
        out_.diagnostics.push_back(Diagnostic{file_, l.line, l.col, err, std::move(msg)});
    }
    size_t untold_ = 0;
    bool untold_errors_ = false;

    std::vector<Token> tokens(std::string_view line, size_t from, int line_no);
    void text_line(std::string_view line, int line_no);
    void put_char(Loc l, char32_t ch, bool soft);
    std::optional<char32_t> source_char(char32_t c, char32_t before, char32_t after);
    void command_line(std::string_view line, int line_no, size_t at, size_t& next_line);
    void label_line(std::string_view line, int line_no, size_t at);
    void choice(const Token& at, size_t& next_line);
    std::optional<uint8_t> byte_operand(const Token& t, const char* what);
    std::optional<long> number(const Token& t);
    void put_label_ref(const Token& t);
    void finish_labels();
    void unused_labels();
    void analyse_flow();
    void analyse_unread_text();
    void analyse_screen();
    // The layout: follows the text position through the story and pads where the rules ask.
    Kind kind_of(const Item& it) const;
    void set_text(const CompileOptions& options);
    bool layout_pass(const std::vector<Pos>& entry, bool final, bool warnings);
    void place_pads();
    void warn_orphans(const States& S, Loc wait);
    std::set<int> orphans_;  // spilling lines told

    Item& begin_item(Loc l) {
        items_.push_back(Item{adv().size(), 0, l, Flow::fall, {}});
        if (clearing_) return items_.back();  // the clears of flags for one play
        items_.back().newline_before = break_pending_;
        break_pending_ = false;
        if (!layout_loc_) layout_loc_ = l;
        body_ = true;
        return items_.back();
    }
    // The flags for one play set to 0, at the story's start and before each @end.
    void clear_temporary_flags(Loc l, const std::vector<uint8_t>& flags) {
        clearing_ = true;
        for (uint8_t f : flags) {
            begin_item(l);
            for (uint8_t b : {kCommandMark, uint8_t(Op::flag), f, uint8_t(1), uint8_t(0)})
                adv().push_back(b);
            end_item();
        }
        clearing_ = false;
    }
    void temporary_flags_line(const std::vector<Token>& t, Loc l);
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
    // Layout.
    bool exact_ = false;               // @layout exact: characters stay where they are written
    bool body_ = false;                // text, a command or a label has come
    bool clearing_ = false;            // the items being written clear flags for one play
    std::vector<bool> temporary_ = std::vector<bool>(256, false);
    std::optional<Loc> layout_loc_;    // the first item (or the @layout line)
    bool break_pending_ = false;       // a blank line or a line end with a backslash was read
    bool joins_text_ = false;          // the previous source line was text of this paragraph
    char32_t last_char_ = 0;           // the last story character written
    char32_t last_raw_ = 0;            // ... as typed, when that was ASCII (else 0)
    Quotes quotes_;                    // the ASCII quotes open in this paragraph
    std::map<size_t, size_t> changes_;  // item index of a @story -> its StoryChange
    std::vector<Pad> pads_;
    std::vector<int> next_, prev_;      // the text stream: the next and previous character
    std::vector<bool> attached_;        // the character stays on the line of the one before
    std::map<size_t, States> entries_;  // item index -> positions that jumps bring there
    std::set<size_t> warned_;
};

// Accepts decimal digits or 0x with hexadecimal digits, and the whole word must be used: 0x1F
// gives 31, while 12a and a bare 0x give nothing. A minus sign is accepted too, so callers check
// the lower bound as well as the upper.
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

// Reports the error itself, so a caller needs no message of its own and can go on with a
// substitute value.
std::optional<uint8_t> Compiler::byte_operand(const Token& t, const char* what) {
    auto v = number(t);
    if (!v || *v < 0 || *v > 255) {
        error(t.loc, std::string(what) + " must be a number from 0 to 255, not '" + files::printable(t.text) + "'");
        return std::nullopt;
    }
    return uint8_t(*v);
}

// Splits a command or label line into words; a word starting with # begins a comment.
std::vector<Token> Compiler::tokens(std::string_view line, size_t from, int line_no) {
    std::vector<Token> out;
    size_t i = from;
    // The column is counted along, so that a line of many words costs its length, not its square.
    int col = columns(line, from);
    auto skip = [&](size_t to) {
        // columns counts from 1, so the count for the piece alone, less 1, is the number of
        // characters in it.
        col += columns(line.substr(i, to - i), to - i) - 1;
        i = to;
    };
    while (i < line.size()) {
        size_t w = i;
        while (w < line.size() && (line[w] == ' ' || line[w] == '\t')) ++w;
        skip(w);
        if (i >= line.size() || line[i] == '#') break;
        size_t s = i;
        int at = col;
        while (w < line.size() && line[w] != ' ' && line[w] != '\t') ++w;
        skip(w);
        out.push_back(Token{std::string(line.substr(s, i - s)), Loc{line_no, at}});
    }
    return out;
}

void Compiler::put_label_ref(const Token& t) {
    // The position must be noted before the two bytes are appended. The name also goes into the
    // current item's targets, which the layout and the flow check follow without looking at the
    // bytes.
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

bool ascii_letter(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }

// The form of an ASCII quote given the characters around it: " pairs by position; ' pairs too,
// except where it is an apostrophe (between letters, as in don't, or after a word with no single
// quote open, as in James').
char32_t quote_form(char32_t c, char32_t before, char32_t after, Quotes& q) {
    if (c == U'"') {
        q.double_open = !q.double_open;
        return q.double_open ? U'“' : U'”';
    }
    if (layout::word_char(before) && ascii_letter(after)) return U'’';
    if (q.single_open) {
        q.single_open = false;
        return U'’';
    }
    if (layout::word_char(before)) return U'’';
    q.single_open = true;
    return U'‘';
}

// A character of real text with an obvious form in the font (0: nothing to show); the ASCII quotes
// are quote_form's.
char32_t obvious_form(char32_t c) {
    switch (c) {
    case U'\u00A0': case U'\u202F': case U'\u205F': return U'　';
    case U'\u200B': case U'\u00AD': case U'\uFEFF': return 0;  // invisible
    case U'\u00A5': return U'￥';
    case U'\u2011': return U'‐';
    case U'\u2012': case U'\u2013': return U'−';
    case U'\u2014': return U'―';
    case U'\u2022': case U'\u00B7': return U'・';
    default: break;
    }
    if (c >= 0x2000 && c <= 0x200A) return U'　';  // the typographic spaces
    return full_width(c);
}

// The characters of NEC's extra font row (Shift-JIS 8740h-879Ch) that the font does not have, and
// what to write for them in JIS X 0208.
struct Spelled {
    char32_t c;
    const char* as;
};
// Used for the wording of error messages alone. The source text itself is not replaced, so the
// writer decides on the new spelling and its length.
constexpr Spelled kNecRow[] = {
    {U'㍉', "ミリ"}, {U'㌔', "キロ"}, {U'㌢', "センチ"}, {U'㍍', "メートル"}, {U'㌘', "グラム"},
    {U'㌧', "トン"}, {U'㌃', "アール"}, {U'㌶', "ヘクタール"}, {U'㍑', "リットル"}, {U'㍗', "ワット"},
    {U'㌍', "カロリー"}, {U'㌦', "ドル"}, {U'㌣', "セント"}, {U'㌫', "パーセント"},
    {U'㍊', "ミリバール"}, {U'㌻', "ページ"}, {U'㎜', "ｍｍ"}, {U'㎝', "ｃｍ"}, {U'㎞', "ｋｍ"},
    {U'㎎', "ｍｇ"}, {U'㎏', "ｋｇ"}, {U'㏄', "ｃｃ"}, {U'㎡', "ｍ２"}, {U'㍻', "平成"},
    {U'〝', "“"}, {U'〟', "”"}, {U'№', "Ｎｏ．"}, {U'㏍', "Ｋ．Ｋ．"}, {U'℡', "ＴＥＬ"},
    {U'㊤', "（上）"}, {U'㊥', "（中）"}, {U'㊦', "（下）"}, {U'㊧', "（左）"}, {U'㊨', "（右）"},
    {U'㈱', "（株）"}, {U'㈲', "（有）"}, {U'㈹', "（代）"}, {U'㍾', "明治"}, {U'㍽', "大正"},
    {U'㍼', "昭和"}, {U'∮', "∫"}, {U'∑', "Σ"}, {U'∟', "∠"}, {U'⊿', "△"},
};

// What to write instead of a character that has no code in the font.
std::string replacement_hint(char32_t c) {
    if (c >= 0xFF61 && c <= 0xFF9F) return "write it in full-width katakana";
    const std::string nec = "NEC's extra font row is not in the font: ";
    if (c >= 0x2460 && c <= 0x2473)  // ① to ⑳
        return nec + "write (" + std::to_string(c - 0x2460 + 1) + ") instead";
    if (c >= 0x2160 && c <= 0x2169) {  // Ⅰ to Ⅹ
        std::string roman;
        for (char ch : ascii_fallback(c)) append_utf8(roman, full_width(char32_t(ch)));
        return nec + "write '" + roman + "' instead";
    }
    for (const Spelled& s : kNecRow)
        if (s.c == c) return nec + "write '" + s.as + "' instead";
    if (c >= 0x3031 && c <= 0x3035)
        return "the vertical repeat mark is written across in JIS X 0208: '〳〵' as '／＼', '〴〵' as "
               "'／″＼'";
    if (auto forms = jis_forms(c); !forms.empty()) {
        std::string s = "write its form in JIS X 0208 (the PC-98 font), '" + forms[0] + "'";
        for (size_t i = 1; i < forms.size(); ++i) s += " or '" + forms[i] + "'";
        return s + ", instead";
    }
    std::string a = ascii_fallback(c);
    if (!a.empty()) return "write '" + a + "' instead";
    return "use a character of JIS X 0208 (the PC-98 font) instead";
}

// What stands on either side of a source line end, for the blank the end may stand for: Latin
// letters and digits, and the punctuation of Latin text as typed in ASCII (after a word: , . ; : !
// ? ) ] } " ' %; before one: ( [ { " ' $ #).
bool ascii_alnum(char32_t r) { return ascii_letter(r) || (r >= U'0' && r <= U'9'); }
bool latin_before(char32_t c, char32_t raw) {
    return layout::word_char(c) || ascii_alnum(raw) ||
           (raw && std::string_view(",.;:!?)]}\"'%").find(char(raw)) != std::string_view::npos);
}
bool latin_after(char32_t c, char32_t raw) {
    return layout::word_char(c) || ascii_alnum(raw) ||
           (raw && std::string_view("([{\"'$#").find(char(raw)) != std::string_view::npos);
}
// A kana or kanji that Japanese typesetting sets a blank beside next to Latin text: not
// punctuation, a bracket or a small kana.
bool japanese_word(char32_t c) {
    const bool kana = c >= U'ぁ' && c <= U'ヿ';
    const bool kanji = (c >= 0x4E00 && c <= 0x9FFF) || c == U'々' || c == U'〆';
    return (kana || kanji) && !layout::no_line_start(c) && !layout::no_line_end(c);
}

// Appends one character as an item of its own, which is what lets the layout put padding before
// any single character.
void Compiler::put_char(Loc l, char32_t ch, bool soft) {
    auto code = to_sjis(ch);
    if (!code) return;  // reported by the caller
    Item& it = begin_item(l);
    it.ch = ch;
    it.soft = soft;
    adv().push_back(uint8_t((*code >> 8) - kLeadDisplacement));
    adv().push_back(uint8_t((*code & 0xFF) - kTrailDisplacement));
    end_item();
    last_char_ = ch;
}

void Compiler::text_line(std::string_view line, int line_no) {
    size_t b = 0, e = line.size();
    while (b < e && (line[b] == ' ' || line[b] == '\t')) ++b;
    while (e > b && (line[e - 1] == ' ' || line[e - 1] == '\t')) --e;
    // In the set layout a lone backslash that ends the line ends the screen line too.
    bool line_end = false;
    if (!exact_ && e == line.size() && e > b && line[e - 1] == '\\') {
        size_t n = 0;
        while (n < e - b && line[e - 1 - n] == '\\') ++n;
        if (n % 2) line_end = true, --e;
    }
    // A trailing backslash-space keeps its space.
    if (e < line.size() && e > b && line[e - 1] == '\\') ++e;
    size_t i = b;
    int col = columns(line, b);
    bool first = true;
    char32_t before = joins_text_ ? last_char_ : 0;
    // The raw character after position at (0 at the end of the text), for the quotes.
    auto raw_after = [&](size_t at) -> char32_t {
        size_t k = at;
        if (k >= e) return 0;
        return next_utf8(line, k).value_or(0);
    };
    while (i < e) {
        Loc l{line_no, col++};
        size_t start = i;
        auto c = next_utf8(line, i);
        if (!c) {
            error(l, "this is not UTF-8 text: save the source file as UTF-8");
            continue;
        }
        bool escaped = false;
        if (*c == U'\\') {
            if (i >= e) {
                error(l, "a backslash at the end of a line escapes nothing: write \\\\ for a "
                         "backslash");
                break;
            }
            ++col;
            escaped = true;
            c = next_utf8(line, i);
            if (!c) {
                error(l, "this is not UTF-8 text: save the source file as UTF-8");
                continue;
            }
        }
        char32_t ch = obvious_form(*c);
        if (!escaped && (*c == U'"' || *c == U'\''))
            ch = quote_form(*c, before, raw_after(i), quotes_);
        if (!escaped && *c == U'`') quotes_.single_open = true;  // `quoted' as plain text writes it
        // Three full stops are an ellipsis.
        if (!escaped && *c == U'.' && e - i >= 2 && line[i] == '.' && line[i + 1] == '.')
            ch = U'…', i += 2, col += 2;
        before = ch ? ch : before;
        if (ch == 0) continue;
        if (!to_sjis(ch)) {
            std::string shown(line.substr(start, i - start));
            char u[16];
            std::snprintf(u, sizeof u, "U+%04X", unsigned(*c));
            if (*c < 0x20 || *c == 0x7F) shown = "control character";
            error(l, "'" + shown + "' (" + u + ") has no double-byte Shift-JIS code: " +
                         replacement_hint(*c));
            continue;
        }
        // Where a source line ends between Latin text, or between Latin text and a Japanese word,
        // the line end is a blank, as it is in English; next to Japanese punctuation, brackets
        // and between Japanese words it is nothing.
        const char32_t raw = *c < 0x80 ? *c : 0;
        if (first && !exact_ && joins_text_ &&
            ((latin_before(last_char_, last_raw_) && (latin_after(ch, raw) || japanese_word(ch))) ||
             (japanese_word(last_char_) && latin_after(ch, raw))))
            put_char(l, U'　', true);
        first = false;
        put_char(l, ch, !exact_ && !escaped && *c == U' ');
        last_raw_ = raw;
    }
    joins_text_ = !line_end;
    if (line_end) break_pending_ = true;
}

void Compiler::label_line(std::string_view line, int line_no, size_t at) {
    auto t = tokens(line, at + 1, line_no);
    Loc l{line_no, columns(line, at)};
    const std::string as_text = ": a line that starts with '*' is a label; to show it as text, "
                                "write '\\*' at its start";
    if (at + 1 < line.size() && line[at + 1] == '*') {
        error(l, "'**' starts no label" + as_text + ", as in '\\** 注意 **'");
        return;
    }
    if (t.empty() || t[0].loc.col != l.col + 1) {
        error(l, "a label needs a name right after '*', as in '*forest'" +
                     std::string(t.empty() ? "" : as_text));
        return;
    }
    Label lab{t[0].text, -1, true, adv().size(), l};
    if (t.size() >= 2) {
        auto v = number(t[1]);
        if (!v || *v < 0 || *v >= long(kMaxLabels)) {
            error(t[1].loc, "a label number must be from 0 to 1023, not '" + files::printable(t[1].text) + "'" +
                                (v ? "" : "; if the line is text, write '\\*' at its start"));
            return;
        }
        lab.number = int(*v);
    }
    if (t.size() > 2)
        error(t[2].loc, "unexpected '" + files::printable(t[2].text) + "' after the label" + as_text);
    labels_.push_back(lab);
    body_ = true;
}

// @temporary_flags N N-M ...: flags for one play of the story, declared at its top.
void Compiler::temporary_flags_line(const std::vector<Token>& t, Loc l) {
    if (body_) {
        error(l, "@temporary_flags must come at the top of the source, before any text, label or "
                 "command");
        return;
    }
    if (t.size() < 2) {
        error(l, "@temporary_flags needs flag numbers or ranges, as in '@temporary_flags 10 20-29'");
        return;
    }
    std::vector<uint8_t> fresh;
    for (size_t k = 1; k < t.size(); ++k) {
        const std::string& w = t[k].text;
        const size_t dash = w.find('-', 1);
        auto lo = number(Token{w.substr(0, dash), t[k].loc});
        auto hi = dash == std::string::npos ? lo : number(Token{w.substr(dash + 1), t[k].loc});
        if (!lo || !hi || *lo < 0 || *hi > 255 || *lo > *hi) {
            error(t[k].loc, "write each flag for one play as N or N-M, from 0 to 255 (the lower "
                            "first), not '" + files::printable(w) + "'");
            continue;
        }
        for (long f = *lo; f <= *hi; ++f)
            if (!temporary_[size_t(f)]) {
                temporary_[size_t(f)] = true;
                fresh.push_back(uint8_t(f));
            }
    }
    auto& all = out_.story.temporary_flags;
    all.insert(all.end(), fresh.begin(), fresh.end());
    if (!out_.story.temporary_flags_line) out_.story.temporary_flags_line = l.line;
    clear_temporary_flags(l, fresh);  // at the story's start
}

void Compiler::choice(const Token& at, size_t& next_line) {
    Item& it = begin_item(at.loc);
    it.flow = Flow::choice;
    adv().push_back(kCommandMark);
    adv().push_back(uint8_t(Op::choice));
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
        if (count == kMaxAnswers + 1)
            error(dash, "a choice has at most 9 answers: make this a second question");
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
        char32_t before = 0;
        Quotes answer_quotes;
        int col = columns(line, b);
        for (size_t counted = b; p < e;) {
            col += columns(line.substr(counted, p - counted), p - counted) - 1;
            counted = p;
            Loc l{line_no, col};
            size_t start = p;
            auto c = next_utf8(line, p);
            if (c && *c == U'\\' && p < e) c = next_utf8(line, p);
            if (!c) {
                error(l, "this is not UTF-8 text: save the source file as UTF-8");
                continue;
            }
            char32_t ch = obvious_form(*c);
            if (*c == U'"' || *c == U'\'') {
                size_t k = p;
                ch = quote_form(*c, before, k < e ? next_utf8(line, k).value_or(0) : 0, answer_quotes);
            }
            if (*c == U'.' && e - p >= 2 && line[p] == '.' && line[p + 1] == '.') ch = U'…', p += 2;
            if (ch == 0) continue;
            before = ch;
            auto code = to_sjis(ch);
            if (!code) {
                char u[16];
                std::snprintf(u, sizeof u, "U+%04X", unsigned(*c));
                error(l, "'" + std::string(line.substr(start, p - start)) + "' (" + u +
                             ") has no double-byte Shift-JIS code: " + replacement_hint(*c));
                continue;
            }
            if (++chars == kMaxAnswerChars + 1)
                error(l, "an answer has at most 12 characters: shorten it, or put the detail "
                         "into the question");
            adv().push_back(uint8_t(*code >> 8));
            adv().push_back(uint8_t(*code & 0xFF));
        }
        adv().push_back(kAnswerEndByte);
        adv().push_back(kAnswerEndByte);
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
        error(where, "@" + files::printable(name) + " takes " + std::to_string(n) +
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
    if (name == "layout") {
        if (!want(1, "@layout exact|typeset")) return;
        if (t[1].text != "exact" && t[1].text != "typeset") {
            error(t[1].loc, "unknown layout '" + t[1].text +
                                "': use typeset (the rules of Japanese line breaking, the default) "
                                "or exact (every character where it is written)");
            return;
        }
        if (layout_loc_) {
            error(l, "@layout must come before the story's first text or command (line " +
                         std::to_string(layout_loc_->line) + ")");
            return;
        }
        exact_ = t[1].text == "exact";
        layout_loc_ = l;
        return;
    }
    if (name == "temporary_flags") {
        temporary_flags_line(t, l);
        return;
    }
    if (name == "page") {
        if (!want(0, "@page")) return;
        begin_item(l);
        adv().push_back(kPageEndByte);
        adv().push_back(kPageEndByte);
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
                error(t[k].loc, "write each byte of @bytes as two hexadecimal digits, not '" + files::printable(s) +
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
            error(t[2].loc, "a label number must be from 0 to 1023, not '" + files::printable(t[2].text) + "'");
            return;
        }
        if (!off || *off < 0 || *off > 0xFFFF) {
            error(t[3].loc, "a label offset must be from 0 to 65535, not '" + files::printable(t[3].text) + "'");
            return;
        }
        labels_.push_back(Label{t[1].text, int(*n), false, size_t(*off), l});
        return;
    }
    if (name == "label_table_bytes") {
        if (!want(1, "@label_table_bytes N")) return;
        auto v = number(t[1]);
        if (!v || *v < 0 || *v > long(kMaxTableBytes)) {
            error(t[1].loc, "the label table holds 0 to 2048 bytes, not '" + files::printable(t[1].text) + "'");
            return;
        }
        table_bytes_ = size_t(*v);
        return;
    }
    const Command* ci = command_by_name(name);
    if (!ci) {
        error(l, "unknown command '@" + files::printable(name) + "': the commands are " + command_list());
        return;
    }
    if (has_record(*ci)) {
        if (!want(0, "@choice")) return;
        choice(t[0], next_line);
        return;
    }
    std::string usage = "@" + name;
    for (const char* o = ci->operands; *o; ++o)
        usage += *o == 'n' ? " N" : *o == 'a' ? " FLAG" : *o == 'b' ? " VALUE" : *o == 'o' ? " OPERATION"
                 : *o == 'c' ? " COMPARISON" : *o == 'w' ? " dark|light" : " LABEL";
    if (!want(std::char_traits<char>::length(ci->operands), usage.c_str())) return;
    if (ci->op == Op::end) clear_temporary_flags(l, out_.story.temporary_flags);
    Item& it = begin_item(l);
    it.flow = ci->flow;
    adv().push_back(kCommandMark);
    adv().push_back(uint8_t(ci->op));
    size_t k = 1;
    for (const char* o = ci->operands; *o; ++o, ++k) {
        const Token& op = t[k];
        switch (*o) {
        case 'n': adv().push_back(byte_operand(op, "the operand").value_or(0)); break;
        case 'a': adv().push_back(byte_operand(op, "a flag number").value_or(0)); break;
        case 'b': adv().push_back(byte_operand(op, "the value or flag number").value_or(0)); break;
        case 'o': {
            int v = index_of(kFlagOperations, op.text);
            if (!v) error(op.loc, "unknown flag operation '" + files::printable(op.text) + "': use one of " +
                                      list_of(kFlagOperations));
            adv().push_back(uint8_t(v));
            break;
        }
        case 'c': {
            int v = index_of(kComparisons, op.text);
            if (!v) error(op.loc, "unknown comparison '" + files::printable(op.text) + "': use one of " +
                                      list_of(kComparisons));
            adv().push_back(uint8_t(v));
            break;
        }
        case 'w': {
            int v = index_of(kWindowStyles, op.text) - 1;
            if (v < 0 && (op.text == "0" || op.text == "1")) v = op.text[0] - '0';
            if (v < 0)
                error(op.loc, "unknown window style '" + files::printable(op.text) + "': use dark (0) or light (1)");
            adv().push_back(uint8_t(std::max(v, 0)));
            break;
        }
        case 'L': put_label_ref(op); break;
        }
    }
    if (ci->op == Op::picture || ci->op == Op::music)  // music 0 stops the music
        if (auto v = number(t[1]); v && *v >= (ci->op == Op::music) && *v <= 255)
            out_.story.file_uses.push_back(
                FileUse{ci->op, int(*v), Diagnostic{file_, l.line, l.col, false, {}}});
    if (ci->op == Op::story && !t.empty()) {
        if (auto v = number(t[1]); v && *v >= 0 && *v <= 255) {
            changes_[items_.size() - 1] = out_.story.story_changes.size();
            out_.story.story_changes.push_back(
                StoryChange{int(*v), Diagnostic{file_, l.line, l.col, false, {}}, {}});
        }
    }
    end_item();
}

// ---- Layout -----------------------------------------------------------------------------------

Kind Compiler::kind_of(const Item& it) const {
    // Text and numbers move the position, a page end goes to the top, and a reset closes the
    // window. Neutral and other items both leave the position alone; they differ in that text on
    // the two sides of a neutral item still counts as adjacent for line breaking, while any other
    // item separates it.
    const std::vector<uint8_t>& a = out_.story.adv;
    // Comes first so that the reads of two bytes below stay inside the item.
    if (it.raw || it.size < 2) return Kind::other;
    if (it.ch) return Kind::text;
    if (is_page_end(a[it.offset], a[it.offset + 1])) return Kind::page;
    if (a[it.offset] != kCommandMark) return Kind::other;
    switch (Op(a[it.offset + 1])) {
    case Op::show_number: return Kind::number;
    case Op::picture:
    case Op::window_style: return Kind::reset;
    // Clear with 1 or 2 is treated as a reset, and with any other operand as leaving the text in
    // place.
    case Op::clear: return a[it.offset + 2] == 1 || a[it.offset + 2] == 2 ? Kind::reset : Kind::neutral;
    case Op::flag:
    case Op::branch:
    case Op::nop:
    case Op::music:
    case Op::char_delay:
    case Op::punctuation_delay:
    case Op::darken:
    case Op::palette_level: return Kind::neutral;
    default: return Kind::other;
    }
}

namespace {

constexpr int kNumberCells = 3;  // a shown number takes up to three digits

// The start flag tells this place from the same line and column reached by filling a page. That
// difference decides whether a following @page is dropped and whether a forbidden line start is
// reported.
Pos top_of_page() {
    Pos p;
    p.fresh = false;
    p.start = true;
    return p;
}

// One cell drawn: the column moves on, the 30th wraps to the next line, the 120th turns the page.
Pos advance(Pos s) {
    s.start = false;
    s.newline = false;
    if (++s.col == kLineChars) {
        s.col = 0;
        if (++s.line == kPageLines) s.line = 0;
    }
    return s;
}
Pos place(Pos s) {
    // With no window shown, the old line and column mean nothing, so drawing begins at the top.
    if (s.fresh) s = top_of_page();
    return advance(s);
}
Pos apply(const Pad& p, Pos s) {
    // A page end settles the position whatever came before. Otherwise the blanks are drawn one by
    // one, so that wrapping works as it does for text.
    if (p.page) return top_of_page();
    for (int k = 0; k < p.spaces; ++k) s = place(s);
    return s;
}

// The padding that lets a piece of `cells` cells start at s by the rules.
Pad wanted(const Pos& s, int cells) {
    if (s.fresh) return {};
    // At column 0 a waiting break is already satisfied, and blanks would produce an empty line.
    const bool newline = s.newline && s.col != 0;
    // A piece of 3 cells at column 28 would reach 31, over the 30 of a line, so it gets 2 blanks.
    // A piece longer than a line is not pushed, because no line could hold it whole.
    const bool pushed = cells <= kLineChars && s.col + cells > kLineChars;
    if (!newline && !pushed) return {};
    // On the last line the text continues on a new page, so the padding is a page end instead of
    // blanks.
    if (s.line == kPageLines - 1) return Pad{0, true, false};
    return Pad{kLineChars - s.col, false, false};
}

// How many rules the padding breaks for a piece that starts at s.
int cost(const Pad& p, const Pos& s, int cells) {
    // Judges padding that may have been chosen for another position. With 3 cells, no padding at
    // column 28 costs 1, since the piece is split, while 2 blanks cost 0. The same 2 blanks at
    // column 10 also cost 0, as the piece then fits at column 12, so this padding serves both
    // places.
    int c = 0;
    Pos t = s.fresh ? top_of_page() : s;
    if (p.page && t.col == 0 && t.line == 0) ++c;               // an empty page to turn
    if (p.spaces && (t.col == 0 || t.col + p.spaces > kLineChars)) ++c;  // blanks opening a line
    t = apply(p, s);
    if (s.newline && !s.fresh && t.col != 0) ++c;
    if (cells <= kLineChars && t.col != 0 && t.col + cells > kLineChars) ++c;
    return c;
}

std::string shown(char32_t c) {
    std::string s;
    append_utf8(s, c);
    return s;
}

}  // namespace

// Follows the text position through the story's control flow the way the interpreter moves it and
// chooses each item's padding. Jumps feed the entry positions of their labels; a pass over the
// story uses what the passes before found, and passes repeat until no label learns a new position.
void Compiler::set_text(const CompileOptions& options) {
    const size_t n = items_.size();
    // The text stream: each character's neighbours across the commands that leave the position.
    next_.assign(n, -1);
    prev_.assign(n, -1);
    attached_.assign(n, false);
    int last = -1;
    for (size_t i = 0; i < n; ++i) {
        Kind k = kind_of(items_[i]);
        if (k == Kind::text || k == Kind::number) {
            prev_[i] = last;
            if (last >= 0) next_[size_t(last)] = int(i);
            last = int(i);
        } else if (k != Kind::neutral) {
            last = -1;
        }
    }
    auto ch = [&](int i) -> char32_t {
        if (i < 0) return 0;
        return items_[size_t(i)].ch ? items_[size_t(i)].ch : U'０';  // a number is a word
    };
    for (size_t i = 0; i < n; ++i) {
        int p = prev_[i];
        attached_[i] = p >= 0 && layout::keeps_with_previous(ch(prev_[size_t(p)]), ch(p),
                                                            ch(int(i)), ch(next_[i]));
    }
    // A blank before a character that no line starts with ("foo .") keeps with what is before
    // it, so that the blank, left out at a line start, cannot leave that character there.
    for (size_t i = 0; i < n; ++i) {
        const int p = prev_[i];
        if (p >= 0 && items_[size_t(p)].soft && layout::no_line_start(ch(int(i))) && prev_[size_t(p)] >= 0)
            attached_[size_t(p)] = true;
    }
    // A run that stays together but is longer than a line (a long address, say) is broken where
    // a line ends; there only the rules for single characters hold: no closing mark or full stop
    // starts the next line, no opening bracket ends this one.
    for (size_t i = 0; i < n; ++i) {
        if (!attached_[i] || (prev_[i] >= 0 && attached_[size_t(prev_[i])])) continue;
        std::vector<int> run{prev_[i]};
        int cells = 0;
        for (int j = int(i); j >= 0 && (j == int(i) || attached_[size_t(j)]); j = next_[size_t(j)]) run.push_back(j);
        for (int j : run) cells += kind_of(items_[size_t(j)]) == Kind::number ? kNumberCells : 1;
        if (cells <= kLineChars) continue;
        for (size_t k = 1; k < run.size(); ++k) {
            const char32_t prev = ch(run[k - 1]), cur = ch(run[k]);
            attached_[size_t(run[k])] = layout::no_line_start(cur) || layout::no_line_end(prev) ||
                                        (layout::paired_mark(cur) && cur == prev);
        }
    }
    std::vector<Pos> entry;
    for (const TextPosition& t : options.entry) {
        Pos p;
        p.line = int8_t(std::clamp(t.line, 0, kPageLines - 1));
        p.col = int8_t(std::clamp(t.column, 0, kLineChars - 1));
        p.fresh = t.fresh;
        entry.push_back(p);
    }
    if (entry.empty()) entry.push_back(Pos{});
    entries_.clear();
    for (int pass = 0; pass < 32 && layout_pass(entry, false, false); ++pass) {
    }
    layout_pass(entry, true, options.warnings);
    if (!exact_) place_pads();
}

// One pass; returns whether a label learnt a new position.
bool Compiler::layout_pass(const std::vector<Pos>& entry, bool final, bool warnings) {
    const size_t n = items_.size();
    std::map<size_t, size_t> item_at;
    for (size_t i = 0; i < n; ++i) item_at.emplace(items_[i].offset, i);
    std::map<std::string, size_t> target;
    for (const Label& lab : labels_)
        if (lab.positional)
            if (auto it = item_at.find(lab.offset); it != item_at.end()) target[lab.name] = it->second;
    pads_.assign(n, Pad{});
    bool grew = false;
    auto feed = [&](const std::string& name, const States& s) {
        auto t = target.find(name);
        if (t == target.end()) return;
        States& e = entries_[t->second];
        for (const Pos& p : s) grew |= e.insert(p).second;
    };
    auto warn_once = [&](size_t i, const std::string& msg) {
        if (warnings && warned_.insert(i).second) warn(items_[i].loc, msg);
    };
    States S(entry.begin(), entry.end());
    for (size_t i = 0; i < n; ++i) {
        Item& it = items_[i];
        if (auto e = entries_.find(i); e != entries_.end()) S.insert(e->second.begin(), e->second.end());
        if (S.empty()) S.insert(Pos{});  // not reached: laid out as on a fresh window
        if (it.newline_before && !exact_) {
            States t;
            for (Pos p : S) {
                if (!p.fresh) p.newline = true;
                t.insert(p);
            }
            S = std::move(t);
        }
        const Kind kind = kind_of(it);
        Pad& pad = pads_[i];
        if (final && warnings && !exact_ && (kind == Kind::page || it.flow == Flow::choice))
            warn_orphans(S, it.loc);
        if (kind == Kind::text || kind == Kind::number) {
            const bool number = kind == Kind::number;
            if (!exact_ && it.soft &&
                std::all_of(S.begin(), S.end(),
                            [](const Pos& p) { return p.fresh || p.col == 0 || p.newline; })) {
                pad.drop = true;  // no blank at the start of a line
                continue;
            }
            // The piece that must stay on one line: this character and those that keep with it.
            int cells = number ? kNumberCells : 1;
            for (int j = next_[i]; j >= 0 && attached_[size_t(j)] && cells <= kLineChars;
                 j = next_[size_t(j)])
                cells += kind_of(items_[size_t(j)]) == Kind::number ? kNumberCells : 1;
            const bool waits =
                std::any_of(S.begin(), S.end(), [](const Pos& p) { return p.newline && !p.fresh; });
            if (!exact_ && (!attached_[i] || waits)) {
                std::vector<Pad> candidates;
                for (const Pos& p : S) {
                    Pad w = wanted(p, cells);
                    if (std::find(candidates.begin(), candidates.end(), w) == candidates.end())
                        candidates.push_back(w);
                }
                if (std::find(candidates.begin(), candidates.end(), Pad{}) == candidates.end())
                    candidates.push_back(Pad{});
                // One layout that keeps the rules from every position, else the layout for
                // the position earliest on the page.
                int best = -1;
                for (const Pad& c : candidates) {
                    int total = 0;
                    for (const Pos& p : S) total += cost(c, p, cells);
                    if (total == 0) {
                        best = 0, pad = c;
                        break;
                    }
                }
                if (best < 0) pad = candidates.front();
                if (best < 0 && final)
                    warn_once(i, "this text can start at several places on the screen (after "
                                 "@show_number, or where several paths meet at a label), and no "
                                 "one layout suits them all: start a paragraph (a blank line) or a "
                                 "@page before it");
            }
            States t;
            for (const Pos& p0 : S) {
                Pos p = apply(pad, p0);
                if (number) {
                    Pos q = p;
                    for (int d = 0; d < kNumberCells; ++d) {
                        q = advance(q);
                        if (q.line == 0 && q.col == 0) q.spilled = true, q.spill_line = it.loc.line;
                        t.insert(q);
                    }
                    continue;
                }
                if (p.fresh) p = top_of_page();
                // A paragraph that starts on the page that the one before filled spills nothing.
                if (p.newline && p.line == 0 && p.col == 0) p.spilled = false;
                Pos q = advance(p);
                if (q.line == 0 && q.col == 0) q.spilled = true, q.spill_line = it.loc.line;
                if (exact_ && final) {
                    if (layout::no_line_start(it.ch) && p.col == 0 && !p.start)
                        warn_once(i, "'" + shown(it.ch) + "' starts a screen line here, which "
                                     "Japanese line breaking forbids: move it to the line before "
                                     "(the layout is exact)");
                    else if (layout::no_line_end(it.ch) && p.col == kLineChars - 1)
                        warn_once(i, "'" + shown(it.ch) + "' ends a screen line here, which "
                                     "Japanese line breaking forbids: move it to the next line "
                                     "(the layout is exact)");
                }
                t.insert(q);
            }
            S = std::move(t);
        } else if (kind == Kind::page) {
            if (!exact_ && std::all_of(S.begin(), S.end(), [](const Pos& p) {
                    return !p.fresh && !p.start && p.line == 0 && p.col == 0 && !p.newline;
                })) {
                pad.drop = true;  // the page has just been turned by its 120th character
                States t;
                for (Pos p : S) p.spilled = false, p.spill_line = 0, t.insert(p);
                S = std::move(t);
                continue;
            }
            S = {top_of_page()};
        } else if (kind == Kind::reset) {
            States t;
            for (Pos p : S) {
                p.fresh = true;
                p.newline = p.start = false;
                t.insert(p);
            }
            S = std::move(t);
        }
        if (final)
            if (auto c = changes_.find(i); c != changes_.end()) {
                auto& out = out_.story.story_changes[c->second].positions;
                out.clear();
                for (const Pos& p : S) out.push_back(TextPosition{p.line, p.col, p.fresh});
            }
        for (const std::string& name : it.targets) feed(name, S);
        if (it.flow == Flow::jump || it.flow == Flow::choice || it.flow == Flow::stop) S.clear();
    }
    return grew;
}

// A page begun by the 120th character of the page before that holds no more than a third of a
// line when the reader is asked to go on: the text spilled past the window by a little.
constexpr int kOrphanChars = kLineChars / 3;

void Compiler::warn_orphans(const States& S, Loc wait) {
    for (const Pos& p : S) {
        if (!p.spilled || p.fresh || p.line != 0 || p.col == 0 || p.col > kOrphanChars) continue;
        if (!orphans_.insert(p.spill_line).second) continue;
        warn(Loc{p.spill_line, 1},
             "the text spills past the window here: " + std::to_string(p.col) +
                 (p.col == 1 ? " character goes" : " characters go") +
                 " on to a page of their own before the reader is asked to go on (line " +
                 std::to_string(wait.line) +
                 "); shorten the text, or end the page earlier with @page or a blank line");
    }
}

// Puts the chosen padding into the script: blanks and page ends become items of their own, and
// labels, label references and items move with the bytes after them.
void Compiler::place_pads() {
    // The old bytes and items are set aside and both lists are built anew. Afterwards the item
    // indexes used by pads_, entries_ and changes_ no longer match items_.
    std::vector<uint8_t> old = std::move(out_.story.adv);
    std::vector<Item> items = std::move(items_);
    out_.story.adv.clear();
    items_.clear();
    std::map<size_t, size_t> moved;  // old offset -> new offset
    size_t r = 0;                    // refs_ are in the order of their bytes
    const uint16_t blank = *to_sjis(U'　');
    for (size_t i = 0; i < items.size(); ++i) {
        const Item& it = items[i];
        const Pad& pad = pads_[i];
        // Noted before the padding is written, so a label lands in front of it. The padding was
        // chosen for the positions of jumps as well, and they must run through it too.
        moved.emplace(it.offset, adv().size());
        auto extra = [&](Loc l) {
            items_.push_back(Item{adv().size(), 2, l, Flow::fall, {}});
            return &items_.back();
        };
        if (pad.page) {
            extra(it.loc);
            adv().push_back(kPageEndByte);
            adv().push_back(kPageEndByte);
        }
        for (int k = 0; k < pad.spaces; ++k) {
            extra(it.loc)->ch = U'　';
            adv().push_back(uint8_t((blank >> 8) - kLeadDisplacement));
            adv().push_back(uint8_t((blank & 0xFF) - kTrailDisplacement));
        }
        // Nothing is copied for a dropped item, so a label on it now points at what follows.
        // Dropped items are blanks or page ends and hold no label references.
        if (pad.drop) continue;
        Item copy = it;
        copy.offset = adv().size();
        // One forward walk is enough because both lists are sorted by offset. A reference at 12 in
        // an item that moves from 10 to 16 goes to 18.
        for (; r < refs_.size() && refs_[r].patch < it.offset + it.size; ++r)
            refs_[r].patch = copy.offset + (refs_[r].patch - it.offset);
        adv().insert(adv().end(), old.begin() + long(it.offset), old.begin() + long(it.offset + it.size));
        items_.push_back(std::move(copy));
    }
    // Covers a label that stands after the last item.
    moved.emplace(old.size(), adv().size());
    for (Label& lab : labels_)
        if (lab.positional)
            if (auto m = moved.find(lab.offset); m != moved.end()) lab.offset = m->second;
}

void Compiler::finish_labels() {
    std::map<std::string, size_t> by_name;
    // Numbers written in the source are collected first and the rest are given out around them.
    // With the labels a, b 0 and c, b keeps 0, a gets 1 and c gets 2.
    std::set<int> taken;
    for (size_t i = 0; i < labels_.size(); ++i) {
        Label& lab = labels_[i];
        if (i == kMaxLabels)
            error(lab.loc, "more than 1,024 labels: a story's label table holds 1,024; split the "
                           "story into two with @story");
        // The first definition stays in the map, so references to a doubled name resolve to that
        // one.
        if (auto [it, fresh] = by_name.emplace(lab.name, i); !fresh) {
            error(lab.loc, "label '" + files::printable(lab.name) + "' is already defined on line " +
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
        // The labels left over keep -1, and the loops below pass over them.
        if (next >= int(kMaxLabels)) break;  // reported above
        lab.number = next;
        taken.insert(next);
    }
    for (const LabelRef& r : refs_) {
        auto it = by_name.find(r.name);
        if (it == by_name.end()) {
            error(r.loc, "unknown label '" + files::printable(r.name) + "': define it with a line '*" + files::printable(r.name) +
                             "' where the story should go on");
            continue;
        }
        Label& lab = labels_[it->second];
        lab.referenced = true;
        if (lab.number < 0) continue;
        // Low byte first: label 300 is 12Ch and is stored as 2C 01.
        adv()[r.patch] = uint8_t(lab.number & 0xFF);
        adv()[r.patch + 1] = uint8_t(lab.number >> 8);
    }
    // Built at full size, so that any label number below 1,024 can be written directly. Numbers
    // that no label uses keep offset 0.
    std::vector<uint8_t> table(kMaxTableBytes, 0);
    int max_number = -1;
    for (const Label& lab : labels_) {
        if (lab.number < 0) continue;
        table[2 * lab.number] = uint8_t(lab.offset & 0xFF);
        table[2 * lab.number + 1] = uint8_t(lab.offset >> 8);
        max_number = std::max(max_number, lab.number);
    }
    // A given size is taken as it is, even if it cuts off entries or adds zeros. By default the
    // table ends with the highest number in use, and without labels it is empty.
    table.resize(table_bytes_.value_or(size_t(2 * (max_number + 1))));
    out_.story.idx = std::move(table);
    for (const Label& lab : labels_) out_.story.labels.push_back({lab.name, lab.number, lab.offset, lab.loc.line});
}

// A label no command names: a place nobody goes, or a line of text that starts with '*'.
void Compiler::unused_labels() {
    for (const Label& lab : labels_) {
        if (lab.referenced || !lab.positional) continue;
        std::string msg = "label '" + files::printable(lab.name) + "' is never jumped to";
        if (std::any_of(lab.name.begin(), lab.name.end(), [](char c) { return c & 0x80; }))
            msg += " (a line that starts with '*' is a label: to show it as text, write '\\*' "
                   "at its start)";
        warn(lab.loc, msg);
    }
}

void Compiler::analyse_flow() {
    std::map<std::string, const Label*> by_name;
    for (const Label& lab : labels_) by_name.emplace(lab.name, &lab);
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
            if (l != by_name.end()) go(l->second->offset, l->second->loc, "label '" + files::printable(t) + "'");
        }
    }
}

// What the message window is drawn over, followed along the story: the last picture shown (-1:
// one from before the story) and the line of a screen clear since it (0: none). The window is
// drawn from the back page, which a clear leaves as it was: text after a clear shows the last
// picture inside its window.
void Compiler::analyse_screen() {
    const size_t end = adv().size();
    std::map<size_t, size_t> item_at;
    for (size_t i = 0; i < items_.size(); ++i) item_at.emplace(items_[i].offset, i);
    std::map<std::string, size_t> label_item;
    for (const Label& lab : labels_)
        if (auto it = item_at.find(lab.offset); lab.positional && it != item_at.end())
            label_item.emplace(lab.name, it->second);
    using Screen = std::pair<int, int>;
    std::vector<std::set<Screen>> in(items_.size());
    std::vector<size_t> work;
    auto reach = [&](size_t i, const Screen& s) {
        if (in[i].insert(s).second) work.push_back(i);
    };
    if (!items_.empty()) reach(0, {-1, 0});
    std::set<int> told_clears, told_pictures;
    const std::vector<uint8_t>& a = adv();
    while (!work.empty()) {
        const size_t i = work.back();
        work.pop_back();
        const Item& it = items_[i];
        const Kind kind = kind_of(it);
        const bool command = !it.raw && it.size >= 3 && a[it.offset] == kCommandMark;
        const Op op = command ? Op(a[it.offset + 1]) : Op::nop;
        for (Screen s : std::set<Screen>(in[i])) {
            if (kind == Kind::text || kind == Kind::number) {
                if (s.second && told_clears.insert(s.second).second)
                    warn(it.loc, "this text's window shows the picture from before the @clear on "
                                 "line " + std::to_string(s.second) +
                                 " (the window is drawn from the back page, which a clear leaves as "
                                 "it was): show a @picture before the text, a plain black one for a "
                                 "dark screen");
                if (s.first >= 0 && told_pictures.insert(s.first).second)
                    out_.story.text_over_pictures.push_back(TextOverPicture{
                        s.first, Diagnostic{file_, it.loc.line, it.loc.col, false, {}}});
            }
            if (op == Op::picture) s = {a[it.offset + 2], 0};
            if (op == Op::clear && (a[it.offset + 2] == 1 || a[it.offset + 2] == 2))
                s.second = it.loc.line;
            if ((it.flow == Flow::fall || it.flow == Flow::branch) && it.offset + it.size < end)
                if (auto n = item_at.find(it.offset + it.size); n != item_at.end()) reach(n->second, s);
            for (const std::string& t : it.targets)
                if (auto l = label_item.find(t); l != label_item.end()) reach(l->second, s);
        }
    }
}

// Text that is on the screen when a picture or a clear replaces it, or when the story ends, with
// no wait for the reader in between: the reader never gets to read it. Follows the source in
// order, along the way the story falls through.
void Compiler::analyse_unread_text() {
    const std::vector<uint8_t>& a = adv();
    // True while text is on the screen that no wait has let the reader finish.
    bool pending = false;
    int chars = 0;  // since the last wait
    for (const Item& it : items_) {
        if (it.raw) {  // unknown bytes, perhaps a single one: taken as a wait
            pending = false;
            chars = 0;
            continue;
        }
        // Every other item has two bytes at least.
        const bool command = a[it.offset] == kCommandMark;
        const Op cmd = Op(a[it.offset + 1]);
        bool page = it.size == 2 && is_page_end(a[it.offset], a[it.offset + 1]);
        if (page || (command && cmd == Op::choice)) {  // a wait
            pending = false;
            chars = 0;
            continue;
        }
        if (!command || cmd == Op::show_number) {  // a character, or a number shown
            pending = true;
            // The 120th character fills the page and counts as a wait. Shown numbers set pending
            // but are not added to this count.
            if (!command && ++chars == kPageChars) pending = false, chars = 0;  // the page waits
            continue;
        }
        bool erases = cmd == Op::picture ||
                      (cmd == Op::clear && (a[it.offset + 2] == 1 || a[it.offset + 2] == 2));
        if (pending && erases)
            warn(it.loc, "the text before this line is replaced before the reader can read it: "
                         "put @page before it");
        if (pending && cmd == Op::end)
            warn(it.loc, "the story ends right after text the reader cannot read: put @page "
                         "before @end");
        // After a jump or a stop, the next item in the source is reached from elsewhere, so what
        // was shown here says nothing about it.
        if (erases || it.flow == Flow::jump || it.flow == Flow::stop) pending = false, chars = 0;
    }
}

CompileResult Compiler::run(const CompileOptions& options) {
    const bool warnings = options.warnings;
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
        if (i == line.size()) {  // a blank line ends the paragraph
            if (!exact_) break_pending_ = true;
            joins_text_ = false;
            quotes_ = {};
            continue;
        }
        if (line[i] == '#') continue;
        if (line[i] == '@') command_line(line, line_no, i, n), joins_text_ = false;
        else if (line[i] == '*') label_line(line, line_no, i), joins_text_ = false, quotes_ = {};
        else text_line(line, line_no);
    }
    if (out_.ok()) set_text(options);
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
    for (const Item& it : items_)
        out_.story.spots.push_back(SourceSpot{it.offset, it.loc.line, it.loc.col});
    if (out_.ok()) unused_labels();  // also when compiling: such a line may be text gone missing
    if (warnings && out_.ok()) {
        analyse_flow();
        analyse_unread_text();
        analyse_screen();
    }
    std::stable_sort(out_.diagnostics.begin(), out_.diagnostics.end(),
                     [](const Diagnostic& a, const Diagnostic& b) {
                         return std::tie(a.line, a.column) < std::tie(b.line, b.column);
                     });
    if (untold_)
        out_.diagnostics.push_back(Diagnostic{file_, out_.diagnostics.back().line, out_.diagnostics.back().column,
                                              untold_errors_,
                                              "and " + std::to_string(untold_) + " more not shown"});
    return std::move(out_);
}

}  // namespace

CompileResult compile(std::string_view source, const std::string& file, bool warnings) {
    CompileOptions o;
    o.warnings = warnings;
    return Compiler(source, file).run(o);
}
CompileResult compile(std::string_view source, const std::string& file,
                      const CompileOptions& options) {
    return Compiler(source, file).run(options);
}

std::vector<CompileResult> compile_together(const std::vector<Source>& sources, bool warnings) {
    std::vector<CompileResult> results;
    // Each entry list here is the one its story was last compiled with, which is how a later round
    // sees whether anything has changed.
    std::vector<CompileOptions> options(sources.size());
    for (auto& o : options) o.warnings = warnings;
    for (size_t i = 0; i < sources.size(); ++i)
        results.push_back(compile(sources[i].text, sources[i].file, options[i]));
    // A story's entry: the title menu's fresh window for 1 to 5, and wherever the stories that
    // change to it leave the text. Recompiled until the entries settle.
    for (int round = 0; round < 8; ++round) {
        // Collected from all results before any story is compiled again, so a round works from one
        // consistent state.
        std::map<int, std::set<TextPosition>> entry;
        for (const auto& r : results) {
            if (r.story.number >= 1 && r.story.number <= 5) entry[r.story.number].insert({});
            for (const StoryChange& c : r.story.story_changes)
                entry[c.number].insert(c.positions.begin(), c.positions.end());
        }
        bool changed = false;
        for (size_t i = 0; i < sources.size(); ++i) {
            auto it = entry.find(results[i].story.number);
            // Copied from a sorted set without duplicates, so the comparison does not depend on
            // the order in which stories were read.
            std::vector<TextPosition> want;
            if (it != entry.end()) want.assign(it->second.begin(), it->second.end());
            if (want == options[i].entry) continue;
            // A new entry may change the padding and with it the places where this story leaves
            // the text. Another round then passes that on to the stories it changes to.
            options[i].entry = want;
            results[i] = compile(sources[i].text, sources[i].file, options[i]);
            changed = true;
        }
        if (!changed) break;
    }
    return results;
}

std::vector<Diagnostic> check_story_changes(const std::vector<CompileResult>& results) {
    std::set<int> known;
    for (const auto& r : results)
        if (r.story.number >= 0) known.insert(r.story.number);
    std::vector<Diagnostic> out;
    for (const auto& r : results)
        for (const StoryChange& c : r.story.story_changes)
            if (!known.count(c.number)) {
                // The place was stored when the command was read; the message is added here,
                // because only now are the numbers of the other stories known.
                Diagnostic d = c.where;
                d.error = false;
                d.message = "@story " + std::to_string(c.number) +
                            " changes to a story with no source given here (" +
                            adv_name(c.number) + ")";
                out.push_back(d);
            }
    return out;
}

namespace {

// The flags an item reads or writes, for a flag, branch or show_number command; the offset is the
// item's first byte.
std::vector<uint8_t> flags_of_item(const std::vector<uint8_t>& a, size_t at) {
    if (at + 2 >= a.size() || a[at] != kCommandMark) return {};
    switch (Op(a[at + 1])) {
    case Op::show_number: return {a[at + 2]};
    case Op::flag:
    case Op::branch:
        if (at + 4 >= a.size()) return {};
        if (takes_flag_operand(a[at + 3])) return {a[at + 2], a[at + 4]};
        return {a[at + 2]};
    default: return {};
    }
}

}  // namespace

std::vector<Diagnostic> check_temporary_flags(const std::vector<Source>& sources,
                                              const std::vector<CompileResult>& results) {
    std::map<int, size_t> by_number;
    for (size_t i = 0; i < results.size(); ++i)
        if (results[i].ok()) by_number.emplace(results[i].story.number, i);
    // The stories a play of each story can change to.
    auto reached_from = [&](int from) {
        std::set<int> seen{from};
        std::vector<int> work{from};
        while (!work.empty()) {
            auto it = by_number.find(work.back());
            work.pop_back();
            if (it == by_number.end()) continue;
            for (const StoryChange& c : results[it->second].story.story_changes)
                if (seen.insert(c.number).second) work.push_back(c.number);
        }
        return seen;
    };
    // Which stories declare each flag, and what a play of each can change to.
    std::map<uint8_t, std::vector<int>> declared_by;
    std::map<int, std::set<int>> reach;
    for (const auto& [x, xi] : by_number) {
        for (uint8_t f : results[xi].story.temporary_flags) declared_by[f].push_back(x);
        if (!results[xi].story.temporary_flags.empty()) reach[x] = reached_from(x);
    }
    std::vector<Diagnostic> out;
    for (const auto& [y, yi] : by_number) {
        const CompiledStory& sy = results[yi].story;
        std::set<uint8_t> told(sy.temporary_flags.begin(), sy.temporary_flags.end());
        for (const SourceSpot& sp : sy.spots)
            for (uint8_t f : flags_of_item(sy.adv, sp.offset)) {
                auto d = declared_by.find(f);
                if (d == declared_by.end() || told.count(f)) continue;
                if (std::any_of(d->second.begin(), d->second.end(),
                                [&](int x) { return reach[x].count(y) > 0; }))
                    continue;  // used within a play of a story that declares it
                told.insert(f);
                const int x = d->second.front();
                const CompiledStory& sx = results[by_number[x]].story;
                out.push_back(Diagnostic{
                    sources[yi].file, sp.line, sp.column, false,
                    "flag " + std::to_string(f) + " holds for one play of story " +
                        std::to_string(x) + " (@temporary_flags, " + sources[by_number[x]].file +
                        ":" + std::to_string(sx.temporary_flags_line) +
                        "), but this story uses it and no @story leads here from that story: "
                        "it finds what story " + std::to_string(x) +
                        " last left. Declare the flag in this story's @temporary_flags too, "
                        "or take it out of story " + std::to_string(x) + "'s"});
            }
    }
    return out;
}

namespace {

// One item of a compiled story as the loop check sees it.
struct FlowItem {
    int story;        // index into the results
    size_t offset;
    int line, column;
    bool waits = false;  // text, a page end, a choice, a shown number, or bytes not understood
    bool branch = false;
    std::vector<int> next;  // items
    std::vector<uint8_t> tests, writes;  // flags
};

// The items of every compiled story and where each can go on without a wait.
std::vector<FlowItem> flow_items(const std::vector<CompileResult>& results) {
    std::vector<FlowItem> items;
    std::map<std::pair<int, size_t>, int> at;  // (story index, offset) -> item
    std::map<int, int> story_index;
    for (size_t s = 0; s < results.size(); ++s) {
        if (!results[s].ok()) continue;
        story_index.emplace(results[s].story.number, int(s));
        for (const SourceSpot& sp : results[s].story.spots) {
            at.emplace(std::make_pair(int(s), sp.offset), int(items.size()));
            FlowItem it;
            it.story = int(s), it.offset = sp.offset, it.line = sp.line, it.column = sp.column;
            items.push_back(std::move(it));
        }
    }
    for (size_t i = 0; i < items.size(); ++i) {
        FlowItem& it = items[i];
        const CompiledStory& cs = results[size_t(it.story)].story;
        const std::vector<uint8_t>& a = cs.adv;
        const bool last = i + 1 == items.size() || items[i + 1].story != it.story;
        const size_t size = (last ? a.size() : items[i + 1].offset) - it.offset;
        auto go = [&](int story, size_t offset) {
            if (auto n = at.find({story, offset}); n != at.end()) it.next.push_back(n->second);
        };
        auto label = [&](size_t o) {
            const size_t n = label_number(a[o], a[o + 1]);
            return 2 * n + 1 < cs.idx.size() ? size_t(cs.idx[2 * n] | cs.idx[2 * n + 1] << 8) : a.size();
        };
        const Command* c = size >= 2 && a[it.offset] == kCommandMark ? command_by_number(a[it.offset + 1])
                                                                    : nullptr;
        if (!c || has_record(*c) || fixed_bytes(*c) != size) {
            // A character, a page end, a choice; or bytes of @bytes: taken as a wait.
            it.waits = true;
            continue;
        }
        const size_t o = it.offset + kCommandHeadBytes;
        switch (c->op) {
        case Op::show_number: it.waits = true; continue;
        case Op::end: continue;
        case Op::jump: go(it.story, label(o)); continue;
        case Op::story:
            if (auto s = story_index.find(a[o]); s != story_index.end()) go(s->second, 0);
            continue;
        case Op::branch:
            it.branch = true;
            it.tests.push_back(a[o]);
            if (takes_flag_operand(a[o + 1])) it.tests.push_back(a[o + 2]);
            go(it.story, label(o + 3));
            break;
        case Op::flag: it.writes.push_back(a[o]); break;
        default: break;
        }
        if (!last) it.next.push_back(int(i + 1));  // falls through (past the end the story ends)
    }
    return items;
}

// Strongly connected components of the items that do not wait (Tarjan's, without recursion).
std::vector<std::vector<int>> cycles(const std::vector<FlowItem>& items) {
    const int n = int(items.size());
    std::vector<int> index(size_t(n), -1), low(size_t(n), 0), stack;
    std::vector<bool> on(size_t(n), false);
    std::vector<std::vector<int>> out;
    int counter = 0;
    for (int root = 0; root < n; ++root) {
        if (index[size_t(root)] >= 0 || items[size_t(root)].waits) continue;
        std::vector<std::pair<int, size_t>> call{{root, 0}};
        index[size_t(root)] = low[size_t(root)] = counter++;
        stack.push_back(root), on[size_t(root)] = true;
        while (!call.empty()) {
            auto& [v, k] = call.back();
            const auto& next = items[size_t(v)].next;
            if (k < next.size()) {
                const int w = next[k++];
                if (items[size_t(w)].waits) continue;
                if (index[size_t(w)] < 0) {
                    index[size_t(w)] = low[size_t(w)] = counter++;
                    stack.push_back(w), on[size_t(w)] = true;
                    call.push_back({w, 0});
                } else if (on[size_t(w)]) {
                    low[size_t(v)] = std::min(low[size_t(v)], index[size_t(w)]);
                }
                continue;
            }
            const int done = v;
            call.pop_back();
            if (!call.empty()) low[size_t(call.back().first)] = std::min(low[size_t(call.back().first)], low[size_t(done)]);
            if (low[size_t(done)] != index[size_t(done)]) continue;
            std::vector<int> scc;
            int w;
            do {
                w = stack.back();
                stack.pop_back(), on[size_t(w)] = false;
                scc.push_back(w);
            } while (w != done);
            const auto& dn = items[size_t(done)].next;
            if (scc.size() > 1 || std::find(dn.begin(), dn.end(), done) != dn.end())
                out.push_back(std::move(scc));
        }
    }
    return out;
}

}  // namespace

std::vector<Diagnostic> check_endless_loops(const std::vector<Source>& sources,
                                            const std::vector<CompileResult>& results) {
    const std::vector<FlowItem> items = flow_items(results);
    std::vector<Diagnostic> out;
    for (std::vector<int> scc : cycles(items)) {
        std::sort(scc.begin(), scc.end());
        const std::set<int> in(scc.begin(), scc.end());
        std::set<uint8_t> written;
        std::set<int> stories;
        for (int i : scc) {
            written.insert(items[size_t(i)].writes.begin(), items[size_t(i)].writes.end());
            stories.insert(results[size_t(items[size_t(i)].story)].story.number);
        }
        // Ways out: branches whose other way leaves the loop. One whose flags the loop changes may
        // be taken some time; one on flags it never changes is taken at once or never.
        bool way_out = false;
        int exit_item = -1;
        for (int i : scc) {
            const FlowItem& it = items[size_t(i)];
            if (!it.branch) continue;
            if (std::all_of(it.next.begin(), it.next.end(), [&](int w) { return in.count(w); }) &&
                it.next.size() == 2)
                continue;
            if (exit_item < 0) exit_item = i;
            if (std::any_of(it.tests.begin(), it.tests.end(), [&](uint8_t f) { return written.count(f); }))
                way_out = true;
        }
        if (way_out) continue;
        // Told at the loop's first item, with the line that leads back to it.
        const FlowItem& head = items[size_t(scc.front())];
        int back = scc.front();
        for (int i : scc) {
            const auto& nx = items[size_t(i)].next;
            if (std::find(nx.begin(), nx.end(), scc.front()) != nx.end()) back = i;
        }
        // A place in the same source by its line, in another by file and line.
        auto place = [&](int i) {
            const FlowItem& it = items[size_t(i)];
            return (it.story == head.story ? "line " : sources[size_t(it.story)].file + ":") +
                   std::to_string(it.line);
        };
        std::string through;
        if (stories.size() > 1) {
            through = " (through stories";
            for (int n : stories) through += " " + std::to_string(n) + (n == *stories.rbegin() ? ")" : ",");
        }
        std::string msg =
            exit_item >= 0
                ? "the story can go round for ever from here without waiting for the reader: "
                  "nothing from here to " + place(back) + through +
                      ", which leads back, shows text, a page or a choice, and the branch at " +
                      place(exit_item) + " that leaves the loop tests flags the loop never changes"
                : "the story goes round for ever from here without waiting for the reader: "
                  "nothing from here to " + place(back) + through +
                            ", which leads back, shows text, a page or a choice, and nothing leaves "
                            "the loop";
        out.push_back(Diagnostic{sources[size_t(head.story)].file, head.line, head.column, false,
                                 msg + ". Put text, a @page or a @choice into the loop, or leave it "
                                       "with a branch on a flag it changes"});
    }
    return out;
}

// ---- Decompiler -------------------------------------------------------------------------------

namespace {

// Either a finished source line or one story character. Characters are kept apart so that they can
// be gathered into lines once the labels are placed.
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
    // Keeps bytes that the language cannot express as an @bytes line with a note, so they are
    // still in the source and compile back to themselves.
    auto raw = [&](size_t at, size_t len, const std::string& note) {
        std::string s = "@bytes";
        for (size_t k = 0; k < len; ++k) s += " " + hex2(adv[at + k]);
        if (!note.empty()) s += "  # " + note;
        items.push_back(DItem{at, len, s, 0, {}});
    };
    auto label_ok = [&](size_t at) { return label_bank_ok(adv[at + 1]); };
    auto label_no = [&](size_t at) { return int(label_number(adv[at], adv[at + 1])); };
    auto name = [](int l) { return "L" + std::to_string(l); };
    // Each turn consumes at least one byte or ends the loop, whatever the script contains.
    for (size_t p = 0; p < n;) {
        if (adv[p] == kCommandMark) {
            if (p + 1 >= n) { raw(p, n - p, "a lone command byte at the end"); break; }
            uint8_t cmd = adv[p + 1];
            const Command* ci = command_by_number(cmd);
            if (!ci) {
                // Only the command's head is taken as raw. The bytes behind it are read as new
                // items, in the same way as the player goes on.
                raw(p, kCommandHeadBytes,
                    "unknown command " + std::to_string(cmd) + ", skipped by the player");
                p += kCommandHeadBytes;
                continue;
            }
            if (has_record(*ci)) {
                // The choice record, if it is one this compiler writes.
                size_t q = p + kCommandHeadBytes;
                // An answer count outside 1 to 9 cannot be written as @choice.
                bool good = q < n && adv[q] >= 1 && adv[q] <= kMaxAnswers;
                int count = good ? adv[q] : 0;
                ++q;
                std::vector<std::string> answers;
                for (int a = 0; good && a < count; ++a) {
                    std::string text;
                    int chars = 0;
                    for (;;) {
                        if (q + 1 >= n) { good = false; break; }
                        if (ends_answer(adv[q], adv[q + 1])) {
                            // The compiler writes the end mark as FF FF.
                            good = adv[q] == kAnswerEndByte && adv[q + 1] == kAnswerEndByte;
                            q += 2;
                            break;
                        }
                        // Answers are stored as plain codes, so no displacement is added as it is
                        // for story text.
                        auto c = from_sjis(uint16_t(adv[q] << 8 | adv[q + 1]));
                        if (!c || ++chars > kMaxAnswerChars) { good = false; break; }
                        append_utf8(text, *c);
                        q += 2;
                    }
                    answers.push_back(text);
                }
                std::vector<int> refs;
                // The labels follow the last answer, one for each in the same order, and q ends up
                // just behind the record.
                for (int a = 0; good && a < count; ++a, q += kLabelOperandBytes) {
                    if (q + 1 >= n || !label_ok(q)) { good = false; break; }
                    refs.push_back(label_no(q));
                }
                if (!good) {
                    // The text and labels gathered so far are thrown away, and decoding restarts
                    // right after the head.
                    raw(p, kCommandHeadBytes,
                        "a choice record the compiler cannot write; its bytes follow");
                    p += kCommandHeadBytes;
                    continue;
                }
                std::string s = "@choice";
                for (int a = 0; a < count; ++a) s += "\n- " + answers[a] + " -> " + name(refs[a]);
                items.push_back(DItem{p, q - p, s, 0, refs});
                p = q;
                continue;
            }
            const size_t len = fixed_bytes(*ci);
            if (p + len > n) { raw(p, n - p, "a command cut off by the end of the file"); break; }
            std::string s = std::string("@") + ci->name;
            std::vector<int> refs;
            bool good = true;
            size_t q = p + kCommandHeadBytes;
            // The step to the next operand sits in the loop header, so the cases that use continue
            // still move q by the width of their operand.
            for (const char* o = ci->operands; *o && good; q += operand_bytes(*o++)) {
                const uint8_t v = adv[q];
                const char* word = nullptr;
                switch (*o) {
                case 'o': word = name_of(kFlagOperations, size_t(v) - 1); break;
                case 'c': word = name_of(kComparisons, size_t(v) - 1); break;
                case 'w': word = name_of(kWindowStyles, v); break;
                case 'L':
                    good = label_ok(q);
                    if (good) { refs.push_back(label_no(q)); s += " " + name(label_no(q)); }
                    continue;
                default: s += " " + std::to_string(v); continue;  // a byte, a flag, a value
                }
                good = word != nullptr;
                if (good) s += std::string(" ") + word;
            }
            if (!good) {
                // The length of this command is known, so the whole of it becomes raw and the next
                // item begins in the right place.
                raw(p, len, std::string("@") + ci->name + " with an operand outside the language");
            } else {
                items.push_back(DItem{p, len, s, 0, refs});
            }
            p += len;
            continue;
        }
        if (p + 1 >= n) { raw(p, 1, "a lone byte at the end"); break; }
        if (is_page_end(adv[p], adv[p + 1])) {
            items.push_back(DItem{p, 2, "@page", 0, {}});
            p += 2;
            continue;
        }
        // Reverses put_char. The casts bring each sum back into one byte before the two are
        // joined.
        uint16_t code = uint16_t(uint8_t(adv[p] + kLeadDisplacement) << 8 |
                                 uint8_t(adv[p + 1] + kTrailDisplacement));
        // from_sjis gives a character only if it encodes back to the same code, so compiling the
        // text restores these bytes.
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
    // The end of the script counts as a start, as a label may stand after the last item.
    std::set<size_t> starts{n};
    for (const DItem& it : items) starts.insert(it.offset);
    std::map<size_t, std::vector<int>> at;   // offset -> label numbers
    std::vector<std::pair<int, unsigned>> fixed;
    std::set<int> named;
    for (size_t k = 0; k < table.size() / 2; ++k) {
        unsigned v = table[2 * k] | unsigned(table[2 * k + 1]) << 8;
        bool ref = referenced.count(int(k));
        // The table has no mark for an unused entry, so offset 0 counts as a label only if some
        // command refers to it.
        if (v == 0 && !ref) continue;  // an unused entry: the compiler writes 0 there
        if (starts.count(v)) at[v].push_back(int(k));
        else fixed.push_back({int(k), v});
        named.insert(int(k));
    }
    for (int r : referenced)  // beyond the table: the player reads what a longer table left
        if (!named.count(r)) fixed.push_back({r, 0u}), named.insert(r);
    // Numbers in source order are written only where plain order would not give them.
    std::vector<int> order;
    // Goes by offset, and by number where labels share one, which is the order in which the star
    // lines will be printed.
    for (auto& [off, nums] : at) order.insert(order.end(), nums.begin(), nums.end());
    std::set<int> taken;
    for (auto& f : fixed) taken.insert(f.first);
    bool auto_numbers = true;
    // Repeats the numbering of finish_labels. Star labels numbered 0, 1, 2 in this order need no
    // numbers in the source; with 0, 2, 1 all of them are written out.
    int next = 0;
    for (int num : order) {
        while (taken.count(next)) ++next;
        if (num != next) { auto_numbers = false; break; }
        taken.insert(next);
    }
    int max_number = named.empty() ? -1 : *named.rbegin();

    std::string out = "# Decompiled from " + adv_name(number) + " and " + idx_name(number) + "\n";
    out += "@story_number " + std::to_string(number) + "\n";
    // The characters already include whatever padding the script had, so a new layout would move
    // them and change the bytes.
    out += "@layout exact\n";
    // Needed only where the table's size differs from what the compiler would choose by itself,
    // for example with zeros after the last label in use.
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
    // The text gathered so far belongs before the label, and a star works only at the start of a
    // line, so the text is written out first.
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
            // Splitting here does not change the script: in the exact layout source lines join
            // without a blank.
            if (++column == kLineChars) column = 0, flush();
            continue;
        }
        flush();
        out += it.line + "\n";
        // Other commands leave the column alone. If @music comes after 10 characters, the text
        // behind it breaks after 20 more, where the screen line ends.
        if (it.line == "@page" || it.line.rfind("@picture", 0) == 0 || it.line == "@clear 1" ||
            it.line == "@clear 2" || it.line.rfind("@window_style", 0) == 0)
            column = 0;
    }
    // Prints labels that stand at the end of the script; the loop over the items cannot reach
    // them.
    labels_at(n);
    flush();
    return out;
}

}  // namespace story
