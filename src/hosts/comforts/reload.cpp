/*
 * Puts rebuilt stories, pictures and music into the running game while keeping the player's place.
 * WatchReader turns bytes into messages; Reloader::deliver keeps a failure's lines for draw, or
 * parses a change and queues it. at_idle takes one change at a time, moves the remembered script
 * offsets with follow, and lets carry_out choose between restarting from a kept rollback state and
 * redrawing in place. pictures_ and music_ hold the files as last taken in: what shows or plays is
 * recognised by comparing with them, so they must be replaced after those comparisons. pages_,
 * keyed by a state's serial, tells where its page lies in the newest script.
 */
#include "comforts/reload.h"

#include <dirent.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstring>
#include <sstream>

#include "comforts/comforts.h"
#include "comforts/history_overlay.h"
#include "comforts/state_slots.h"
#include "files/bounded_read.h"
#include "pc98/font_rom.h"
#include "pc98/graphics_driver.h"
#include "pc98/music_driver.h"
#include "sjis/sjis.h"

namespace host {

namespace {

// The program's position of a wait (Program::position): what it is, the title menu's entry
// being played, the story and the script item of the wait.
enum Place : int { kNone = 0, kTitle = 1, kPage = 2, kChoice = 3 };
// A position packs four fields: the place in the top 8 bits, then 16 bits of entry, 8 of story and
// 32 of item. So 0x0200030500000010 is a page wait (2) in entry 3, story 5, at item 16.
int place_of(uint64_t pos) { return int(pos >> 56); }
int entry_of(uint64_t pos) { return int(pos >> 40 & 0xFFFF); }
int story_of(uint64_t pos) { return int(pos >> 32 & 0xFF); }
uint32_t item_of(uint64_t pos) { return uint32_t(pos); }

// The largest files the player reads of each kind.
constexpr size_t kMaxPicture = 64000, kMaxPiece = 16384, kMaxScript = 64000, kMaxTable = 2048;

std::string two(int n) {
    char b[16];
    std::snprintf(b, sizeof b, "%02d", n);
    return b;
}

std::string file_name(const char* format, int n) {
    char b[32];
    std::snprintf(b, sizeof b, format, n);
    return b;
}

std::optional<std::vector<uint8_t>> game_file(pc98::Machine& m, const std::string& name, size_t limit) {
    std::vector<uint8_t> bytes;
    std::string why;
    if (!files::read_bounded(m.dos_path(name.c_str()), limit, bytes, why)) return std::nullopt;
    return bytes;
}

// The 48 palette levels of a picture, as the graphics driver puts them into its palette area.
std::array<uint8_t, 48> levels_of(const pc98::DecodedPicture& p) {
    std::array<uint8_t, 48> a{};
    for (int i = 0; i < 16; ++i) {
        a[size_t(3 * i)] = p.palette[size_t(i)].r.v;
        a[size_t(3 * i + 1)] = p.palette[size_t(i)].g.v;
        a[size_t(3 * i + 2)] = p.palette[size_t(i)].b.v;
    }
    return a;
}

// The palette area as the program's darkening leaves it: colours 0 to 14 n levels darker.
std::array<uint8_t, 48> darkened(const std::array<uint8_t, 48>& p, int n) {
    std::array<uint8_t, 48> a = p;
    // The first 45 bytes are colours 0 to 14, three levels each; colour 15 keeps its levels. With
    // n = 4 a level of 9 becomes 5 and a level of 3 stops at 0.
    for (size_t i = 0; i < 45; ++i) a[i] = uint8_t(a[i] > n ? a[i] - n : 0);
    return a;
}

std::optional<pc98::DecodedPicture> decoded(const std::vector<uint8_t>& file) {
    pc98::DecodedPicture p;
    if (!decode_mi3(file, p)) return std::nullopt;
    return p;
}

void set_pixel(pc98::Machine& m, int page, int x, int y, int colour) {
    // A row is 80 bytes of 8 pixels, the leftmost pixel in the top bit, and plane p holds bit p of
    // the colour. At x = 10, y = 1 that is byte 81, bit 0x20, and colour 5 sets it in planes 0 and
    // 2 and clears it in 1 and 3. x and y must be on the screen: redraw_picture clips before it
    // calls.
    const size_t off = size_t(y * 80 + x / 8);
    const uint8_t bit = uint8_t(0x80 >> (x & 7));
    for (int p = 0; p < 4; ++p) {
        uint8_t& b = m.plane(page, p)[off];
        b = (colour >> p & 1) ? uint8_t(b | bit) : uint8_t(b & ~bit);
    }
}

// A picture shows when most of its pixels are on the back page (the clean picture), the rest
// being pictures drawn over it since.
constexpr int kShowsPercent = 60;

}  // namespace

// ---- The description of a change --------------------------------------------------------------

std::optional<uint32_t> ReloadChange::Story::map(uint32_t offset) const {
    // A story that was renumbered or removed maps nothing, whatever its runs say. Otherwise
    // upper_bound finds the first run starting past the offset, and the one before it is the sole
    // candidate. With a run 100 to 120 onto 140, offset 105 gives 145; offset 120 is already
    // outside, since to is exclusive. A run without onto is text that is gone.
    if (now != number) return std::nullopt;
    auto it = std::upper_bound(runs.begin(), runs.end(), offset, [](uint32_t o, const Run& r) { return o < r.from; });
    if (it == runs.begin()) return std::nullopt;
    --it;
    if (offset >= it->to || !it->onto) return std::nullopt;
    return *it->onto + (offset - it->from);
}

// Reads one directive per line and gives up at the first line it does not know, with the line's
// number in why, so a change is taken whole or not at all. Blank lines are skipped but still
// counted. A run belongs to the last story line above it, so a run before any story is refused.
std::optional<ReloadChange> parse_reload(std::string_view text, std::string& why) {
    ReloadChange c;
    std::istringstream in{std::string(text)};
    std::string line;
    // from_chars must use up the whole word, so "12x" fails. It writes v before the range is
    // tested, so v means something just when this returns true.
    auto number = [](const std::string& w, int64_t lo, int64_t hi, int64_t& v) {
        auto [end, ec] = std::from_chars(w.data(), w.data() + w.size(), v);
        return ec == std::errc() && end == w.data() + w.size() && v >= lo && v <= hi;
    };
    for (int n = 1; std::getline(in, line); ++n) {
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string x; words >> x;) w.push_back(x);
        if (w.empty()) continue;
        auto bad = [&](const std::string& what) {
            why = "line " + std::to_string(n) + ": " + what;
            return std::nullopt;
        };
        int64_t a = 0, b = 0, d = 0;
        if (w[0] == "story" && w.size() == 3 && number(w[1], 0, 255, a) && number(w[2], -1, 255, b)) {
            c.stories.push_back({int(a), int(b), {}});
        } else if (w[0] == "run" && w.size() == 4 && !c.stories.empty() && number(w[1], 0, 1 << 20, a) &&
                   number(w[2], a + 1, 1 << 20, b) && (w[3] == "-" || number(w[3], 0, 1 << 20, d))) {
            auto& runs = c.stories.back().runs;
            // Runs must come sorted and without overlap, because Story::map searches them by
            // halves. A run may start exactly where the last one ended.
            if (!runs.empty() && uint32_t(a) < runs.back().to) return bad("runs out of order");
            ReloadChange::Run r{uint32_t(a), uint32_t(b), {}};
            if (w[3] != "-") r.onto = uint32_t(d);
            runs.push_back(r);
        } else if (w[0] == "picture" && w.size() == 2 && number(w[1], 0, 255, a)) {
            c.pictures.push_back(int(a));
        } else if (w[0] == "music" && w.size() == 2 && number(w[1], 1, 255, a)) {
            c.music.push_back(int(a));
        } else if (w[0] == "by-hand" && w.size() == 1) {
            c.by_hand = true;
        } else {
            return bad("not a line of a change: " + files::printable(line));
        }
    }
    return c;
}

