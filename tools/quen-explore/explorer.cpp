// The route explorer's engine.
//
// Each route is played from the start of the program by the real player on a fresh headless
// machine: the title menu, then the story with the answers of the route. At a new choice the run
// goes on with the first answer and the others wait in a queue. A run stops as soon as it reaches
// a situation already played (the same story, script position, flags, text position, window
// style, delays and music; flags that every way on overwrites before reading them do not count),
// so every situation is played once. The other answers of a new choice do not replay the way
// there: the run takes a state of the machine and the player at the choice, and each later run
// for one of those answers puts it back, with the explorer's own record of the run as it stood
// there, and goes on as a replay would (a state that cannot be taken falls back to the replay).
//
// Across stories the explorer follows FLAG.DAT: from all zeros, then from every state that an
// ending or a quit from the in-game menu leaves. Two refinements keep that finite and fast, both
// exact for what the game does:
//  - Each flag's value is followed as a function of the flags at the story's start (unchanged,
//    set and masked bits, or computed from a known set of start flags). The start flags that a
//    story's tests and shown numbers depend on are the flags it observes; a story played from
//    another start state that agrees on them takes exactly the same routes, and its outcomes are
//    computed instead of played when every flag is still a known function.
//  - FLAG.DAT states that agree on every flag any story observes (and on what those flags are
//    computed from) lead to the same routes everywhere, so only one of them is followed.
#include "explorer.h"

#include <iconv.h>
#include <unistd.h>

#include <algorithm>
#include <bitset>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "host/headless_host.h"
#include "hw.h"
#include "pc98/machine.h"
#include "script/interpreter.h"
#include "script/story.h"
#include "shell/entry.h"
#include "shell/fatal.h"
#include "pc98/story_tap.h"
#include "sound/bgm.h"
#include "story_compiler.h"
#include "text/message_window.h"

namespace explore {

namespace fs = std::filesystem;

std::string route_text(const Route& r) {
    std::string s;
    for (const Step& st : r) {
        if (st.kind == Step::Entry) {
            if (!s.empty()) s += " / ";
            s += "entry " + std::to_string(st.value) + ":";
        } else if (st.kind == Step::Answer) {
            s += " " + std::to_string(st.value + 1);
        } else {
            s += " quit";
        }
    }
    return s.empty() ? "(start)" : s;
}

namespace {

// ---- The script, read without running it ------------------------------------------------------

constexpr uint8_t kCommand = 0x22;
enum Cmd : uint8_t {
    kJump = 1, kPicture = 2, kClear = 3, kFlag = 4, kBranch = 5, kChoice = 6, kStory = 7,
    kMusic = 9, kWindowStyle = 10, kEnd = 12, kShowNumber = 13,
};

// Operand bytes of each command number after the two bytes 22h and the number (the choice
// record has its own length).
int operand_bytes(uint8_t cmd) {
    switch (cmd) {
    case 1: return 2;
    case 2: case 3: case 7: case 9: case 10: case 11: case 13: case 14: case 15: case 16: return 1;
    case 4: return 3;
    case 5: return 5;
    default: return 0;
    }
}

struct ChoiceRecord {
    int answers = 0;
    std::vector<std::vector<uint8_t>> texts;  // Shift-JIS
    uint32_t length = 0;                      // bytes from the command's first byte
};

std::optional<ChoiceRecord> read_choice(const std::vector<uint8_t>& s, uint32_t at) {
    ChoiceRecord c;
    uint32_t p = at + 2;
    if (p >= s.size()) return std::nullopt;
    c.answers = s[p++];
    if (c.answers < 1 || c.answers > 9) return std::nullopt;
    for (int i = 0; i < c.answers; ++i) {
        std::vector<uint8_t> t;
        for (;;) {
            if (p + 1 >= s.size()) return std::nullopt;
            if (s[p] == 0xFF || s[p + 1] == 0xFF) break;
            t.push_back(s[p]);
            t.push_back(s[p + 1]);
            p += 2;
        }
        p += 2;
        c.texts.push_back(std::move(t));
    }
    p += 2 * uint32_t(c.answers);
    c.length = p - at;
    return c;
}

std::string sjis_to_utf8(const std::vector<uint8_t>& in) {
    static iconv_t cd = iconv_open("UTF-8", "CP932");
    if (cd == iconv_t(-1) || in.empty()) return {};
    std::string src(in.begin(), in.end()), out(in.size() * 2 + 8, '\0');
    char* sp = src.data();
    char* dp = out.data();
    size_t sl = src.size(), dl = out.size();
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    while (sl > 0) {
        if (iconv(cd, &sp, &sl, &dp, &dl) == size_t(-1)) {
            if (sl < 2 || dl < 3) break;
            sp += 2, sl -= 2;  // a code the table lacks
            *dp++ = '?', --dl;
        }
    }
    out.resize(out.size() - dl);
    return out;
}

struct StoryFile {
    int number = 0;
    std::vector<uint8_t> adv, idx;
    std::vector<uint32_t> pages;                    // page-break items
    std::map<uint32_t, ChoiceRecord> choices;       // choice items
    std::map<uint32_t, std::string> labels;         // target offset -> name
    std::map<uint32_t, int> label_lines;            // target offset -> line of the label
    std::vector<std::pair<uint32_t, int>> lines;    // item offset -> source line
    std::string source;
    std::vector<uint8_t> temporary_flags;           // flags for one play (from the source)
    std::vector<bool> reached;                      // items run, by offset
    std::vector<int> pictures;
    // Flag liveness: for each item, what it reads and overwrites and where the story goes next;
    // live_out: the flags whose values may still matter after the item.
    struct Item {
        uint32_t at;
        std::bitset<256> uses, defs;
        std::vector<uint32_t> next;  // offsets in this story
        int story_change = -1;       // goes on at offset 0 of this story
        bool all = false;            // every flag matters (a wait, the end, a place not understood)
        std::bitset<256> live_in, live_out;
    };
    std::vector<Item> items;
    std::map<uint32_t, size_t> item_at;

