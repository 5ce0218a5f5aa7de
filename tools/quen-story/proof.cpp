#include "proof.h"

#include <png.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>

#include "host/headless_host.h"
#include "host/input_script.h"
#include "hw.h"
#include "pc98/font_rom.h"
#include "pc98/machine.h"
#include "script/interpreter.h"
#include "script/story.h"
#include "text/message_window.h"
#include "shell/entry.h"
#include "shell/fatal.h"
#include "sjis.h"

namespace story {

namespace fs = std::filesystem;

namespace {

constexpr int kW = pc98::kWidth, kH = pc98::kHeight;
constexpr int kMaxRuns = 200;      // runs of one story, one per answer not yet taken
constexpr int kMaxPages = 2000;    // pages of one run
constexpr int kStuckIdles = 20000;  // idle points without a new screen: the story has stopped

// ---- PNG files --------------------------------------------------------------------------------

bool write_png(const fs::path& path, int w, int h, int channels, const uint8_t* pixels,
               const std::vector<png_color>& palette = {}) {
    FILE* f = std::fopen(path.string().c_str(), "wb");
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    bool ok = png && info;
    if (ok && setjmp(png_jmpbuf(png))) ok = false;
    else if (ok) {
        png_init_io(png, f);
        png_set_IHDR(png, info, png_uint_32(w), png_uint_32(h), 8,
                     palette.empty() ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_PALETTE,
                     PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        if (!palette.empty()) png_set_PLTE(png, info, palette.data(), int(palette.size()));
        png_write_info(png, info);
        for (int y = 0; y < h; ++y)
            png_write_row(png, const_cast<uint8_t*>(pixels + size_t(y) * size_t(w) * size_t(channels)));
        png_write_end(png, info);
    }
    png_destroy_write_struct(&png, &info);
    return std::fclose(f) == 0 && ok;
}

// A plain picture for a number the game folder does not have: slate blue in colour 1, with black
// and white in colours 0 and 15 for the window and its text.
bool write_plain_picture(const fs::path& path) {
    std::vector<uint8_t> idx(size_t(kW) * kH, 1);
    std::vector<png_color> palette(16, png_color{0x88, 0x88, 0x88});
    palette[0] = {0, 0, 0};
    palette[1] = {0x33, 0x55, 0x77};
    palette[15] = {0xFF, 0xFF, 0xFF};
    return write_png(path, kW, kH, 1, idx.data(), palette);
}

// ---- The contact sheet ------------------------------------------------------------------------

struct Sheet {
    int w, h;
    std::vector<uint8_t> rgb;
    Sheet(int w_, int h_) : w(w_), h(h_), rgb(size_t(w_) * size_t(h_) * 3, 0xF0) {}
    void set(int x, int y, uint8_t r, uint8_t g, uint8_t b) {
        if (x < 0 || y < 0 || x >= w || y >= h) return;
        uint8_t* p = &rgb[(size_t(y) * size_t(w) + size_t(x)) * 3];
        p[0] = r, p[1] = g, p[2] = b;
    }
    // A screen at half size: each pixel the mean of four.
    void thumbnail(int x0, int y0, const pc98::RgbFrame& f) {
        for (int y = 0; y < kH / 2; ++y)
            for (int x = 0; x < kW / 2; ++x) {
                unsigned c[3] = {0, 0, 0};
                for (int dy = 0; dy < 2; ++dy)
                    for (int dx = 0; dx < 2; ++dx)
                        for (int k = 0; k < 3; ++k)
                            c[k] += f.px[(size_t(2 * y + dy) * kW + size_t(2 * x + dx)) * 3 + size_t(k)];
                set(x0 + x, y0 + y, uint8_t(c[0] / 4), uint8_t(c[1] / 4), uint8_t(c[2] / 4));
            }
    }
    // Text in the font ROM's glyphs, half-width ASCII as its full-width form, at half size.
    void text(int x0, int y0, const std::string& s) {
        size_t i = 0;
        int x = x0;
        while (i < s.size()) {
            auto c = next_utf8(s, i);
            if (!c) continue;
            auto code = to_sjis(full_width(*c));
            if (code) {
                int hi = *code >> 8, lo = *code & 0xFF;
                // Shift-JIS to JIS X 0208.
                int row = (hi <= 0x9F ? hi - 0x70 : hi - 0xB0) * 2 - (lo < 0x9F ? 1 : 0);
                int cell = lo < 0x9F ? lo - (lo >= 0x80 ? 0x20 : 0x1F) : lo - 0x7E;
                const uint64_t* g = pc98::kFontRom[(row - 0x21) * 94 + (cell - 0x21)];
                for (int r = 0; r < 16; ++r) {
                    uint16_t bits = uint16_t(g[r / 4] >> (48 - 16 * (r % 4)));
                    for (int b = 0; b < 16; ++b)
                        if (bits & (0x8000 >> b)) set(x + b / 2, y0 + r / 2, 0x10, 0x10, 0x30);
                }
            }
            x += 8;
        }
    }
};

// ---- Where a page starts in the source --------------------------------------------------------

bool holds(uint8_t x, uint8_t op, uint8_t v, const std::array<uint8_t, 256>& flags) {
    const uint8_t b = takes_flag_operand(op) ? flags[v] : v;
    switch ((op + 1) / 2) {
    case 1: return x == b;
    case 2: return x != b;
    case 3: return x < b;
    case 4: return x > b;
    case 5: return (x & b) == b;
    case 6: return (x & b) == 0;
    default: return false;
    }
}

struct Place {
    std::string file;
    int line = 0;
};

struct Page {
    int story;
    uint16_t pos;              // ScriptPos at the wait
    bool choice = false;       // the wait is a choice; answer is the one taken
    int answer = 0, answers = 0;
    std::array<uint8_t, 256> flags{};
    pc98::RgbFrame screen;
    Place place;               // where its text starts in the source
};

// The source line of the first thing drawn after the wait before (or from the story's start):
// the script is followed as the player goes, with the flags of the page's own wait.
struct Story {
    const CompileResult* result;
    std::string file;
};

Place first_of_page(const std::map<int, Story>& by_number, int story, size_t from,
                    const Page& page) {
    for (int steps = 0; steps < 100000; ++steps) {
        auto r = by_number.find(story);
        if (r == by_number.end()) return {};
        const CompiledStory& s = r->second.result->story;
        const std::vector<uint8_t>& a = s.adv;
        auto spot = [&](size_t o) {
            Place p;
            p.file = r->second.file;
            for (const SourceSpot& sp : s.spots)
                if (sp.offset <= o) p.line = sp.line;
            return p;
        };
        auto label = [&](size_t at) {
            size_t n = label_number(a[at], a[at + 1]);
            return 2 * n + 1 < s.idx.size() ? size_t(s.idx[2 * n] | s.idx[2 * n + 1] << 8) : a.size();
        };
        if (from + 1 >= a.size()) return {};
        if (a[from] != kCommandMark) return spot(from);  // a character or a page end
        const Command* c = command_by_number(a[from + 1]);
        if (!c) { from += 2; continue; }
        switch (c->op) {
        case Op::jump: from = label(from + 2); continue;
        case Op::branch:
            if (holds(page.flags[a[from + 2]], a[from + 3], a[from + 4], page.flags)) {
                from = label(from + 5);
                continue;
            }
            break;
        case Op::story: story = a[from + 2], from = 0; continue;
        case Op::choice:
        case Op::end:
        case Op::show_number: return spot(from);
        default: break;
        }
        from += fixed_bytes(*c);
    }
    return {};
}

// Where the player goes on after a wait: past the page end or the character that filled the
// page; a number's wait is already past its command; a choice at its answer's label.
size_t after_wait(const CompiledStory& s, const Page& p) {
    const std::vector<uint8_t>& a = s.adv;
    size_t pos = p.pos;
    if (p.choice) {
        size_t q = pos + 1;
        for (int k = 0; k < p.answers; ++k) {
            while (q + 1 < a.size() && !ends_answer(a[q], a[q + 1])) q += 2;
            q += 2;
        }
        q += kLabelOperandBytes * size_t(p.answer);
        if (q + 1 >= a.size()) return a.size();
        size_t n = label_number(a[q], a[q + 1]);
        return 2 * n + 1 < s.idx.size() ? size_t(s.idx[2 * n] | s.idx[2 * n + 1] << 8) : a.size();
    }
    if (pos >= 3 && a[pos - 3] == kCommandMark && a[pos - 2] == uint8_t(Op::show_number)) return pos;
    return pos + 2;
}

// ---- Playing a story --------------------------------------------------------------------------

// Where the source places of the pages are looked up from: the story and the script offset the
// player goes on at after the last wait.
struct Cursor {
    int story = 0;
    size_t from = 0;
};

// A run still to play: from the state of the machine at a choice (taken as a quick save takes
// one), with the answer to take there; without a state, replayed from the title menu along path.
struct Branch {
    std::vector<uint8_t> state;
    std::vector<int> path;  // the answers from the story's start, the one to take last
    Cursor cursor;          // as it stood at the choice
};

// What the runs of one story share: the answers taken or queued at each choice, the situations
// played, the runs still to play.
struct Runs {
    std::set<std::pair<std::pair<int, int>, int>> tried;  // ((story, pos), answer)
    std::set<std::string> situations;
    std::deque<Branch> queue;
    std::vector<Page> pages;
    bool stuck = false;
    std::string endless;  // why a run was stopped: it went on without ever waiting
};

// A story that goes on without ever waiting for the reader stops after this many items or story
// changes with no wait between (no virtual time passes there, so no frame bound would see it).
constexpr long kMaxItemsWithoutWait = 1'000'000;
constexpr int kMaxStoryChangesWithoutWait = 1000;  // and pictures

// Plays the player at each idle point: the title entry, then RETURN at each page end and an
// answer at each choice, taking a screenshot of every wait (as the program tells of it). A run ends at the end of the story or
// at a situation already played (the same story, place, flags, text position and window): what
// follows is known. Then the next run starts from the state of its choice in the same player.
class ProofHost : public host::HeadlessHost, public pc98::StoryTap {
public:
    // entry: the title menu entry that leads to story number.
    ProofHost(int entry, int number, Branch start, Runs& runs,
              const std::map<int, std::set<uint16_t>>& choices, const std::map<int, Story>& stories)
        : HeadlessHost(nullptr, ""), entry_(entry), number_(number), runs_(runs),
          choices_at_(choices), stories_(stories) {
        begin(std::move(start));
    }
    pc98::StoryTap* story_tap() override { return this; }
    void item() override;
    // A wait for the player begins: the next idle point takes its screenshot and answers it.
    void waiting(Wait w) override { items_ = 0, changes_ = 0, wait_ = w; }

protected:
    bool step_script(pc98::Machine& m) override;

private:
    void press(uint8_t key) {
        keys_.push_back(key);
        keys_.push_back(uint8_t(key | 0x80));
    }
    void begin(Branch b) {
        start_ = std::move(b);
        taken_.clear();
        cursor_ = start_.state.empty() ? Cursor{number_, 0} : start_.cursor;
        if (!start_.state.empty()) taken_.assign(start_.path.begin(), start_.path.end() - 1);
        idles_ = 0;
        run_pages_ = 0;
        keys_.clear();
    }
    // The run is over: the next one from its choice's state, in this player (does not return),
    // else false (the player is switched off; runs without a state need a fresh one).
    bool next_run(pc98::Machine& m);
    std::string situation() const;
    Place place_of(const Page& p);

    int entry_, number_;
    Runs& runs_;
    const std::map<int, std::set<uint16_t>>& choices_at_;
    const std::map<int, Story>& stories_;
    Branch start_;
    bool title_ = true;
    std::vector<int> taken_;  // answers taken in this run, from the story's start
    Cursor cursor_;
    std::vector<uint8_t> keys_;
    std::optional<Wait> wait_;  // a wait that began and is not yet answered
    int idles_ = 0, run_pages_ = 0;
    long items_ = 0;
    int changes_ = 0;
};

void ProofHost::item() {
    ++items_;
    // Story changes and pictures cost a file's load each: they have a bound of their own.
    if (ScriptPos + 1u < kMaxScriptBytes && ScriptImage[ScriptPos] == kCommandMark &&
        (ScriptImage[ScriptPos + 1] == uint8_t(Op::story) || ScriptImage[ScriptPos + 1] == uint8_t(Op::picture)))
        ++changes_;
    if (items_ <= kMaxItemsWithoutWait && changes_ <= kMaxStoryChangesWithoutWait) return;
    std::string where = "story " + std::to_string(LoadedStory);
    if (auto s = stories_.find(LoadedStory); s != stories_.end()) {
        int line = 0;
        for (const SourceSpot& sp : s->second.result->story.spots)
            if (sp.offset <= ScriptPos) line = sp.line;
        where += " (" + s->second.file + ":" + std::to_string(line) + ")";
    }
    runs_.endless = where + " goes on without ever waiting for the reader (" +
                    (changes_ > kMaxStoryChangesWithoutWait
                         ? std::to_string(kMaxStoryChangesWithoutWait) + " story changes or pictures"
                         : std::to_string(kMaxItemsWithoutWait) + " script items") +
                    " with no page, choice or text between): stopped there";
    throw pc98::HostAbort{3, runs_.endless};
}

// The player's situation at a wait: what decides everything it does from here on.
std::string ProofHost::situation() const {
    std::string k;
    auto put16 = [&](unsigned v) { k.push_back(char(v & 0xFF)), k.push_back(char(v >> 8)); };
    put16(LoadedStory), put16(ScriptPos), put16(TextOffset), put16(TextLine), put16(TextColumn);
    k.push_back(char(WindowShown)), k.push_back(char(ShadeMode));
    k.append(reinterpret_cast<const char*>(FlagBank), 256);
    return k;
}

Place ProofHost::place_of(const Page& p) {
    Place place = first_of_page(stories_, cursor_.story, cursor_.from, p);
    if (auto s = stories_.find(p.story); s != stories_.end())
        cursor_ = Cursor{p.story, after_wait(s->second.result->story, p)};
    return place;
}

bool ProofHost::next_run(pc98::Machine& m) {
    while (!runs_.queue.empty() && !runs_.queue.front().state.empty()) {
        Branch b = std::move(runs_.queue.front());
        runs_.queue.pop_front();
        const std::vector<uint8_t> state = b.state;
        begin(std::move(b));
        try {
            m.restore(state);  // goes on at the choice: does not return
        } catch (const pc98::StateError&) {
            start_.state.clear();  // refused: replayed from the title menu instead
            runs_.queue.push_back(std::move(start_));
        }
    }
    return false;
}

bool ProofHost::step_script(pc98::Machine& m) {
    if (!keys_.empty()) {
        m.post_key(keys_.front());
        keys_.erase(keys_.begin());
        return true;
    }
    if (!wait_) {
        if (++idles_ > kStuckIdles) {
            runs_.stuck = true;
            return next_run(m);
        }
        return true;
    }
    const Wait w = *wait_;
    wait_.reset();
    idles_ = 0;
    if (w == Wait::title_menu) {
        if (!title_) return next_run(m);  // back at the title menu: the story has ended
        title_ = false;
        if (!start_.state.empty()) {
            const std::vector<uint8_t> state = start_.state;
            try {
                m.restore(state);
            } catch (const pc98::StateError&) {
                start_.state.clear();
                begin(std::move(start_));
            }
        }
        for (int k = 1; k < entry_; ++k) press(pc98::key::kDown);
        press(pc98::key::kReturn);
        return true;
    }
    Page p;
    p.story = LoadedStory;
    p.pos = ScriptPos;
    if (w == Wait::choice) {
        // The choice menu reads its record from ScriptPos on: its command lies before.
        auto c = choices_at_.find(LoadedStory);
        auto it = c == choices_at_.end() ? std::set<uint16_t>::const_iterator{} : c->second.lower_bound(ScriptPos);
        if (c == choices_at_.end() || it == c->second.begin()) return true;  // not a story's question
        p.pos = uint16_t(*std::prev(it) + kCommandHeadBytes);
    }
    std::memcpy(p.flags.data(), FlagBank, 256);
    // Where the run follows its path (a replay, or the answer its branch was started for), it
    // goes on; elsewhere a situation played before ends it.
    const bool on_path = taken_.size() < start_.path.size();
    if (!on_path && !runs_.situations.insert(situation()).second) return next_run(m);
    if (w == Wait::page) {
        press(pc98::key::kReturn);
    } else {
        p.choice = true;
        p.answers = ScriptImage[p.pos];
        const auto key = std::make_pair(int(p.story), int(p.pos));
        if (on_path) {
            p.answer = start_.path[taken_.size()];
        } else {
            // The first answer not yet taken here (else the first); the others from this state.
            p.answer = 0;
            for (int k = p.answers - 1; k >= 0; --k)
                if (!runs_.tried.count({key, k})) p.answer = k;
            runs_.tried.insert({key, p.answer});
            std::vector<uint8_t> state;
            bool captured = false;
            for (int k = 0; k < p.answers; ++k) {
                if (!runs_.tried.insert({key, k}).second) continue;
                if (!captured) {
                    std::string why;
                    state = m.capture(why);
                    captured = true;
                }
                std::vector<int> path = taken_;
                path.push_back(k);
                runs_.queue.push_back(Branch{state, std::move(path), cursor_});
            }
        }
        p.answer = std::min(p.answer, std::max(p.answers - 1, 0));
        taken_.push_back(p.answer);
        for (int k = 0; k < p.answer; ++k) press(pc98::key::kDown);
        press(pc98::key::kReturn);
    }
    m.render(p.screen);
    p.place = place_of(p);
    runs_.pages.push_back(std::move(p));
    if (++run_pages_ >= kMaxPages) return next_run(m);
    return true;
}

// Plays from the title menu (or from start's state) in dir until no run that this player can
// take on is left.
void play(const fs::path& dir, int entry, int number, Branch start, Runs& runs,
          const std::map<int, std::set<uint16_t>>& choices, const std::map<int, Story>& stories) {
    ProofHost host(entry, number, std::move(start), runs, choices, stories);
    pc98::MachineConfig cfg;
    cfg.music = false;
    cfg.game_dir = dir.string();
    {
        pc98::Machine m(host, cfg);
        reset_player_state();
        attach_machine(&m);
        char arg0[] = "quen";
        char* argv[] = {arg0, nullptr};
        try {
            player_main(1, argv);
        } catch (const pc98::PowerOff&) {
        } catch (const FatalExit& e) {
            std::cerr << "quen-story proof: the player stopped: " << e.message << "(" << e.code
                      << ")\n";
        } catch (const pc98::HostAbort& e) {
            std::cerr << "quen-story proof: " << e.message << "\n";
        }
        attach_machine(nullptr);
    }
    // A run switched off in the middle never gives the script buffer back.
    std::free(ScriptImage);
    ScriptImage = nullptr;
}

}  // namespace

int proof(const std::vector<Source>& sources, const std::vector<CompileResult>& results,
          const fs::path& game, const fs::path& out) {
    std::error_code ec;
    fs::create_directories(out, ec);
    fs::path work = out / ".proof-game";
    fs::remove_all(work, ec);
    fs::create_directories(work, ec);
    auto write = [&](const fs::path& p, const std::vector<uint8_t>& b) {
        std::ofstream f(p, std::ios::binary);
        f.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
        return bool(f);
    };
    std::map<int, Story> by_number;
    std::set<int> pictures{0};
    for (size_t i = 0; i < results.size(); ++i) {
        const CompileResult& r = results[i];
        by_number[r.story.number] = Story{&r, sources[i].file};
        write(work / adv_name(r.story.number), r.story.adv);
        write(work / idx_name(r.story.number), r.story.idx);
        for (const FileUse& u : r.story.file_uses)
            if (u.op == Op::picture) pictures.insert(u.number);
    }
    // The game's pictures where it has them, plain ones for the rest.
    std::map<std::string, fs::path> have;
    if (!game.empty())
        for (const auto& e : fs::directory_iterator(game, ec)) {
            std::string n = e.path().filename().string();
            for (char& c : n) c = char(std::toupper(static_cast<unsigned char>(c)));
            have.emplace(n, e.path());
        }
    for (int n : pictures) {
        char name[16];
        std::snprintf(name, sizeof name, "PIC%03d.MI3", n);
        if (auto h = have.find(name); h != have.end()) fs::copy_file(h->second, work / name, ec);
        else write_plain_picture(work / name);
    }
    std::vector<uint8_t> flags(256, 0);
    std::map<int, std::set<uint16_t>> choices;
    for (const CompileResult& r : results)
        for (const SourceSpot& sp : r.story.spots)
            if (sp.offset + 1 < r.story.adv.size() && r.story.adv[sp.offset] == kCommandMark &&
                r.story.adv[sp.offset + 1] == uint8_t(Op::choice))
                choices[r.story.number].insert(uint16_t(sp.offset));

    struct Shown {
        Place place;
        int story;
        fs::path file;
        pc98::RgbFrame screen;
    };
    std::vector<Shown> shown;
    int status = 0;
    for (size_t i = 0; i < results.size(); ++i) {
        const CompileResult& r = results[i];
        const int number = r.story.number;
        // Stories 1 to 5 start from their title menu entry; another through a story that
        // changes to it in the notices' place.
        int entry = number;
        if (number < 1 || number > 5) {
            entry = 4;
            CompileResult launch =
                compile("@story_number 4\n@story " + std::to_string(number) + "\n", "launch");
            write(work / adv_name(4), launch.story.adv);
            write(work / idx_name(4), launch.story.idx);
        }
        write(work / "FLAG.DAT", flags);  // never written: the notices and stories 1 to 5 alike
        Runs runs;
        runs.queue.push_back(Branch{});
        std::string told_endless;
        for (int run = 0; !runs.queue.empty() && run < kMaxRuns; ++run) {
            Branch b = std::move(runs.queue.front());
            runs.queue.pop_front();
            play(work, entry, number, std::move(b), runs, choices, by_number);
            if (!runs.endless.empty() && runs.endless != told_endless) {
                told_endless = runs.endless;
                status = 1;
            }
        }
        if (runs.stuck)
            std::cerr << sources[i].file << ": warning: the story stops without a wait for the "
                                            "reader or an end\n";
        std::set<std::tuple<int, int, std::string>> seen;  // pages already written
        int page_no = 0;
        for (const Page& p : runs.pages) {
            auto key = std::make_tuple(p.story, int(p.pos), p.place.file + ":" + std::to_string(p.place.line));
            if (!seen.insert(key).second) continue;
            char name[32];
            std::snprintf(name, sizeof name, "story%02d-%03d.png", number, ++page_no);
            if (!write_png(out / name, kW, kH, 3, p.screen.px.data())) {
                std::cerr << (out / name).string() << ": error: cannot write the page\n";
                status = 1;
            }
            shown.push_back(Shown{p.place, number, out / name, p.screen});
        }
    }
    // The contact sheet: four half-size pages a row, each with its source line under it.
    const int cols = 4, cell_w = kW / 2 + 16, cell_h = kH / 2 + 28;
    const int rows = std::max(1, int((shown.size() + cols - 1) / cols));
    Sheet sheet(cols * cell_w + 16, rows * cell_h + 16);
    for (size_t i = 0; i < shown.size(); ++i) {
        int x = 16 + int(i % cols) * cell_w, y = 16 + int(i / cols) * cell_h;
        sheet.thumbnail(x, y, shown[i].screen);
        std::string label = shown[i].file.filename().string() + "  " +
                            fs::path(shown[i].place.file).filename().string() + ":" +
                            std::to_string(shown[i].place.line);
        sheet.text(x, y + kH / 2 + 6, label);
    }
    if (!write_png(out / "contact.png", sheet.w, sheet.h, 3, sheet.rgb.data())) {
        std::cerr << (out / "contact.png").string() << ": error: cannot write the contact sheet\n";
        status = 1;
    }
    fs::remove_all(work, ec);
    std::cout << shown.size() << " pages in " << out.string() << "\n";
    return status;
}

}  // namespace story
