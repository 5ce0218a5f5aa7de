/*
 * Reads, checks and writes the small text file in which a game states its title, name and flag
 * records. read finds the file in the game's folder and hands its text to parse, which goes line
 * by line and leaves record lines to parse_record. The first bad line ends the whole parse, and
 * each level puts its own context before the reason in why: the line number, then the file's name.
 * format writes the same line syntax back.
 */
#include "game/game_info.h"

#include <dirent.h>
#include <strings.h>

#include <cctype>
#include <charconv>

#include "files/bounded_read.h"

namespace gameinfo {

namespace {

// The carriage return is taken off the end only: parse splits at line feeds, so a CRLF line still
// carries it there.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// The whole text must be digits: "12x" stops short of the end and fails. v may be changed even
// when the result is false, as by "300".
bool flag_number(std::string_view s, int& v) {
    if (s.empty() || s.size() > 3) return false;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return ec == std::errc{} && end == s.data() + s.size() && v >= 0 && v <= 255;
}

bool valid_utf8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // The lead byte's top bits give the length: E3h >> 4 is 14, so three bytes. 0 marks a byte
        // that cannot start a character.
        size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

}  // namespace

// A name that passes can serve as a single folder name, as it has no slash and is neither "." nor
// "..".
bool valid_name(std::string_view s) {
    if (s.empty() || s.size() > kMaxName || s == "." || s == "..") return false;
    for (char c : s)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-') return false;
    return true;
}

// For "10-20 max" flags is "10-20" and kind is "max", giving first 10 and last 20. On false r may
// be half filled and must not be used.
bool parse_record(std::string_view text, Record& r, std::string& why) {
    text = trim(text);
    size_t gap = text.find_first_of(" \t");
    std::string_view flags = text.substr(0, gap);
    std::string_view kind = gap == std::string_view::npos ? std::string_view{} : trim(text.substr(gap));
    size_t dash = flags.find('-');
    std::string_view a = flags.substr(0, dash);
    // A lone flag is a range of one: "5" gives first and last 5, while "5-" leaves b empty and is
    // refused.
    std::string_view b = dash == std::string_view::npos ? a : flags.substr(dash + 1);
    if (!flag_number(a, r.first) || !flag_number(b, r.last) || r.last < r.first) {
        why = "write \"record FLAG bits\" or \"record FIRST-LAST max\" with flags from 0 to 255";
        return false;
    }
    if (kind == "bits") r.kind = Record::Kind::bits;
    else if (kind == "max") r.kind = Record::Kind::max;
    else {
        why = "a record is \"bits\" (merged by OR: endings seen, pictures unlocked) or \"max\" (a count "
              "that only goes up)";
        return false;
    }
    return true;
}

std::string format(const GameInfo& info) {
    std::string s = "# Made by quen-game from game.quen: what the game says of itself.\n";
    if (!info.title.empty()) s += "title " + info.title + "\n";
    if (!info.name.empty()) s += "name " + info.name + "\n";
    for (const Record& r : info.records) {
        s += "record " + std::to_string(r.first);
        if (r.last != r.first) s += "-" + std::to_string(r.last);
        s += r.kind == Record::Kind::bits ? " bits\n" : " max\n";
    }
    return s;
}

std::optional<GameInfo> parse(std::string_view text, std::string& why) {
    GameInfo info;
    int line = 0;
    while (!text.empty()) {
        // Blank and comment lines count too, so that the number in a message matches the file.
        ++line;
        size_t nl = text.find('\n');
        std::string_view raw = text.substr(0, nl);
        // The rest is set before the line is looked at, so a continue below cannot repeat the
        // line.
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        auto fail = [&](const std::string& what) {
            why = "line " + std::to_string(line) + ": " + what;
            return std::nullopt;
        };
        std::string_view l = trim(raw);
        // Only a # at the start makes a comment; one inside a title stays part of it.
        if (l.empty() || l.front() == '#') continue;
        size_t gap = l.find_first_of(" \t");
        std::string_view key = l.substr(0, gap);
        std::string_view value = gap == std::string_view::npos ? std::string_view{} : trim(l.substr(gap));
        if (key == "title") {
            if (value.empty() || value.size() > kMaxTitle || !valid_utf8(value))
                return fail("a title is 1 to " + std::to_string(kMaxTitle) + " bytes of UTF-8");
            // A second title or name replaces the first, whereas records add up in file order.
            info.title = std::string(value);
        } else if (key == "name") {
            if (!valid_name(value))
                return fail("a name is 1 to 64 letters, digits, \".\", \"_\" or \"-\"");
            info.name = std::string(value);
        } else if (key == "record") {
            Record r;
            std::string w;
            if (!parse_record(value, r, w)) return fail(w);
            info.records.push_back(r);
        } else {
            return fail("unknown setting \"" + files::printable(std::string(key)) + "\"");
        }
    }
    return info;
}

// nullopt with an empty why means that no file was found; with a reason in why, a file was found
// but could not be used.
std::optional<GameInfo> read(const std::string& dir, std::string& why) {
    why.clear();
    std::string folder = dir.empty() ? "." : dir;
    std::string found;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d))
            if (strcasecmp(e->d_name, kFileName) == 0) {
                found = e->d_name;
                if (found == kFileName) break;  // the exact name wins over another case
            }
        closedir(d);
    }
    if (found.empty()) return std::nullopt;
    std::string text;
    if (!files::read_bounded(folder + "/" + found, kMaxBytes, text, why)) {
        why = found + ": " + why;
        return std::nullopt;
    }
    auto info = parse(text, why);
    if (!info) why = found + ": " + why;
    return info;
}

}  // namespace gameinfo