// Writes the form parse_reload reads, each story's runs directly below it, since the parser ties a
// run to the last story seen.
std::string format_reload(const ReloadChange& c) {
    std::string s;
    for (const auto& st : c.stories) {
        s += "story " + std::to_string(st.number) + " " + std::to_string(st.now) + "\n";
        for (const auto& r : st.runs)
            s += "run " + std::to_string(r.from) + " " + std::to_string(r.to) + " " +
                 (r.onto ? std::to_string(*r.onto) : std::string("-")) + "\n";
    }
    for (int p : c.pictures) s += "picture " + std::to_string(p) + "\n";
    for (int p : c.music) s += "music " + std::to_string(p) + "\n";
    if (c.by_hand) s += "by-hand\n";
    return s;
}

std::string frame_message(const WatchMessage& m) {
    std::string s = m.kind + "\n";
    for (const std::string& l : m.lines) {
        // One line each: a line break inside would end it.
        std::string one = l;
        std::replace(one.begin(), one.end(), '\n', ' ');
        // The leading space keeps a text line that reads "end" apart from the bare "end" that
        // closes the message; WatchReader takes it off again.
        s += " " + one + "\n";
    }
    return s + "end\n";
}

// Bytes may come in pieces of any size: an unfinished line stays in line_ and an unfinished
// message in open_ until a later call completes them. A line past kMaxLine is cut and lines past
// kMaxLines are dropped, but the message still ends at its "end". Empty lines between messages are
// skipped.
std::vector<WatchMessage> WatchReader::feed(std::string_view bytes) {
    std::vector<WatchMessage> out;
    for (char c : bytes) {
        if (c != '\n') {
            if (line_.size() < kMaxLine) line_ += c;
            continue;
        }
        std::string line = std::move(line_);
        // A string moved from has no promised content, so it is cleared before the next line is
        // gathered.
        line_.clear();
        if (!open_) {
            if (!line.empty()) open_ = WatchMessage{line, {}};
        } else if (line == "end") {
            out.push_back(std::move(*open_));
            open_.reset();
        } else if (open_->lines.size() < kMaxLines) {
            open_->lines.push_back(line.empty() ? line : line.substr(1));
        }
    }
    return out;
}