    int line_of(uint32_t pos) const {
        auto it = std::upper_bound(lines.begin(), lines.end(), std::make_pair(pos, INT32_MAX));
        return it == lines.begin() ? 0 : std::prev(it)->second;
    }
};

uint16_t label_target(const std::vector<uint8_t>& idx, const std::vector<uint8_t>& adv, uint32_t at) {
    if (at + 1 >= adv.size()) return 0xFFFF;
    uint32_t label = adv[at] + 256u * adv[at + 1];
    if (2 * label + 1 >= idx.size()) return 0xFFFF;
    return uint16_t(idx[2 * label] | (idx[2 * label + 1] << 8));
}

// Walks the item stream from its start and notes pages, choices and the labels that are used.
void scan_story(StoryFile& sf) {
    const auto& s = sf.adv;
    uint32_t p = 0;
    std::set<uint32_t> targets;
    while (p < s.size()) {
        StoryFile::Item it;
        it.at = p;
        uint32_t len = 2;
        bool falls = true;
        if (s[p] == kCommand && p + 1 < s.size()) {
            uint8_t cmd = s[p + 1];
            len = cmd == kChoice ? 0 : 2 + uint32_t(operand_bytes(cmd));
            if (p + len > s.size()) {
                it.all = true;
                sf.items.push_back(it);
                break;
            }
            auto go = [&](uint32_t label_at) {
                uint16_t t = label_target(sf.idx, s, label_at);
                if (t < s.size()) targets.insert(t), it.next.push_back(t);
                else it.all = true;
            };
            const int a = len > 2 ? s[p + 2] : 0;
            switch (cmd) {
            case kChoice: {
                auto c = read_choice(s, p);
                if (!c) {
                    it.all = true;
                    sf.items.push_back(it);
                    p = uint32_t(s.size());
                    continue;
                }
                for (int i = 0; i < c->answers; ++i) go(p + c->length - 2 * uint32_t(c->answers - i));
                sf.choices[p] = *c;
                len = c->length;
                it.all = true;  // a wait: ending the story there keeps every flag
                falls = false;
                break;
            }
            case kJump: go(p + 2); falls = false; break;
            case kBranch: {
                const int op = s[p + 3], b = s[p + 4];
                if (op >= 1 && op <= 12) {
                    it.uses.set(size_t(a));
                    if (op % 2 == 0) it.uses.set(size_t(b));
                    go(p + 5);
                }
                break;
            }
            case kFlag: {
                const int op = s[p + 3], b = s[p + 4];
                if (op == 1 || (op == 5 && b == 255)) it.defs.set(size_t(a));
                else if (op == 2) it.uses.set(size_t(b)), it.defs.set(size_t(a));
                else if ((op == 6 || op == 10) && a == b) it.defs.set(size_t(a));
                else if (op >= 3 && op <= 10) {
                    it.uses.set(size_t(a));
                    if (op % 2 == 0) it.uses.set(size_t(b));
                }
                break;
            }
            case kStory: it.story_change = a; falls = false; break;
            case kEnd: it.all = true; falls = false; break;
            case kShowNumber: it.all = true; break;  // its digits may fill a page: a wait
            default: break;
            }
        } else {
            if (s[p] == 0xFF && p + 1 < s.size() && s[p + 1] == 0xFF) sf.pages.push_back(p);
            it.all = true;  // a page break, or a character that may fill the page: a wait
        }
        if (falls) {
            if (p + len < s.size()) it.next.push_back(p + len);
            else it.all = true;  // past the end the story ends
        }
        sf.item_at[p] = sf.items.size();
        sf.items.push_back(it);
        p += len;
    }
    for (uint32_t t : targets)
        if (!sf.labels.count(t)) sf.labels[t] = "";
    sf.reached.assign(s.size() + 2, false);
}

// Which flags may still matter after each item, over all stories: a flag that every way on
// overwrites before anything reads it (and before any wait, where ending the story keeps every
// flag) does not, so two situations that differ only in such flags lead to the same play.
void compute_liveness(std::map<int, StoryFile>& stories) {
    std::bitset<256> all;
    all.set();
    auto live_in_at = [&](StoryFile& sf, uint32_t at) -> std::bitset<256> {
        auto it = sf.item_at.find(at);
        return it == sf.item_at.end() ? all : sf.items[it->second].live_in;
    };
    for (bool changed = true; changed;) {
        changed = false;
        for (auto& [n, sf] : stories)
            for (size_t i = sf.items.size(); i-- > 0;) {
                StoryFile::Item& it = sf.items[i];
                std::bitset<256> out;
                for (uint32_t t : it.next) out |= live_in_at(sf, t);
                if (it.story_change >= 0) {
                    auto other = stories.find(it.story_change);
                    out |= other == stories.end() ? all : live_in_at(other->second, 0);
                }
                std::bitset<256> in = it.all ? all : (it.uses | (out & ~it.defs));
                if (in != it.live_in || out != it.live_out) {
                    it.live_in = in;
                    it.live_out = out;
                    changed = true;
                }
            }
    }
}

// ---- Following flags as functions of the flags at the story's start -----------------------------

// A flag's value: (start[src] AND keep) OR bits when masked, else computed from the start flags
// in deps (deps empty: a constant, the flag's present value).
struct Sym {
    bool masked = true;
    uint8_t src = 0, keep = 0xFF, bits = 0;
    std::bitset<256> deps;
};

struct SymState {
    std::array<Sym, 256> f;
    void reset() {
        for (int i = 0; i < 256; ++i) f[i] = Sym{true, uint8_t(i), 0xFF, 0, {}};
    }
    std::bitset<256> deps_of(int a) const {
        std::bitset<256> d;
        if (f[a].masked) {
            if (f[a].keep) d.set(f[a].src);
        } else {
            d = f[a].deps;
        }
        return d;
    }
    bool constant(int a) const { return deps_of(a).none(); }
    void make_constant(int a, uint8_t v) { f[a] = Sym{true, 0, 0, v, {}}; }
    void make_computed(int a, std::bitset<256> d) {
        Sym s;
        s.masked = false;
        s.deps = d;
        f[a] = s;
    }
    uint64_t hash(const std::bitset<256>& which) const {
        uint64_t h = 1469598103934665603ull;
        for (int i = 0; i < 256; ++i) {
            if (!which.test(size_t(i))) continue;
            const Sym& s = f[i];
            uint64_t v = s.masked ? (uint64_t(s.src) << 16 | uint64_t(s.keep) << 8 | s.bits) | (1ull << 40)
                                  : std::hash<std::bitset<256>>()(s.deps);
            h = (h ^ v) * 1099511628211ull;
        }
        return h;
    }
};

// ---- What one exploration (a story played from one start state) found --------------------------

struct Outcome {
    enum Kind : uint8_t { Ended, Quit, Failed } kind;
    int node;                   // graph node of the end, quit or failure
    std::vector<int> answers;   // the route inside the story (-1: the quit)
    Flags flags;                // as left from the exploration's own start state
    SymState sym;
    uint16_t char_delay = 0, punctuation_delay = 0;
    bool transferable = true;   // every flag a known function of the start flags
};

struct Exploration {
    int entry;
    Flags start;
    std::bitset<256> observed;
    std::vector<Outcome> outcomes;
    bool transferable = true;
    std::map<int, uint64_t> routes_to;  // end node -> answer sequences
    std::set<int> pictures;             // shown on any route
};

struct TitleState {
    Flags flags{};
    uint16_t char_delay = 0, punctuation_delay = 12;
    Route route;  // from the program's start
};

struct StopRun {};

// What the explorer knows of a run at a choice, with the state of the machine there: a later run
// for another answer starts from it.
struct RunRecord {
    size_t answered = 0;
    int prev_state = 0, prev_node = -1, pending_answer = -1;
    std::string pending_label;
    bool title_seen = false;
    SymState sym;
    int normalize = -1;
    uint8_t music = 0;
    uint32_t last_pos = 0;
    std::vector<uint8_t> page_text;
    int text_since_wait = 0;
    std::unordered_set<std::string> loop_guard;
    std::unordered_set<int> run_states;
    std::deque<uint8_t> keys;
    int quiet_idles = 0;
};
struct Branch {
    RunRecord run;
    std::vector<uint8_t> state;  // empty when it could not be taken
};
// A run still to play: its answers, and the choice it branches at, if it was taken.
struct Pending {
    std::vector<int> answers;
    std::shared_ptr<Branch> from;
};

// ---- The explorer ------------------------------------------------------------------------------

class Explorer;

// The host and the watcher of one play: drives the menus with keys and tells the explorer of
// every item and every wait.
class Runner : public host::HeadlessHost, public pc98::StoryTap {
public:
    explicit Runner(Explorer& e) : HeadlessHost(nullptr, ""), ex_(e) {}
    void idle(pc98::Machine& m) override;
    pc98::StoryTap* story_tap() override { return watching ? this : nullptr; }
    void item() override;
    void waiting(Wait w) override;
    void press(uint8_t code, int times = 1) {
        for (int i = 0; i < times; ++i) {
            keys_.push_back(code);
            keys_.push_back(uint8_t(code | 0x80));
        }
    }
    pc98::Machine* machine = nullptr;
    bool watching = false;  // while the player runs for the explorer
    // A branch whose state the next idle point takes, before it gives any input.
    std::shared_ptr<Branch> to_take;
    std::deque<uint8_t> keys_;
    int quiet_idles_ = 0;

private:
    Explorer& ex_;
};

using NodeKey = std::tuple<int, int, uint32_t, std::string>;

class Explorer {
public:
    explicit Explorer(const Options& o) : opt_(o) {}
    ~Explorer();
    Report run();