// A "failed" message replaces the error lines on show, a "reload" is parsed and queued, and other
// kinds are ignored. A change that cannot be parsed is reported through tell and leaves queue and
// errors as they were.
void Reloader::deliver(const WatchMessage& m) {
    if (m.kind == "failed") {
        failed(m.lines);
        return;
    }
    if (m.kind != "reload") return;
    std::string text, why;
    for (const std::string& l : m.lines) text += l + "\n";
    if (auto c = parse_reload(text, why)) take(std::move(*c));
    else tell("reload: the change cannot be read: " + why, "更新を読めません");
}

// ---- Pictures ------------------------------------------------------------------------------------

int redraw_picture(pc98::Machine& m, int page, const pc98::DecodedPicture& old, const pc98::DecodedPicture& now,
                   bool count_only) {
    auto inside = [](const pc98::DecodedPicture& p, int x, int y) {
        return x >= p.x && y >= p.y && x < p.x + p.width && y < p.y + p.height;
    };
    int shown = 0;
    for (int y = std::max(0, old.y); y < std::min(pc98::kHeight, old.y + old.height); ++y)
        for (int x = std::max(0, old.x); x < std::min(pc98::kWidth, old.x + old.width); ++x) {
            // A pixel that no longer has the old picture's colour was drawn over since, so it is
            // neither counted nor replaced. That is how text or figures on top of a picture
            // survive its redrawing.
            if (m.pixel(page, x, y) != old.indices[size_t((y - old.y) * old.width + (x - old.x))]) continue;
            ++shown;
            // Where the new picture is smaller, old pixels outside it stay as they are.
            if (!count_only && inside(now, x, y))
                set_pixel(m, page, x, y, now.indices[size_t((y - now.y) * now.width + (x - now.x))]);
        }
    if (count_only) return shown;
    // Where the new version reaches past the old one, it is drawn as it is.
    for (int y = std::max(0, now.y); y < std::min(pc98::kHeight, now.y + now.height); ++y)
        for (int x = std::max(0, now.x); x < std::min(pc98::kWidth, now.x + now.width); ++x)
            if (!inside(old, x, y)) set_pixel(m, page, x, y, now.indices[size_t((y - now.y) * now.width + (x - now.x))]);
    return shown;
}

// ---- The reloader ---------------------------------------------------------------------------------

void Reloader::take(ReloadChange c) {
    // A change takes the messages of the last failed build off the screen at once, though the
    // change itself waits for at_idle.
    errors_.clear();
    queue_.push_back(std::move(c));
}

void Reloader::failed(std::vector<std::string> messages) { errors_ = std::move(messages); }

void Reloader::tell(const std::string& log, const std::string& shown) const {
    if (notify) notify(log, shown);
}

void Reloader::cache_files(pc98::Machine& m) {
    // Set before the directory is opened, so the scan happens once even if it fails. It has to run
    // before a change is handled, as it supplies the old versions that changed files are compared
    // with.
    cached_ = true;
    const std::string dir = m.config().game_dir.empty() ? "." : m.config().game_dir;
    DIR* d = opendir(dir.c_str());
    if (!d) return;
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        for (char& ch : n) ch = char(std::toupper(static_cast<unsigned char>(ch)));
        int number = -1;
        // Names are matched in upper case and by exact length: PIC, three digits and .MI3 make 10
        // characters, BGM, two digits and .PAI make 9.
        const bool picture = n.size() == 10 && n.rfind("PIC", 0) == 0 && n.ends_with(".MI3");
        const bool piece = n.size() == 9 && n.rfind("BGM", 0) == 0 && n.ends_with(".PAI");
        if (!picture && !piece) continue;
        const std::string digits = n.substr(3, picture ? 3 : 2);
        // With nothing but two or three digits left, stoi below can neither throw nor overflow.
        if (!std::all_of(digits.begin(), digits.end(), [](char ch) { return std::isdigit(static_cast<unsigned char>(ch)); }))
            continue;
        number = std::stoi(digits);
        if (auto bytes = game_file(m, n, picture ? kMaxPicture : kMaxPiece))
            (picture ? pictures_ : music_)[number] = std::move(*bytes);
    }
    closedir(d);
}

// Brings pages_ up to date with one change, for the states the rollback still holds; entries of
// dropped states fall away with the old map. A state already known goes on from its last mapped
// offsets, so several changes in a row add up. One seen for the first time starts from its own
// position, where a page's next item lies 2 bytes after its wait. at_idle calls this before
// carry_out, because place reads the result.
void Reloader::follow(const ReloadChange& c) {
    std::map<uint64_t, PageAfter> pages;
    for (size_t i = 0; i < rollback_.size(); ++i) {
        const uint64_t pos = rollback_.position_at(i);
        PageAfter pa;
        if (auto it = pages_.find(rollback_.serial_at(i)); it != pages_.end()) pa = it->second;
        else if (place_of(pos) == kPage) pa = {story_of(pos), item_of(pos), item_of(pos) + 2, false};
        else if (place_of(pos) == kChoice) pa = {story_of(pos), item_of(pos), std::nullopt, false};
        else if (place_of(pos) == kTitle) pa.title = true;
        else continue;
        // A wait at 100 with the next item at 102, under a run 90 to 110 onto 95, moves to 105 and
        // 107. An offset that maps to nothing becomes empty and marks that part as gone.
        for (const auto& st : c.stories) {
            if (pa.title || st.number != pa.story) continue;
            if (pa.wait) pa.wait = st.map(*pa.wait);
            if (pa.item) pa.item = st.map(*pa.item);
            // The saved state still holds the script from before this change, even if its offsets
            // came through unmoved; restart then has to supply the newer files.
            pa.stale = true;
        }
        pages[rollback_.serial_at(i)] = pa;
    }
    // Replaced after the loop, which still looks up the old entries.
    pages_ = std::move(pages);
}

std::vector<int> Reloader::answers_between(size_t state, size_t end, bool now) const {
    // The choices the program passed between the state and the end (a later state, or where it
    // is now), answered as the history at the end tells.
    int choices = 0;
    // The state itself and the end are both left out: just the choices strictly between them need
    // answering again.
    for (size_t i = state + 1; i < end && i < rollback_.size(); ++i)
        if (place_of(rollback_.position_at(i)) == kChoice) ++choices;
    std::deque<HistoryEntry> history;
    if (!now) {
        // A history that cannot be read stays empty, and fewer answers than choices come back.
        if (auto h = Comforts::history_of(rollback_.history_at(end))) history = std::move(*h);
    } else {
        history = comforts_.history();
    }
    std::vector<int> answers;
    // Walks the history from its newest entry and puts each answer at the front, so the result is
    // in the order the answers were given. With two choices passed and the last questions answered
    // 0, then 1, it returns {0, 1}.
    for (auto it = history.rbegin(); it != history.rend() && int(answers.size()) < choices; ++it)
        if (it->kind == HistoryEntry::Kind::Question && it->taken >= 0) answers.insert(answers.begin(), it->taken);
    return answers;
}

// Picks the kept state to restart from, and how. It prefers the state before the page now shown,
// then those before ever earlier pages of the same play, each usable if both its start and its
// ending wait survived the change. Failing that it goes to the story's start, from the oldest page
// state kept of that story. No value means nothing kept will do, and carry_out then tells the
// player so.
std::optional<Reloader::Target> Reloader::place(pc98::Machine& m, const ReloadChange& c) {
    using At = pc98::Restart::At;
    pc98::Program* p = m.program();
    if (!p || rollback_.size() == 0) return std::nullopt;
    const uint64_t pos = p->position();
    const size_t at = rollback_.current();
    // True when the program can be saved here and the current state is of this very wait; between
    // waits the current state belongs to the past and counts as a page passed.
    const bool at_wait = p->not_savable().empty() && rollback_.position_at(at) == pos;
    if (entry_of(pos) == 0) {
        if (!at_wait || place_of(pos) != kTitle) return std::nullopt;
        return Target{at, At::title, 0, {}, Gone::no};
    }
    const int story = story_of(pos);
    // The page and title menu waits passed, newest first: the one before the page shown, then
    // those before the earlier pages.
    const size_t passed = at_wait ? at : at + 1;  // the states before the moment now
    std::vector<size_t> bases;
    // The test lowers j after comparing, so the loop runs from passed - 1 down to 0 and an
    // unsigned j does not wrap at the end.
    for (size_t j = passed; j-- > 0;)
        if (int pl = place_of(rollback_.position_at(j)); pl == kPage || pl == kTitle) bases.push_back(j);
    // A story whose number changed is there no more: its start, by the number it has now.
    bool renumbered = false;
    for (const auto& st : c.stories) renumbered = renumbered || (st.number == story && st.now != story);
    // A page is there still when its start and the wait that ends it (the one now, or the base of
    // the page after it) are.
    auto wait_there = [&](std::optional<size_t> e) {
        // With no wait to check, or a state pages_ does not know, nothing speaks against the page.
        // Title waits count as there, since follow does not map them.
        if (!e) return true;
        auto w = pages_.find(rollback_.serial_at(*e));
        return w == pages_.end() || w->second.title || w->second.wait.has_value();
    };
    // Page k lies between its base and the next newer one: bases[0] comes before the page shown
    // now, bases[1] before the one preceding it, and so on. A renumbered story skips this search.
    for (size_t k = 0; k < bases.size() && !renumbered; ++k) {
        const size_t j = bases[k];
        const size_t end = k == 0 ? passed : bases[k - 1];
        const std::optional<size_t> ends_at = k == 0 ? (at_wait ? std::optional<size_t>(at) : std::nullopt)
                                                     : std::optional<size_t>(bases[k - 1]);
        auto found = pages_.find(rollback_.serial_at(j));
        if (found == pages_.end()) continue;
        const PageAfter& pa = found->second;
        const bool there = wait_there(ends_at);
        if (pa.title) {
            // The story's first page, from the title menu: its entry is chosen again (and, for the
            // page shown, the answers given on it).
            const uint64_t next = j + 1 < rollback_.size() ? rollback_.position_at(j + 1) : pos;
            std::vector<int> answers;
            if (k == 0 && there) answers = answers_between(j, end, true);
            // Entries count from 1 in a position and answers from 0, so entry 3 is answered with
            // 2. This goes first, as the menu comes before the choices of the page; max keeps the
            // answer from being negative.
            answers.insert(answers.begin(), std::max(0, entry_of(next) - 1));
            return Target{j, At::wait, 0, answers, k == 0 && there ? Gone::no : Gone::story_start};
        }
        if (k > 0 && pa.story != story) break;  // this play of the story began after it
        if (pa.item && there)
            return Target{j, At::page, *pa.item, answers_between(j, end, k == 0), k == 0 ? Gone::no : Gone::earlier_page};
    }
    // The story's start, from the earliest page end of it that is kept.
    for (size_t k = bases.size(); k-- > 0;) {
        // Bases run newest first, so counting down from the end meets the oldest state first.
        const size_t j = bases[k];
        if (place_of(rollback_.position_at(j)) == kPage && story_of(rollback_.position_at(j)) == story)
            return Target{j, At::page, 0, {}, Gone::story_start};
    }
    return std::nullopt;
}