    // From the runner.
    void on_item();
    void on_wait(pc98::StoryTap::Wait w);

private:
    void load_game();
    void load_sources();
    StoryFile* story(int n) {
        auto it = stories_.find(n);
        return it == stories_.end() ? nullptr : &it->second;
    }

    // One exploration and its runs.
    void explore_entry(Exploration& ex, const TitleState& t);
    void play(Pending p);
    void start_run(const std::vector<int>& answers);
    // Ends the run. The next run, when it starts from a choice's state, goes on in this player.
    [[noreturn]] void stop_run();
    // Puts back the state of the choice p branches at and plays p from there; returns only when
    // the state is refused.
    void resume_run(const Pending& p);
    RunRecord run_record() const;
    void record_end(Outcome::Kind kind, NodeKind nk, const std::string& message, bool report = true);
    Flags flags_left(SymState* sym = nullptr);
    // live: only the flags that may still matter after the item at last_pos_ count.
    std::string state_key(int kind, bool live = false) const;
    int new_state(const std::string& key);
    int node(int story, NodeKind kind, uint32_t pos, const std::string& extra = "");
    void link(int to, const std::string& label);
    void flag_item(const std::vector<uint8_t>& s, uint32_t at);
    void problem(ProblemKind k, int story, uint32_t pos, const std::string& what, int node,
                 const Route& route);
    Route route_here(bool quit = false) const;
    void thumbnail(Node& n);

    // Following FLAG.DAT.
    void follow_flags();
    std::vector<uint8_t> projection(const Flags& f) const;
    void add_title_state(TitleState t);
    void widen_observed(const Exploration& ex);
    bool reuse(const TitleState& t, int entry);
    void take_outcomes(const Exploration& ex, const TitleState& t, bool computed);
    void count_routes(Exploration& ex);
    void list_first_routes(int entry);
    void static_problems();
    void finish_report();

    Options opt_;
    Report rep_;
    std::map<int, StoryFile> stories_;
    std::string work_dir_;
    fs::path old_cwd_;

    // The exploration being played.
    Exploration* cur_ = nullptr;
    const TitleState* title_ = nullptr;
    std::deque<Pending> queue_;
    std::optional<Pending> resume_at_title_;  // a fresh player's run from a choice's state
    std::unordered_map<std::string, int> seen_;              // situation -> state
    std::vector<std::vector<std::pair<int, int>>> succ_;     // state -> (state, answer)
    std::vector<int> state_end_node_;                        // state -> end node, or -1
    std::map<int, Flags> ended_flags_;                       // state of an ending -> its flags
    std::set<Flags> quits_done_;
    // The run being played.
    Runner* runner_ = nullptr;
    std::vector<int> answers_;
    size_t answered_ = 0;
    int prev_state_ = 0, prev_node_ = -1, pending_answer_ = -1;
    std::string pending_label_;
    bool title_seen_ = false;
    SymState sym_;
    int normalize_ = -1;
    std::bitset<256> observed_;
    uint8_t music_ = 0;
    uint32_t last_pos_ = 0;
    std::vector<uint8_t> page_text_;
    int text_since_wait_ = 0;
    std::unordered_set<std::string> loop_guard_;
    std::unordered_set<int> run_states_;  // waits of this run since its last choice

    // The graph.
    std::map<NodeKey, int> node_index_;
    std::set<Edge> edges_;
    std::map<int, std::set<Flags>> node_flags_;
    std::set<std::tuple<int, int, uint32_t, std::string>> problems_seen_;