// Builds two texts side by side, a full one for the log and a short Japanese one for the screen.
// When the page is gone the log gets a note added, while the screen text is replaced by that news
// alone. restarted must be the result of restart_music, so that pieces started again are marked.
std::pair<std::string, std::string> Reloader::describe(const ReloadChange& c, Gone gone,
                                                       const std::vector<int>& restarted) {
    std::string log, shown;
    auto add = [&](const std::string& en, const std::string& ja) {
        log += (log.empty() ? "" : ", ") + en;
        shown += (shown.empty() ? "" : "、") + ja;
    };
    for (const auto& st : c.stories) {
        std::string en = "story " + two(st.number);
        if (st.now != st.number) en += st.now < 0 ? " (no source declares it now)" : " (now story " + two(st.now) + ")";
        add(en, "ストーリー" + two(st.number));
    }
    for (int n : c.pictures) add("picture " + std::to_string(n), "画像" + std::to_string(n));
    for (int n : c.music) {
        const bool again = std::find(restarted.begin(), restarted.end(), n) != restarted.end();
        add("music " + std::to_string(n) + (again ? " (it was playing: started again)" : ""), "曲" + std::to_string(n));
    }
    // Nothing is listed when the change was asked for by hand and names no files.
    if (log.empty()) add("the page again", "このページ");
    log = "reloaded " + log;
    shown = "更新しました：" + shown;
    if (gone == Gone::earlier_page) {
        log += ": the page is gone, back to an earlier page";
        shown = "ページがなくなりました：前のページへ";
    } else if (gone == Gone::story_start) {
        log += ": the page is gone, back to the story's start";
        shown = "ページがなくなりました：ストーリーの最初から";
    }
    return {log, shown};
}

// Two signs count: enough of the old pixels on page 1, or a palette area equal to the picture's at
// some darkness. The second finds a picture whose pixels are largely covered but whose colours are
// in use. An unknown or undecodable old version counts as not showing.
bool Reloader::picture_shows(pc98::Machine& m, int n) const {
    auto old = pictures_.find(n);
    if (old == pictures_.end()) return false;
    auto pic = decoded(old->second);
    if (!pic || pic->width <= 0 || pic->height <= 0) return false;
    const int64_t area = int64_t(pic->width) * pic->height;
    // Compared in whole numbers: a picture of 640 by 400 has 256,000 pixels and needs 153,600 of
    // them.
    if (redraw_picture(m, 1, *pic, *pic, true) * int64_t(100) >= area * kShowsPercent) return true;
    const pc98::Palette shown = m.graphics_driver().palette_area();
    std::array<uint8_t, 48> now{};
    for (int i = 0; i < 16; ++i) now[size_t(3 * i)] = shown[size_t(i)].r.v, now[size_t(3 * i + 1)] = shown[size_t(i)].g.v,
                                 now[size_t(3 * i + 2)] = shown[size_t(i)].b.v;
    // Levels go from 0 to 15, so sixteen steps run from undarkened to colours 0 to 14 all black.
    for (int d = 0; d < 16; ++d)
        if (darkened(levels_of(*pic), d) == now) return true;
    return false;
}

bool Reloader::piece_playing(pc98::Machine& m, int n) const {
    auto old = music_.find(n);
    if (old == music_.end() || !m.music().playing()) return false;
    const size_t len = std::min(old->second.size(), size_t(kMaxPiece));
    const uint8_t* buffer = m.conventional(m.music().buffer(), kMaxPiece);
    return buffer && len > 0 && std::memcmp(buffer, old->second.data(), len) == 0;
}

// Draws each changed picture over its old version where that still shows, then keeps the new file
// as the old one for the next change. A file that cannot be read leaves the kept version alone, so
// it still matches the screen.
void Reloader::redraw_pictures(pc98::Machine& m, const ReloadChange& c) {
    for (int n : c.pictures) {
        auto old_file = pictures_.find(n);
        auto now_file = game_file(m, file_name("PIC%03d.MI3", n), kMaxPicture);
        if (!now_file) continue;
        if (old_file != pictures_.end()) {
            auto old = decoded(old_file->second), now = decoded(*now_file);
            if (old && now && old->width > 0 && old->height > 0) {
                const int64_t area = int64_t(old->width) * old->height;
                // The count on page 1 decides for both pages, and it must be taken before drawing,
                // which replaces the very pixels it looks for.
                if (redraw_picture(m, 1, *old, *old, true) * int64_t(100) >= area * kShowsPercent) {
                    redraw_picture(m, 1, *old, *now);
                    redraw_picture(m, 0, *old, *now);
                }
                // The palette area holds the old colours, perhaps darkened: the new ones as dark.
                uint8_t* area_bytes = m.conventional(
                    pc98::FarPtr{m.graphics_driver().work_area().seg,
                                 uint16_t(m.graphics_driver().work_area().off + pc98::GraphicsDriver::kPaletteOffset)},
                    48);
                if (area_bytes) {
                    std::array<uint8_t, 48> shown{};
                    for (size_t i = 0; i < 48; ++i) shown[i] = uint8_t(area_bytes[i] & 15);
                    // The darkness is found by trying each d on the old palette until it gives the
                    // levels in the area. If an old 9 stands there as 5, d is 4, and a new 12 is
                    // then written as 8. If no d fits, other colours are in use and the area is
                    // left alone.
                    for (int d = 0; d < 16; ++d)
                        if (darkened(levels_of(*old), d) == shown) {
                            const auto next = darkened(levels_of(*now), d);
                            std::memcpy(area_bytes, next.data(), 48);
                            // Shown at the brightness set, unless the screen is blanked.
                            m.graphics_driver().set_level(0x05, m.graphics_driver().level());
                            break;
                        }
                }
            }
        }
        pictures_[n] = std::move(*now_file);
    }
}

// buffer is the music buffer as it was before a restart or redraw, and it is put back first
// because loading a state overwrites that memory. A changed piece that was playing is then started
// from its beginning; the others are just remembered. Returns the pieces started again, for
// describe.
std::vector<int> Reloader::restart_music(pc98::Machine& m, const ReloadChange& c, const std::vector<uint8_t>& buffer) {
    std::vector<int> restarted;
    uint8_t* at = m.conventional(m.music().buffer(), kMaxPiece);
    // The music goes on as it played: its buffer with it.
    if (at && buffer.size() == kMaxPiece) std::memcpy(at, buffer.data(), kMaxPiece);
    for (int n : c.music) {
        auto now = game_file(m, file_name("BGM%02d.PAI", n), size_t(1) << 20);
        if (!now) continue;
        // The piece is known by its old bytes at the head of the buffer, so this must come before
        // music_[n] is replaced below. count(n) also keeps the operator[] after it from adding an
        // empty entry.
        const bool playing = buffer.size() == kMaxPiece && music_.count(n) &&
                             std::memcmp(buffer.data(), music_[n].data(), std::min(music_[n].size(), kMaxPiece)) == 0 &&
                             m.music().playing();
        music_[n] = *now;
        if (!playing || !at) continue;
        // As the program plays a piece: up to 16,384 bytes into the buffer, then the start.
        std::memset(at, 0, kMaxPiece);
        std::memcpy(at, now->data(), std::min(now->size(), kMaxPiece));
        m.music().start(0x0000);
        restarted.push_back(n);
    }
    return restarted;
}

void Reloader::at_idle(pc98::Machine& m) {
    if (!cached_) cache_files(m);
    // While earlier answers are still being replayed the program is on its way to the page, so the
    // next change waits. Each call takes one change.
    if (queue_.empty() || comforts_.replaying()) return;
    ReloadChange c = std::move(queue_.front());
    queue_.erase(queue_.begin());
    follow(c);
    carry_out(m, c);
}

// Restarts the page if the change was asked for by hand, touches the story being played or a
// picture that shows. Otherwise, or if the restart did not come about, pictures and music are
// replaced where they stand.
void Reloader::carry_out(pc98::Machine& m, const ReloadChange& c) {
    pc98::Program* p = m.program();
    if (!p) return;
    const uint64_t pos = p->position();
    // Entry 0 means no entry is being played, so the story field is not compared then.
    const bool in_story = entry_of(pos) != 0;
    bool again = c.by_hand;
    for (const auto& st : c.stories) again = again || (in_story && st.number == story_of(pos));
    for (int n : c.pictures) again = again || picture_shows(m, n);
    if (again) {
        if (auto t = place(m, c)) {
            restart(m, c, *t);  // returns only when the state does not fit
        } else {
            tell("reload: no page kept to start the story again from; the new files are read when the game comes "
                 "to them",
                 "更新を表示できません：このページから読み直してください");
        }
    }
    // Nothing started again: pictures and music where they are.
    std::vector<uint8_t> buffer(kMaxPiece);
    if (const uint8_t* at = m.conventional(m.music().buffer(), kMaxPiece)) std::memcpy(buffer.data(), at, kMaxPiece);
    redraw_pictures(m, c);
    const std::vector<int> restarted = restart_music(m, c, buffer);
    m.mark_display_dirty();
    // Told just when no restart was tried; otherwise restart or the branch above has already
    // reported.
    if (!again && !c.empty()) {
        auto [log, shown] = describe(c, Gone::no, restarted);
        tell(log, shown);
    }
}