    // Flags across stories.
    std::bitset<256> written_, read_, global_observed_;
    std::vector<TitleState> titles_;          // every FLAG.DAT state met
    std::map<Flags, size_t> titles_full_;  // flags -> index in titles_
    std::vector<bool> followed_;
    std::set<std::vector<uint8_t>> followed_proj_;
    std::deque<size_t> title_queue_;
    size_t followed_count_ = 0;
    std::deque<Exploration> explorations_;
    std::map<int, std::set<Flags>> ending_leaves_, ending_starts_;
    std::map<int, uint64_t> ending_routes_;
    std::map<int, Route> ending_shortest_;
    bool flag_bound_ = false, run_bound_ = false;
};

void Runner::idle(pc98::Machine& m) {
    if (to_take) {
        std::string why;
        to_take->state = m.capture(why);
        to_take->run.quiet_idles = quiet_idles_;
        to_take.reset();
    }
    run_frames(m, 1);
    if (!keys_.empty()) {
        m.post_key(keys_.front());
        keys_.pop_front();
        quiet_idles_ = 0;
    } else if (++quiet_idles_ > 2000) {
        throw pc98::HostAbort{3, "the player waits for input the explorer does not give"};
    }
}

void Runner::item() { ex_.on_item(); }
void Runner::waiting(Wait w) { ex_.on_wait(w); }

// ---- Set-up ------------------------------------------------------------------------------------

std::vector<uint8_t> read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::string upper(std::string s) {
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

Explorer::~Explorer() {
    std::error_code ec;
    if (!old_cwd_.empty()) fs::current_path(old_cwd_, ec);
    if (!work_dir_.empty()) fs::remove_all(work_dir_, ec);
}

void Explorer::load_game() {
    if (!fs::is_directory(opt_.game_dir)) throw std::runtime_error("'" + opt_.game_dir + "' is not a folder");
    // A folder of links to the game's files with a FLAG.DAT of the explorer's own: the author's
    // flag file is never touched.
    std::error_code tmp_ec;
    std::string tmpl = (fs::temp_directory_path(tmp_ec) / "quen-explore-XXXXXX").string();
    if (tmp_ec) tmpl = "/tmp/quen-explore-XXXXXX";
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("cannot make a working folder in " + fs::path(tmpl).parent_path().string());
    work_dir_ = tmpl;
    std::map<std::string, fs::path> by_name;
    for (const auto& e : fs::directory_iterator(opt_.game_dir)) {
        std::string name = upper(e.path().filename().string());
        if (!e.is_regular_file() || name == "FLAG.DAT") continue;
        fs::create_symlink(fs::absolute(e.path()), fs::path(work_dir_) / e.path().filename());
        by_name[name] = e.path();
    }
    for (const auto& [name, path] : by_name) {
        int n = 0;
        char tail[8] = {};
        if (std::sscanf(name.c_str(), "STORY%d.%3s", &n, tail) != 2 || std::string(tail) != "ADV") continue;
        auto idx = by_name.find(name.substr(0, name.size() - 3) + "IDX");
        StoryFile sf;
        sf.number = n;
        sf.adv = read_bytes(path);
        if (idx != by_name.end()) sf.idx = read_bytes(idx->second);
        stories_[n] = std::move(sf);
    }
    for (auto& [n, sf] : stories_) scan_story(sf);
    compute_liveness(stories_);
    rep_.game_dir = opt_.game_dir;
}

void Explorer::load_sources() {
    if (opt_.sources_dir.empty()) return;
    if (!fs::is_directory(opt_.sources_dir))
        throw std::runtime_error("'" + opt_.sources_dir + "' is not a folder");
    for (const auto& e : fs::directory_iterator(opt_.sources_dir)) {
        if (e.path().extension() != ".story") continue;
        std::ifstream in(e.path(), std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), {});
        auto r = story::compile(text, e.path().filename().string());
        StoryFile* sf = r.ok() ? story(r.story.number) : nullptr;
        if (!sf || r.story.adv != sf->adv) continue;  // not the source of the story in the game
        sf->source = e.path().filename().string();
        rep_.story_sources[sf->number] = sf->source;
        for (const auto& p : r.story.spots) sf->lines.push_back({uint32_t(p.offset), p.line});
        sf->temporary_flags = r.story.temporary_flags;
        std::sort(sf->lines.begin(), sf->lines.end());
        for (const auto& l : r.story.labels) {
            sf->labels[uint32_t(l.offset)] = "*" + l.name;
            sf->label_lines[uint32_t(l.offset)] = l.line;
        }
    }
}

// ---- One run -----------------------------------------------------------------------------------

std::string Explorer::state_key(int kind, bool live) const {
    std::bitset<256> which;
    which.set();
    if (live && opt_.ignore_dead_flags)
        if (auto sf = stories_.find(LoadedStory); sf != stories_.end())
            if (auto it = sf->second.item_at.find(last_pos_); it != sf->second.item_at.end())
                which = sf->second.items[it->second].live_out;
    std::string k;
    auto put16 = [&](uint32_t v) { k.push_back(char(v & 0xFF)), k.push_back(char((v >> 8) & 0xFF)); };
    k.push_back(char(kind));
    k.push_back(char(LoadedStory));
    put16(last_pos_);
    put16(ScriptPos);
    for (size_t i = 0; i < 256; ++i) k.push_back(which.test(i) ? char(FlagBank[i]) : '\0');
    put16(TextOffset), put16(TextLine), put16(TextColumn);
    k.push_back(char(WindowShown)), k.push_back(char(ShadeMode));
    put16(CharDelay), put16(PunctuationDelay);
    k.push_back(char(music_));
    uint64_t h = sym_.hash(which);
    k.append(reinterpret_cast<const char*>(&h), sizeof h);
    return k;
}

int Explorer::new_state(const std::string& key) {
    int id = int(succ_.size());
    seen_[key] = id;
    succ_.emplace_back();
    state_end_node_.push_back(-1);
    return id;
}

int Explorer::node(int st, NodeKind kind, uint32_t pos, const std::string& extra) {
    NodeKey key{st, int(kind), pos, extra};
    auto it = node_index_.find(key);
    if (it != node_index_.end()) return it->second;
    int id = int(rep_.nodes.size());
    node_index_[key] = id;
    Node n;
    n.story = st;
    n.kind = kind;
    n.pos = pos;
    if (const StoryFile* sf = story(st)) n.line = sf->line_of(pos);
    n.message = extra;
    rep_.nodes.push_back(std::move(n));
    return id;
}

void Explorer::link(int to, const std::string& label) {
    if (prev_node_ >= 0) edges_.insert(Edge{prev_node_, to, label});
    prev_node_ = to;
}

Route Explorer::route_here(bool quit) const {
    Route r = title_->route;
    r.push_back(Step{Step::Entry, cur_->entry});
    for (size_t i = 0; i < answered_; ++i) r.push_back(Step{Step::Answer, answers_[i]});
    if (quit) r.push_back(Step{Step::Quit, 0});
    return r;
}

void Explorer::problem(ProblemKind k, int st, uint32_t pos, const std::string& what, int nd,
                       const Route& route) {
    // One report per place; failures also per message.
    if (!problems_seen_.insert({int(k), st, pos, k == ProblemKind::Failure ? what : ""}).second) return;
    Problem p{k, st, pos, 0, what, route, nd};
    if (const StoryFile* sf = story(st)) p.line = sf->line_of(pos);
    if (nd >= 0) rep_.nodes[size_t(nd)].problem = true;
    rep_.problems.push_back(std::move(p));
}

void Explorer::thumbnail(Node& n) {
    if (!opt_.thumbnails || !runner_->machine) return;
    static pc98::RgbFrame frame;
    runner_->machine->render(frame);
    n.thumb.resize(320 * 200 * 3);
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x)
            for (int c = 0; c < 3; ++c) {
                auto px = [&](int dx, int dy) {
                    return int(frame.px[(size_t(2 * y + dy) * 640 + size_t(2 * x + dx)) * 3 + size_t(c)]);
                };
                n.thumb[(size_t(y) * 320 + size_t(x)) * 3 + size_t(c)] =
                    uint8_t((px(0, 0) + px(1, 0) + px(0, 1) + px(1, 1) + 2) / 4);
            }
}

// The flag command: what it reads and writes, and how the flag follows from the start flags.
void Explorer::flag_item(const std::vector<uint8_t>& s, uint32_t at) {
    if (at + 4 >= s.size()) return;
    const int a = s[at + 2], op = s[at + 3], b = s[at + 4];
    if (op < 1 || op > 10) return;  // changes nothing
    written_.set(size_t(a));
    Sym& f = sym_.f[size_t(a)];
    const bool flag_operand = op % 2 == 0;
    if (flag_operand) read_.set(size_t(b));
    // An operand flag that is a constant acts as the constant.
    const bool operand_constant = !flag_operand || sym_.constant(b);
    const uint8_t c = flag_operand ? FlagBank[b] : uint8_t(b);
    switch (op) {
    case 1: sym_.make_constant(a, c); return;
    case 2: sym_.f[size_t(a)] = sym_.f[size_t(b)]; return;
    default: break;
    }
    if ((op == 6 || op == 10) && a == b) {  // x AND NOT x, x - x
        sym_.make_constant(a, 0);
        return;
    }
    if (operand_constant && f.masked && (op == 3 || op == 4)) {
        f.bits |= c;
        if ((f.keep & ~f.bits & 0xFF) == 0) sym_.make_constant(a, f.bits);
        return;
    }
    if (operand_constant && f.masked && (op == 5 || op == 6)) {
        f.keep &= uint8_t(~c);
        f.bits &= uint8_t(~c);
        if (f.keep == 0) sym_.make_constant(a, f.bits);
        return;
    }
    if (operand_constant && c == 0) return;  // adds or subtracts nothing
    std::bitset<256> d = sym_.deps_of(a);
    if (flag_operand) d |= sym_.deps_of(b);
    sym_.make_computed(a, d);
    if (d.none()) normalize_ = a;  // a constant once the command has run
}

// The flags a play leaves: the flags for one play of the story played, and of the story it
// started from, count as 0 (each play of that story clears them at its start).
Flags Explorer::flags_left(SymState* sym) {
    Flags f;
    std::memcpy(f.data(), FlagBank, 256);
    for (int n : {cur_ ? cur_->entry : -1, int(LoadedStory)})
        if (const StoryFile* sf = story(n))
            for (uint8_t t : sf->temporary_flags) {
                f[t] = 0;
                if (sym) sym->make_constant(t, 0);
            }
    return f;
}

void Explorer::record_end(Outcome::Kind kind, NodeKind nk, const std::string& message, bool report) {
    const int st = LoadedStory;
    SymState left_sym = sym_;
    const Flags left = flags_left(&left_sym);
    const int nd = node(st, nk, nk == NodeKind::Quit ? 0 : last_pos_, message);
    if (kind == Outcome::Quit) {
        edges_.insert(Edge{prev_node_, nd, "quit"});
    } else {
        link(nd, pending_label_);
    }
    node_flags_[nd].insert(left);
    Node& n = rep_.nodes[size_t(nd)];
    if (Route r = route_here(kind == Outcome::Quit); n.shortest.empty() || r.size() < n.shortest.size())
        n.shortest = std::move(r);
    // The end as a situation of its own, so that the routes to it can be counted.
    const std::string key = state_key(100 + int(kind)) + message;
    auto it = seen_.find(key);
    const bool fresh = it == seen_.end();
    const int sid = fresh ? new_state(key) : it->second;
    state_end_node_[size_t(sid)] = nd;
    if (kind == Outcome::Ended) ended_flags_[sid] = left;
    succ_[size_t(prev_state_)].push_back({sid, pending_answer_});
    if (!fresh) return;
    if (kind == Outcome::Failed && report) {
        problem(ProblemKind::Failure, st, last_pos_, message, nd, route_here());
    }
    Outcome o;
    o.kind = kind;
    o.node = nd;
    o.answers.assign(answers_.begin(), answers_.begin() + long(answered_));
    if (kind == Outcome::Quit) o.answers.push_back(-1);
    o.flags = left;
    o.sym = left_sym;
    o.char_delay = CharDelay;
    o.punctuation_delay = PunctuationDelay;
    cur_->outcomes.push_back(std::move(o));
}

void Explorer::on_item() {
    if (normalize_ >= 0) {
        sym_.make_constant(normalize_, FlagBank[normalize_]);
        normalize_ = -1;
    }
    StoryFile* sf = story(LoadedStory);
    if (!sf) return;
    const auto& s = sf->adv;
    const uint32_t at = ScriptPos;
    last_pos_ = at;
    if (at < sf->reached.size()) sf->reached[at] = true;
    if (at + 1 >= s.size()) return;
    const bool window_text = WindowShown && text_since_wait_ > 0;
    auto taken_away = [&](const char* by) {
        text_since_wait_ = 0;  // the window is gone, and its text with it
        if (!window_text) return;
        int nd = node(LoadedStory, NodeKind::Page, at, "");
        Node& n = rep_.nodes[size_t(nd)];
        if (n.text.empty()) n.text = sjis_to_utf8(page_text_);
        problem(ProblemKind::TextTakenAway, LoadedStory, at,
                std::string("text taken away by ") + by + " before a page wait: \"" +
                    sjis_to_utf8(page_text_) + "\"",
                nd, route_here());
    };
    if (s[at] == kCommand) {
        const uint8_t cmd = s[at + 1];
        const int arg = at + 2 < s.size() ? s[at + 2] : 0;
        switch (cmd) {
        case kFlag: flag_item(s, at); break;
        case kBranch: {
            if (at + 4 >= s.size()) break;
            const int a = s[at + 2], op = s[at + 3], b = s[at + 4];
            if (op < 1 || op > 12) break;  // never holds: reads nothing
            read_.set(size_t(a));
            observed_ |= sym_.deps_of(a);
            if (op % 2 == 0) read_.set(size_t(b)), observed_ |= sym_.deps_of(b);
            [[fallthrough]];
        }
        case kJump: {
            // The same situation at a jump twice with no choice between: it goes round for ever.
            if (!loop_guard_.insert(state_key(99, true)).second) {
                problem(ProblemKind::LoopNoChoice, LoadedStory, at,
                        "the story goes round this loop for ever: no choice in it", -1, route_here());
                record_end(Outcome::Failed, NodeKind::Failure, "endless loop with no choice", false);
                stop_run();
            }
            break;
        }
        case kShowNumber: {
            read_.set(size_t(arg));
            observed_ |= sym_.deps_of(arg);
            std::string digits = std::to_string(FlagBank[arg]);
            for (char d : digits) page_text_.push_back(0x82), page_text_.push_back(uint8_t(0x4F + (d - '0')));
            text_since_wait_ += int(digits.size());
            break;
        }
        case kPicture:
            taken_away("a picture");
            if (std::find(sf->pictures.begin(), sf->pictures.end(), arg) == sf->pictures.end())
                sf->pictures.push_back(arg);
            cur_->pictures.insert(arg);
            break;
        case kClear:
            if (arg == 1 || arg == 2) taken_away("a screen clear");
            break;
        case kWindowStyle: taken_away("a window style change"); break;
        case kMusic: {
            if (arg != 0 && arg != music_) {
                char name[16];
                std::snprintf(name, sizeof name, "BGM%02d.PAI", arg);
                // Without a music driver the player goes on silently; with one it stops here.
                if (!fs::exists(machine().dos_path(name))) {
                    record_end(Outcome::Failed, NodeKind::Failure,
                               "BGM file can not open.(" + std::to_string(arg) + ")");
                    stop_run();
                }
            }
            music_ = uint8_t(arg);
            break;
        }
        case kEnd:
            if (text_since_wait_ > 0) {
                int nd = node(LoadedStory, NodeKind::Page, at, "");
                problem(ProblemKind::TextTakenAway, LoadedStory, at,
                        "the story ends before its last text can be read: \"" + sjis_to_utf8(page_text_) + "\"",
                        nd, route_here());
            }
            record_end(Outcome::Ended, NodeKind::End, "");
            stop_run();
        default: break;
        }
    } else if (!(s[at] == 0xFF && s[at + 1] == 0xFF)) {
        if (!WindowShown) page_text_.clear();
        page_text_.push_back(uint8_t(s[at] + 0x80));
        page_text_.push_back(uint8_t(s[at + 1] + 0x20));
        ++text_since_wait_;
    }
}

void Explorer::on_wait(pc98::StoryTap::Wait w) {
    if (w == pc98::StoryTap::Wait::title_menu) {
        if (resume_at_title_) {
            Pending p = std::move(*resume_at_title_);
            resume_at_title_.reset();
            const std::deque<uint8_t> keys = runner_->keys_;
            const int quiet = runner_->quiet_idles_;
            resume_run(p);
            // Refused: the run replays its way there.
            start_run(p.answers);
            runner_->keys_ = keys;
            runner_->quiet_idles_ = quiet;
        }
        if (!title_seen_) {
            title_seen_ = true;
            if (!fs::exists(machine().dos_path("BGM01.PAI"))) {
                record_end(Outcome::Failed, NodeKind::Failure, "BGM file can not open.(1)");
                stop_run();
            }
            runner_->press(pc98::key::kDown, cur_->entry - 1);
            runner_->press(pc98::key::kReturn);
            return;
        }
        // Back at the title menu without an end command: the script ran past its last byte.
        record_end(Outcome::Ended, NodeKind::End, "");
        stop_run();
    }
    const bool choice = w == pc98::StoryTap::Wait::choice;
    // The run as it stands at a new choice, for the runs of its other answers.
    std::optional<RunRecord> at_choice;
    if (choice && answered_ == answers_.size()) at_choice = run_record();
    const int st = LoadedStory;
    const int nd = node(st, choice ? NodeKind::Choice : NodeKind::Page, last_pos_);
    Node& n = rep_.nodes[size_t(nd)];
    if (!node_flags_.count(nd)) {
        n.text = sjis_to_utf8(page_text_);
        if (StoryFile* sf = story(st); choice && sf)
            if (auto c = read_choice(sf->adv, last_pos_))
                for (const auto& t : c->texts) n.answers.push_back(sjis_to_utf8(t));
        thumbnail(n);
    }
    link(nd, pending_label_);
    node_flags_[nd].insert(*reinterpret_cast<const Flags*>(FlagBank));
    text_since_wait_ = 0;
    if (!choice) page_text_.clear();  // the window is drawn anew after the wait

    const std::string key = state_key(int(w), true);
    const bool replaying = answered_ < answers_.size();
    int sid;
    auto it = seen_.find(key);
    if (it != seen_.end() && run_states_.count(it->second)) {
        // The same wait again with no choice between: the story goes round for ever.
        problem(ProblemKind::LoopNoChoice, st, last_pos_,
                "the story goes round this loop for ever: no choice in it", nd, route_here());
        record_end(Outcome::Failed, NodeKind::Failure, "endless loop with no choice", false);
        stop_run();
    }
    const bool merged = it != seen_.end();
    if (merged) {
        sid = it->second;
    } else {
        sid = new_state(key);
        if (Route r = route_here(); n.shortest.empty() || r.size() < n.shortest.size()) n.shortest = std::move(r);
    }
    run_states_.insert(sid);
    if (!replaying) {
        succ_[size_t(prev_state_)].push_back({sid, pending_answer_});
        // Ending the story here from the in-game menu keeps the flags as they are, also those
        // that no longer matter for the rest of the story: it counts when they are a state no
        // other way out of this story leaves.
        const Flags now = flags_left();
        if (quits_done_.insert(now).second) {
            prev_state_ = sid;
            const int keep_node = prev_node_;
            record_end(Outcome::Quit, NodeKind::Quit, "");
            prev_node_ = keep_node;
        }
        if (merged) stop_run();  // played before: the rest is known
    }
    prev_state_ = sid;
    pending_answer_ = -1;
    pending_label_.clear();
    if (!choice) {
        runner_->press(pc98::key::kReturn);
        return;
    }
    loop_guard_.clear();
    run_states_.clear();
    if (answered_ < answers_.size()) {
        const int a = answers_[answered_++];
        pending_answer_ = a;
        pending_label_ = std::to_string(a + 1);
        runner_->press(pc98::key::kDown, a);
        runner_->press(pc98::key::kReturn);
        return;
    }
    // A new choice: this run goes on with the first answer, later runs take the others.
    int count = 1;
    if (StoryFile* sf = story(st))
        if (auto c = read_choice(sf->adv, last_pos_)) count = c->answers;
    std::shared_ptr<Branch> branch;
    if (count > 1 && !opt_.replay_routes) {
        branch = std::make_shared<Branch>(Branch{std::move(*at_choice), {}});
        runner_->to_take = branch;  // at the choice's first idle point
    }
    for (int a = 1; a < count; ++a) {
        std::vector<int> next = answers_;
        next.push_back(a);
        queue_.push_back(Pending{std::move(next), branch});
    }
    answers_.push_back(0);
    ++answered_;
    pending_answer_ = 0;
    pending_label_ = "1";
    runner_->press(pc98::key::kReturn);
}

RunRecord Explorer::run_record() const {
    return RunRecord{answered_, prev_state_, prev_node_, pending_answer_, pending_label_, title_seen_,
                     sym_, normalize_, music_, last_pos_, page_text_, text_since_wait_, loop_guard_,
                     run_states_, runner_->keys_, runner_->quiet_idles_};
}

void Explorer::resume_run(const Pending& p) {
    const RunRecord& r = p.from->run;
    answers_ = p.answers;
    answered_ = r.answered;
    prev_state_ = r.prev_state;
    prev_node_ = r.prev_node;
    pending_answer_ = r.pending_answer;
    pending_label_ = r.pending_label;
    title_seen_ = r.title_seen;
    sym_ = r.sym;
    normalize_ = r.normalize;
    music_ = r.music;
    last_pos_ = r.last_pos;
    page_text_ = r.page_text;
    text_since_wait_ = r.text_since_wait;
    loop_guard_ = r.loop_guard;
    run_states_ = r.run_states;
    runner_->keys_ = r.keys;
    runner_->quiet_idles_ = r.quiet_idles;
    runner_->to_take.reset();
    try {
        runner_->machine->restore(p.from->state);
    } catch (const pc98::StateError&) {
    }
}

void Explorer::stop_run() {
    if (runner_ && runner_->watching && !queue_.empty() && queue_.front().from &&
        !queue_.front().from->state.empty() && rep_.runs < opt_.max_runs) {
        Pending p = std::move(queue_.front());
        queue_.pop_front();
        ++rep_.runs;
        resume_run(p);
        // Refused: a fresh player replays the way there.
        --rep_.runs;
        queue_.push_front(Pending{std::move(p.answers), nullptr});
    }
    throw StopRun{};
}

void Explorer::start_run(const std::vector<int>& answers) {
    answers_ = answers;
    answered_ = 0;
    prev_state_ = 0;
    prev_node_ = node(cur_->entry, NodeKind::Start, 0);
    pending_answer_ = -1;
    pending_label_.clear();
    title_seen_ = false;
    sym_.reset();
    normalize_ = -1;
    music_ = 0;
    last_pos_ = 0;
    page_text_.clear();
    text_since_wait_ = 0;
    loop_guard_.clear();
    run_states_.clear();
}

void Explorer::play(Pending p) {
    ++rep_.runs;
    start_run(p.answers);
    if (p.from && !p.from->state.empty()) resume_at_title_ = std::move(p);
    Runner runner(*this);
    runner_ = &runner;
    pc98::MachineConfig cfg;
    cfg.music = false;
    pc98::Machine m(runner, cfg);
    runner.machine = &m;
    attach_machine(&m);
    reset_player_state();
    std::memcpy(FlagBank, title_->flags.data(), 256);  // the flags in memory (the notices use them)
    CharDelay = title_->char_delay;
    PunctuationDelay = title_->punctuation_delay;
    runner.watching = true;
    bool stopped = false;
    try {
        char name[] = "quen";
        char* argv[] = {name, nullptr};
        player_main(1, argv);
    } catch (const StopRun&) {
        stopped = true;
    } catch (const FatalExit& e) {
        runner.watching = false;
        try {
            record_end(Outcome::Failed, NodeKind::Failure, e.message + "(" + std::to_string(e.code) + ")");
        } catch (const StopRun&) {
        }
    } catch (const pc98::HostAbort& e) {
        runner.watching = false;
        try {
            record_end(Outcome::Failed, NodeKind::Failure, "the player stopped: " + e.message);
        } catch (const StopRun&) {
        }
        stopped = true;
    } catch (const pc98::PowerOff&) {
        stopped = true;
    }
    runner.watching = false;
    if (stopped) {
        // The machine goes away with the run; only the player's own buffer outlives it.
        std::free(ScriptImage);
        ScriptImage = nullptr;
    }
    attach_machine(nullptr);
    resume_at_title_.reset();
    runner_ = nullptr;
}

// ---- One exploration: a title entry from one FLAG.DAT state ------------------------------------

void Explorer::explore_entry(Exploration& ex, const TitleState& t) {
    cur_ = &ex;
    title_ = &t;
    seen_.clear();
    succ_.clear();
    state_end_node_.clear();
    ended_flags_.clear();
    new_state("start");
    quits_done_ = {t.flags};
    observed_.reset();
    queue_.clear();
    queue_.push_back({});
    // The player reads the flags of the scenarios and the gallery from FLAG.DAT.
    {
        std::ofstream f(fs::path(work_dir_) / "FLAG.DAT", std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(t.flags.data()), 256);
    }
    while (!queue_.empty()) {
        if (rep_.runs >= opt_.max_runs) {
            run_bound_ = true;
            break;
        }
        Pending p = std::move(queue_.front());
        queue_.pop_front();
        play(std::move(p));
    }
    ex.observed = observed_;
    rep_.states += succ_.size();
    ++rep_.explorations;
    // Outcomes can be computed for other start states only if every flag they leave is a known
    // function of the start flags, or computed only from flags the story observes.
    for (const Outcome& o : ex.outcomes)
        for (int f = 0; f < 256; ++f)
            if (!o.sym.f[size_t(f)].masked && (o.sym.f[size_t(f)].deps & ~ex.observed).any()) ex.transferable = false;
    count_routes(ex);
    if (t.route.empty()) list_first_routes(ex.entry);
    cur_ = nullptr;
    title_ = nullptr;
}

// Answer sequences from the start to each end (loops counted once round).
void Explorer::count_routes(Exploration& ex) {
    std::vector<int> mark(succ_.size(), 0);  // 0 new, 1 on the way, 2 done
    std::vector<std::map<int, uint64_t>> memo(succ_.size());
    std::function<const std::map<int, uint64_t>&(int)> walk = [&](int s) -> const std::map<int, uint64_t>& {
        if (mark[size_t(s)] == 2) return memo[size_t(s)];
        mark[size_t(s)] = 1;
        std::map<int, uint64_t> r;
        if (state_end_node_[size_t(s)] >= 0) r[state_end_node_[size_t(s)]] = 1;
        std::set<std::pair<int, int>> once(succ_[size_t(s)].begin(), succ_[size_t(s)].end());
        for (auto [t, a] : once) {
            if (mark[size_t(t)] == 1) continue;
            for (auto [nd, c] : walk(t)) r[nd] += c;
        }
        mark[size_t(s)] = 2;
        memo[size_t(s)] = std::move(r);
        return memo[size_t(s)];
    };
    ex.routes_to = walk(0);
}

// Every answer sequence to an ending (each loop taken once round), up to a bound.
void Explorer::list_first_routes(int entry) {
    std::vector<bool> on_path(succ_.size(), false);
    std::vector<int> answers;
    size_t listed = 0;
    std::function<void(int)> walk = [&](int s) {
        if (listed >= 100000) return;
        if (auto it = ended_flags_.find(s); it != ended_flags_.end()) {
            rep_.first_routes.push_back(FirstRoute{entry, answers, state_end_node_[size_t(s)], it->second});
            ++listed;
        }
        on_path[size_t(s)] = true;
        std::set<std::pair<int, int>> once(succ_[size_t(s)].begin(), succ_[size_t(s)].end());
        for (auto [t, a] : once) {
            if (on_path[size_t(t)]) continue;
            if (a >= 0) answers.push_back(a);
            walk(t);
            if (a >= 0) answers.pop_back();
        }
        on_path[size_t(s)] = false;
    };
    walk(0);
}

// ---- Following FLAG.DAT from story to story ----------------------------------------------------

std::vector<uint8_t> Explorer::projection(const Flags& f) const {
    std::vector<uint8_t> p;
    for (size_t i = 0; i < 256; ++i)
        if (global_observed_.test(i)) p.push_back(f[i]);
    return p;
}

void Explorer::add_title_state(TitleState t) {
    if (auto it = titles_full_.find(t.flags); it != titles_full_.end()) {
        // Met before: keep the shorter way there (an ending before a quit).
        TitleState& old = titles_[it->second];
        if (t.route.size() < old.route.size()) old.route = std::move(t.route);
        return;
    }
    titles_full_[t.flags] = titles_.size();
    titles_.push_back(std::move(t));
    followed_.push_back(false);
    const size_t i = titles_.size() - 1;
    if (followed_proj_.insert(projection(titles_[i].flags)).second) {
        if (followed_count_ >= opt_.max_flag_states) {
            flag_bound_ = true;
            followed_proj_.erase(projection(titles_[i].flags));
            return;
        }
        followed_[i] = true;
        ++followed_count_;
        title_queue_.push_back(i);
    }
}

// The flags some story observes, and what their values are computed from, decide which FLAG.DAT
// states are alike. When that set grows, states met before may no longer be alike.
void Explorer::widen_observed(const Exploration& ex) {
    std::bitset<256> g = global_observed_ | ex.observed;
    for (bool grew = true; grew;) {
        grew = false;
        for (const Exploration& e : explorations_)
            for (const Outcome& o : e.outcomes)
                for (size_t f = 0; f < 256; ++f)
                    if (g.test(f)) {
                        std::bitset<256> d = o.sym.deps_of(int(f)) | g;
                        if (d != g) g = d, grew = true;
                    }
    }
    if (g == global_observed_) return;
    global_observed_ = g;
    followed_proj_.clear();
    for (size_t i = 0; i < titles_.size(); ++i)
        if (followed_[i]) followed_proj_.insert(projection(titles_[i].flags));
    for (size_t i = 0; i < titles_.size(); ++i) {
        if (followed_[i] || !followed_proj_.insert(projection(titles_[i].flags)).second) continue;
        if (followed_count_ >= opt_.max_flag_states) {
            flag_bound_ = true;
            continue;
        }
        followed_[i] = true;
        ++followed_count_;
        title_queue_.push_back(i);
    }
}

// The outcomes of an exploration as new FLAG.DAT states and ending records. computed: the start
// state is another one that agrees on every flag the story observes.
void Explorer::take_outcomes(const Exploration& ex, const TitleState& t, bool computed) {
    for (const Outcome& o : ex.outcomes) {
        if (o.kind == Outcome::Failed) continue;
        Flags f = o.flags;
        if (computed)
            for (size_t i = 0; i < 256; ++i) {
                const Sym& s = o.sym.f[i];
                if (s.masked) f[i] = uint8_t((t.flags[s.src] & s.keep) | s.bits);
            }
        Route r = t.route;
        r.push_back(Step{Step::Entry, ex.entry});
        for (int a : o.answers) r.push_back(a < 0 ? Step{Step::Quit, 0} : Step{Step::Answer, a});
        if (o.kind == Outcome::Ended) {
            ending_leaves_[o.node].insert(f);
            ending_starts_[o.node].insert(t.flags);
            auto rt = ex.routes_to.find(o.node);
            if (rt != ex.routes_to.end()) ending_routes_[o.node] = std::max(ending_routes_[o.node], rt->second);
            auto sh = ending_shortest_.find(o.node);
            if (sh == ending_shortest_.end() || r.size() < sh->second.size()) ending_shortest_[o.node] = r;
        }
        if (ex.entry == 4) continue;  // the notices' flags are never saved
        add_title_state(TitleState{f, o.char_delay, o.punctuation_delay, std::move(r)});
    }
}

bool Explorer::reuse(const TitleState& t, int entry) {
    for (const Exploration& ex : explorations_) {
        if (ex.entry != entry || !ex.transferable) continue;
        bool same = true;
        for (size_t i = 0; i < 256 && same; ++i)
            if (ex.observed.test(i) && ex.start[i] != t.flags[i]) same = false;
        if (!same) continue;
        take_outcomes(ex, t, true);
        rep_.entry_pictures.push_back({entry, t.flags, {ex.pictures.begin(), ex.pictures.end()}});
        ++rep_.reused;
        return true;
    }
    return false;
}

void Explorer::follow_flags() {
    add_title_state(TitleState{});
    while (!title_queue_.empty()) {
        const size_t ti = title_queue_.front();
        title_queue_.pop_front();
        const TitleState t = titles_[ti];
        for (int entry = 1; entry <= 5; ++entry) {
            if (reuse(t, entry)) continue;
            if (run_bound_) break;
            explorations_.push_back(Exploration{entry, t.flags, {}, {}, true, {}, {}});
            Exploration& ex = explorations_.back();
            explore_entry(ex, t);
            rep_.entry_pictures.push_back({entry, t.flags, {ex.pictures.begin(), ex.pictures.end()}});
            widen_observed(ex);
            take_outcomes(ex, t, false);
        }
    }
    rep_.flag_states = followed_count_;
}

// ---- What was never reached, and the report ----------------------------------------------------

void Explorer::static_problems() {
    // Past a bound, what was not reached may only not have been played yet: nothing is said of it.
    const bool bounded = flag_bound_ || run_bound_;
    for (auto& [n, sf] : stories_) {
        if (bounded) break;
        bool played = std::find(sf.reached.begin(), sf.reached.end(), true) != sf.reached.end();
        if (!played) {
            problem(ProblemKind::LabelUnreached, n, 0, "story " + std::to_string(n) + " is never played", -1, {});
            continue;
        }
        for (const auto& [at, name] : sf.labels)
            if (at < sf.reached.size() && !sf.reached[at]) {
                problem(ProblemKind::LabelUnreached, n, at,
                        "label " + (name.empty() ? "at offset " + std::to_string(at) : name) + " is never reached",
                        -1, {});
                if (auto l = sf.label_lines.find(at); l != sf.label_lines.end()) rep_.problems.back().line = l->second;
            }
        for (uint32_t at : sf.pages)
            if (!sf.reached[at]) problem(ProblemKind::PageUnreached, n, at, "page break never reached", -1, {});
        for (const auto& [at, c] : sf.choices)
            if (!sf.reached[at])
                problem(ProblemKind::ChoiceUnreached, n, at,
                        "choice never reached: its " + std::to_string(c.answers) + " answers are never offered", -1,
                        {});
    }
    for (size_t f = 0; f < 256; ++f) {
        if (read_.test(f) && !written_.test(f))
            problem(ProblemKind::FlagReadNeverWritten, 0, uint32_t(f),
                    "flag " + std::to_string(f) + " is read but no story writes it: it is always 0", -1, {});
        if (written_.test(f)) rep_.flags_written.push_back(int(f));
        if (read_.test(f)) rep_.flags_read.push_back(int(f));
        if (written_.test(f) && !read_.test(f))
            rep_.notes.push_back(Note{"flag " + std::to_string(f) +
                                      " is written but no story reads it (fine if it is kept for the record)"});
    }
    if (flag_bound_)
        problem(ProblemKind::Bound, 0, 0,
                "stopped after " + std::to_string(opt_.max_flag_states) +
                    " FLAG.DAT states (--max-flag-states): some routes were not played",
                -1, {});
    if (run_bound_)
        problem(ProblemKind::Bound, 0, 1,
                "stopped after " + std::to_string(opt_.max_runs) + " plays (--max-runs): some routes were not played",
                -1, {});
}

void Explorer::finish_report() {
    for (auto& [nd, fl] : node_flags_) {
        Node& n = rep_.nodes[size_t(nd)];
        n.flag_states = fl.size();
        n.flags = *fl.begin();
    }
    for (auto& [nd, leaves] : ending_leaves_) {
        Ending e;
        e.node = nd;
        e.flag_states = leaves.size();
        for (const Flags& f : leaves) {
            if (e.leaves.size() == 8) break;
            e.leaves.push_back(f);
        }
        e.routes = ending_routes_[nd];
        e.start_states = ending_starts_[nd].size();
        e.shortest = ending_shortest_[nd];
        rep_.nodes[size_t(nd)].shortest = e.shortest;
        rep_.endings.push_back(std::move(e));
    }
    std::sort(rep_.endings.begin(), rep_.endings.end(), [&](const Ending& a, const Ending& b) {
        const Node &x = rep_.nodes[size_t(a.node)], &y = rep_.nodes[size_t(b.node)];
        return std::tie(x.story, x.pos) < std::tie(y.story, y.pos);
    });
    rep_.edges.assign(edges_.begin(), edges_.end());
    for (auto& [n, sf] : stories_)
        if (!sf.pictures.empty()) rep_.pictures[n] = sf.pictures;
    std::stable_sort(rep_.problems.begin(), rep_.problems.end(), [](const Problem& a, const Problem& b) {
        return std::tie(a.kind, a.story, a.pos) < std::tie(b.kind, b.story, b.pos);
    });
}

Report Explorer::run() {
    load_game();
    load_sources();
    // TODO(game folder): the player opens its files in the current folder; once the machine can
    // be given a game folder, pass work_dir_ instead of changing to it.
    old_cwd_ = fs::current_path();
    fs::current_path(work_dir_);
    follow_flags();
    static_problems();
    finish_report();
    return std::move(rep_);
}

}  // namespace

Report explore(const Options& opt) {
    Explorer e(opt);
    return e.run();
}

}  // namespace explore