// Gathers all that the restart needs before m.reload, then finishes in the callback, which runs
// with the state's memory in place. The early returns leave the program as it is and carry_out
// goes on with pictures and music.
void Reloader::restart(pc98::Machine& m, const ReloadChange& c, const Target& t) {
    std::vector<uint8_t> state = rollback_.state_at(t.state);
    if (state.empty()) return;
    const uint64_t base = rollback_.position_at(t.state);
    const uint64_t serial = rollback_.serial_at(t.state);
    const int story = story_of(base);
    pc98::Restart r;
    r.at = t.at;
    r.item = uint16_t(std::min<uint32_t>(t.item, 0xFFFF));
    r.keep_music = true;
    if (t.at == pc98::Restart::At::page) {
        // The state's script is the story as it was: the one built last takes its place.
        int number = -1;
        // A stale state needs its story's newest files even if this change is about a picture
        // alone. If this change names the story, the number it has now wins over the old one. With
        // number still -1 the state's own script is kept.
        if (auto pa = pages_.find(serial); pa != pages_.end() && pa->second.stale) number = story;
        for (const auto& st : c.stories)
            if (st.number == story) number = st.now;
        if (number >= 0) {
            auto adv = game_file(m, file_name("STORY%02d.ADV", number), kMaxScript);
            auto idx = game_file(m, file_name("STORY%02d.IDX", number), kMaxTable);
            if (!adv || !idx) {
                tell("reload: the files of story " + two(number) + " cannot be read", "ストーリーのファイルを読めません");
                return;
            }
            r.adv = std::move(*adv);
            r.idx = std::move(*idx);
            r.story = number;
        }
    }
    // Pairs each old palette with its new one. This has to be done here, because redraw_pictures
    // in the callback puts the new files into pictures_.
    for (int n : c.pictures) {
        auto old = pictures_.find(n);
        auto now_file = game_file(m, file_name("PIC%03d.MI3", n), kMaxPicture);
        if (old == pictures_.end() || !now_file) continue;
        auto a = decoded(old->second), b = decoded(*now_file);
        if (a && b) r.palettes.push_back({levels_of(*a), levels_of(*b)});
    }
    // Copied before the reload, whose state brings its own memory; restart_music puts these bytes
    // back so the music goes on.
    std::vector<uint8_t> buffer(kMaxPiece);
    if (const uint8_t* at = m.conventional(m.music().buffer(), kMaxPiece)) std::memcpy(buffer.data(), at, kMaxPiece);
    const std::vector<uint8_t> history = rollback_.history_at(t.state);
    try {
        m.reload(state, r, [&](pc98::Machine& mm) {
            // Pictures go first and music next, as describe needs the list of pieces started
            // again. The history is set back before the answers are handed over for replay, and
            // the rollback is told last which state the program now follows.
            redraw_pictures(mm, c);
            const auto [log, shown] = describe(c, t.gone, restart_music(mm, c, buffer));
            comforts_.state_loaded(history);
            if (t.at != pc98::Restart::At::title) comforts_.replay(t.answers);
            rollback_.restarted_from(t.state);
            // The page after the state now starts where the program starts it, in the script
            // it has now.
            if (t.at == pc98::Restart::At::page) {
                // The entry now speaks of the new script: the next change must map from t.item
                // there, not from the offset in the saved state. It stays stale because the state
                // itself still holds the old script.
                PageAfter& pa = pages_[serial];
                pa.story = r.story >= 0 ? r.story : story;
                pa.item = t.item;
                if (r.story >= 0) pa.stale = true;
            }
            tell(log, shown);
        });
    } catch (const pc98::StateError& e) {
        tell(std::string("reload: ") + e.what(), std::string("更新を表示できません"));
    }
}

// ---- The messages of a failed build ---------------------------------------------------------------

void draw_text_line(pc98::RgbFrame& f, const std::string& utf8, int x, int y, uint8_t r, uint8_t g, uint8_t b) {
    auto put = [&](int px, int py) {
        if (px < 0 || py < 0 || px >= pc98::kWidth || py >= pc98::kHeight) return;
        uint8_t* p = &f.px[(size_t(py) * pc98::kWidth + size_t(px)) * 3];
        p[0] = r, p[1] = g, p[2] = b;
    };
    for (size_t i = 0; i < utf8.size() && x < pc98::kWidth;) {
        // One character of UTF-8 (a broken byte counts as one).
        const unsigned char c0 = static_cast<unsigned char>(utf8[i]);
        // The leading bits of the first byte give the length: 0xE3 >> 4 is 14, so three bytes. A
        // sequence cut off by the end of the string is taken as a single byte, which keeps the
        // reads below inside it.
        size_t len = c0 < 0x80 ? 1 : (c0 >> 5) == 6 ? 2 : (c0 >> 4) == 14 ? 3 : (c0 >> 3) == 30 ? 4 : 1;
        if (i + len > utf8.size()) len = 1;
        // The first byte keeps 0x3F >> (len - 1) of its bits: five for two bytes, four for three,
        // three for four. Each later byte adds six.
        char32_t ch = len == 1 ? c0 : c0 & (0x3F >> (len - 1));
        for (size_t k = 1; k < len; ++k) ch = ch << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        i += len;
        const bool half = ch < 0x80;
        if (ch == ' ' || ch < 0x20) {
            x += 8;
            continue;
        }
        // ASCII letters are looked up by their full-width forms, U+FF00 plus the distance from the
        // space: 'A' (0x41) becomes U+FF21.
        std::optional<uint16_t> code = sjis::from_unicode(half ? char32_t(0xFF00 + (ch - 0x20)) : ch);
        if (!code && half) {
            // Signs whose full-width forms JIS X 0208 spells otherwise.
            const char32_t other = ch == '\'' ? U'’' : ch == '"' ? U'”' : ch == '`' ? U'‘' : ch == '-' ? U'−'
                                 : ch == '~' ? U'〜' : 0;
            if (other) code = sjis::from_unicode(other);
        }
        // A character with no code or no glyph draws nothing but still takes its width, so the
        // rest of the line keeps its place.
        const int k = code ? sjis::jis_index(uint8_t(*code >> 8), uint8_t(*code)) : -1;
        if (k >= 0)
            for (int row = 0; row < 16; ++row) {
                // Each 64-bit word holds four rows of 16 dots, the top one in the highest bits:
                // row 5 is in word 1, shifted down by 32.
                const uint16_t bits = uint16_t(pc98::kFontRom[k][row / 4] >> (16 * (3 - row % 4)));
                for (int col = 0; col < (half ? 8 : 16); ++col) {
                    // At half width, two dots of the full-width letter make one.
                    const bool on = half ? (bits >> (15 - 2 * col) & 3) != 0 : (bits >> (15 - col) & 1) != 0;
                    if (on) put(x + col, y + row);
                }
            }
        x += half ? 8 : 16;
    }
}

void Reloader::draw(pc98::RgbFrame& f) const {
    if (errors_.empty()) return;
    // Each message broken into rows of the screen's width, under a heading; at most a screenful.
    constexpr int kCols = pc98::kWidth / 8 - 2, kMaxRows = 12;
    // The heading counts toward kMaxRows, which leaves 11 rows for the messages.
    std::vector<std::string> rows{"The build failed: the game goes on as it was until the sources build again."};
    for (const std::string& e : errors_) {
        std::string line = e;
        while (int(rows.size()) < kMaxRows) {
            // Length is measured in bytes against columns of 8 pixels. A full-width character in
            // valid UTF-8 takes at least two bytes for its two columns, so such a row can come out
            // short but not too wide.
            if (line.size() <= size_t(kCols)) {
                rows.push_back(line);
                break;
            }
            // Breaks at the last space that fits, unless it lies in the first half of the row;
            // then a long word such as a path is cut at the full width instead.
            size_t cut = line.rfind(' ', size_t(kCols));
            if (cut == std::string::npos || cut < size_t(kCols) / 2) cut = size_t(kCols);
            while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;  // not inside a character
            rows.push_back(line.substr(0, cut));
            // The rest is indented by two spaces to mark it as a continuation, and the space at
            // the break is dropped.
            line = "  " + line.substr(cut + (line[cut] == ' ' ? 1 : 0));
        }
        if (int(rows.size()) >= kMaxRows) break;
    }
    const int height = int(rows.size()) * 16 + 8;
    for (int y = 0; y < height && y < pc98::kHeight; ++y)
        for (int x = 0; x < pc98::kWidth; ++x) {
            uint8_t* p = &f.px[(size_t(y) * pc98::kWidth + size_t(x)) * 3];
            // The picture behind is dimmed to an eighth with red added, so a white pixel becomes
            // 95, 31, 31 and the text stands out against it.
            p[0] = uint8_t(64 + p[0] / 8), p[1] = uint8_t(p[1] / 8), p[2] = uint8_t(p[2] / 8);
        }
    // The heading is drawn in yellow and the messages in white, each row 16 pixels below the last,
    // with a margin of 4 at the top.
    for (size_t i = 0; i < rows.size(); ++i)
        draw_text_line(f, rows[i], 8, 4 + int(i) * 16, 255, i == 0 ? 220 : 255, i == 0 ? 120 : 255);
}

}  // namespace host
