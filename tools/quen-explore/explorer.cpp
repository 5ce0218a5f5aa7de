// The route explorer's engine.
//
// Each route is played by the real player on a headless machine (player.cpp): the title menu,
// then the story with the answers of the route. At a new choice the run goes on with the first
// answer and the others wait in a queue, each to start from the state of the machine taken at the
// choice. A run stops as soon as it reaches a situation already played (the same story, script
// position, flags, text position, window style, delays and music; flags that every way on
// overwrites before reading them do not count), so every situation is played once.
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
//
// On several players the same work is done in the same order as on one, and only its timing
// differs. A story played from one FLAG.DAT state (an exploration) depends on nothing but that
// state, so explorations later in the order may be played ahead, while the players have nothing
// else to do, and are taken into the report in their order (or dropped, when their outcomes turn
// out to be computable). Inside an exploration, runs are merged in the order of its queue: a run
// that gets ahead of the runs before it plays on past situations those runs may reach, and what it
// did past the first of them is dropped when it is merged. What a run is told to stop at is
// always a situation played before it, so the merged record is the one a single player makes.
#include "explorer.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <bitset>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "files/bounded_read.h"
#include "game/game_info.h"
#include "player.h"
#include "pool.h"
#include "story/story_code.h"
#include "story_compiler.h"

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

uint64_t default_max_memory() {
    const uint64_t phys = uint64_t(sysconf(_SC_PHYS_PAGES)) * uint64_t(sysconf(_SC_PAGESIZE));
    uint64_t m = phys / 4;
    rlimit as{};
    if (getrlimit(RLIMIT_AS, &as) == 0 && as.rlim_cur != RLIM_INFINITY) m = std::min<uint64_t>(m, as.rlim_cur / 2);
    return m;
}

namespace {

// ---- Compact records ---------------------------------------------------------------------------

// Routes kept by the million: a byte a step (entries 1-5, answers 0-8, the quit).
using CRoute = std::vector<uint8_t>;
constexpr uint8_t kQuitByte = 0xFF, kEntryBase = 0xF0;

Route expand(const CRoute& c) {
    Route r;
    r.reserve(c.size());
    for (uint8_t b : c) {
        if (b == kQuitByte) r.push_back(Step{Step::Quit, 0});
        else if (b > kEntryBase) r.push_back(Step{Step::Entry, b - kEntryBase});
        else r.push_back(Step{Step::Answer, b});
    }
    return r;
}

// Every distinct FLAG.DAT state met, once; the records name them by number.
class FlagPool {
public:
    uint32_t intern(const Flags& f) {
        const Fp fp = fingerprint(f);
        auto [it, fresh] = ids_.try_emplace(fp, uint32_t(size_));
        if (fresh) {
            if (size_ % kChunk == 0) chunks_.push_back(std::make_unique<std::array<Flags, kChunk>>());
            (*chunks_.back())[size_ % kChunk] = f;
            ++size_;
        }
        return it->second;
    }
    const Flags& operator[](uint32_t id) const { return (*chunks_[id / kChunk])[id % kChunk]; }

private:
    static constexpr size_t kChunk = 4096;
    std::vector<std::unique_ptr<std::array<Flags, kChunk>>> chunks_;
    std::unordered_map<Fp, uint32_t, FpHash> ids_;
    size_t size_ = 0;
};

// The distinct flag states seen somewhere: how many, and the first few in order.
struct FlagSet {
    std::unordered_set<Fp, FpHash> seen;
    std::set<Flags> first;  // the smallest, at most keep
    size_t keep = 1;
    void insert(const Flags& f) {
        if (!seen.insert(fingerprint(f)).second) return;
        first.insert(f);
        if (first.size() > keep) first.erase(std::prev(first.end()));
    }
    void merge(const FlagSet& o) {
        for (const Fp& fp : o.seen) seen.insert(fp);
        for (const Flags& f : o.first) {
            first.insert(f);
            if (first.size() > keep) first.erase(std::prev(first.end()));
        }
    }
    size_t size() const { return seen.size(); }
    bool empty() const { return seen.empty(); }
};

enum OutcomeKind : uint8_t { kEnded, kQuit, kFailed };

struct Outcome {
    uint8_t kind;
    int node;        // the exploration's node of the end, quit or failure
    CRoute answers;  // the route inside the story (kQuitByte: the quit)
    uint32_t flags;  // as left from the exploration's own start state
    PackedSym sym;
    uint16_t char_delay = 0, punctuation_delay = 0;
};

using NodeKey = std::tuple<int, int, uint32_t, std::string>;

// A reference state: the states of the choices of one run, and of the runs from them, are kept
// as their difference from it.
struct Ref {
    uint64_t id = 0;
    std::vector<uint8_t> packed;
};

// A choice's state, for the runs of its other answers, with the explorer's record of the run
// there.
struct Branch {
    uint32_t answered = 0;
    int prev_state = 0, prev_node = -1, pending_answer = -1;
    std::string pending_label;
    bool ready = false;  // its state came (or it could not be taken)
    uint64_t id = 0;
    int holder = -1;     // the player that took it, or played from it last
    std::shared_ptr<Ref> ref;
    std::vector<uint8_t> packed;
    wire::RunRecord record;
};

struct Pending {
    CRoute answers;
    std::shared_ptr<Branch> from;
    size_t index = 0;  // in the exploration's queue
    bool ready() const { return !from || from->ready; }
};

// A run being played and merged.
struct Run {
    Pending p;
    int worker = -1;
    CRoute answers;
    uint32_t answered = 0;
    int prev_state = 0, prev_node = -1, pending_answer = -1;
    std::string pending_label;
    bool done = false;        // merged up to where it ends or stops
    std::deque<std::vector<uint8_t>> buffer;  // its messages not merged yet
    std::shared_ptr<Branch> awaiting_state;  // the next state message is this branch's
    bool state_expected = false;
    int thumb_node = -1;      // the next thumb message is this node's
};

// A node of the graph as one exploration met it.
struct LocalNode {
    NodeKey key;
    bool visited = false;  // a wait met it: its page, answers and picture
    std::vector<uint8_t> text;  // Shift-JIS
    std::vector<uint8_t> thumb;
    FlagSet flags;
    bool has_shortest = false;
    CRoute shortest;
    std::string taken_text;
};

struct LocalProblem {
    ProblemKind kind;
    int story;
    uint32_t pos, key;  // where it is, and what makes it one report of many
    std::string what;
    int node;           // the exploration's node, or -1
    CRoute route;
};

struct FirstRouteLocal {
    CRoute answers;
    int node;
    uint32_t flags;
};

// One title entry played from one FLAG.DAT state.
struct Exploration {
    int entry = 1;
    size_t title = 0;    // in titles_
    uint32_t start = 0;  // flag pool
    uint16_t char_delay = 0, punctuation_delay = 12;
    bool first_title = false;  // the all-zero state the game starts from
    size_t budget = 0;         // runs it may play
    bool speculative = false, cancelled = false, complete = false, applied = false;

    // What it found.
    std::bitset<256> observed;
    std::vector<Outcome> outcomes;
    bool transferable = true;
    std::map<int, uint64_t> routes_to;  // end node -> answer sequences
    std::set<int> pictures;             // shown on any route
    size_t runs = 0;
    bool bounded = false;
    size_t states = 0;

    // Its part of the report, in its own node numbers.
    std::vector<LocalNode> nodes;
    std::map<NodeKey, int> node_index;
    std::set<std::tuple<int, int, std::string>> edges;
    std::vector<LocalProblem> problems;
    std::set<std::tuple<int, int, uint32_t, std::string>> problems_seen;
    std::map<int, std::vector<bool>> reached;
    std::bitset<256> written, read;
    std::vector<std::pair<int, int>> pictures_order;  // story, picture, as first shown
    std::vector<FirstRouteLocal> first_routes;
    std::vector<int> global;  // its nodes' numbers in the report, once applied

    // The play.
    std::deque<Pending> queue;
    size_t created = 0, next_merge = 0;
    std::map<size_t, Run> running;
    std::unordered_map<Fp, int, FpHash> seen;             // situation -> state
    std::vector<std::array<int32_t, 3>> succ;             // state -> (state, answer)
    std::vector<int32_t> end_node;                        // state -> end node, or -1
    std::map<int, uint32_t> ended_flags;                  // state of an ending -> its flags
    std::unordered_set<Fp, FpHash> quits_done;
    int start_node = -1;

    // For computing its outcomes from other start states cheaply: the start flags its outcomes
    // keep (by bits), the length of the route to its start when it was taken in, and each
    // ending's shortest answers.
    std::array<uint8_t, 256> kept{};
    size_t route_len = 0;
    std::map<int, CRoute> ending_first_min;

    bool advancing = false;

    bool done() const { return complete || cancelled; }
};

struct TitleState {
    uint32_t flags = 0;  // flag pool
    uint16_t char_delay = 0, punctuation_delay = 12;
    CRoute route;        // from the program's start
};

// ---- The explorer ------------------------------------------------------------------------------

class Explorer : public Pool::Handler {
public:
    explicit Explorer(const Options& o) : opt_(o) {}
    ~Explorer() override;
    Report run();
    void message(int w, std::span<const uint8_t> m) override;
    void left(int w) override { workers_[size_t(w)].idle = false; }

private:
    // Set-up.
    void load_game();
    void load_sources();
    void make_work_dirs(size_t n);
    const StoryFile* story(int n) const { return game_.story(n); }

    // Explorations.
    Exploration& create(size_t title, int entry, bool speculative);
    Exploration& obtain(size_t title, int entry);
    void finish(Exploration& ex);
    void cancel(Exploration& ex);
    void pump(const std::function<bool()>& done);
    void tick();
    bool predicted_reuse(size_t title, int entry) const;
    Exploration* speculate();

    // The players.
    struct WorkerState {
        bool idle = false;
        Exploration* ex = nullptr;
        size_t run = 0;
        RefCache refs;
    };
    void dispatch();
    // Gives player w a run of ex that can be played now; with at_hand, only one whose state or
    // reference the player has.
    bool give(int w, Exploration& ex, bool at_hand = false);
    void reply(int w, const wire::Reply& r) { pool_->send(w, wire::encode(r)); }

    // Merging a run into its exploration.
    void take(Exploration& ex, Run& r, std::vector<uint8_t> m);
    // The reply to a wait merged; the run may be gone when it returns (its exploration finished).
    wire::Reply merge(Exploration& ex, Run& r, std::span<const uint8_t> m);
    void run_done(Exploration& ex, Run& r);
    void advance(Exploration& ex);
    void merge_acc(Exploration& ex, Run& r, const wire::Acc& a);
    bool merge_wait(Exploration& ex, Run& r, const wire::Event& e);  // true: the run stops
    void merge_end(Exploration& ex, Run& r, OutcomeKind kind, NodeKind nk, int story, uint32_t pos,
                   const std::string& message, bool report, const Fp& key, const Flags& flags, const PackedSym& sym,
                   uint16_t cd, uint16_t pd);
    bool clear_temporary_flags(int entry, int story, Flags& flags, PackedSym* sym) const;
    int local_node(Exploration& ex, int story, NodeKind kind, uint32_t pos, const std::string& extra = "");
    void link(Exploration& ex, Run& r, int to, const std::string& label);
    int new_state(Exploration& ex, const Fp& key);
    CRoute route_here(const Run& r, bool quit = false) const;
    void local_problem(Exploration& ex, ProblemKind k, int story, uint32_t pos, uint32_t key, const std::string& what,
                       int node, const CRoute& route);
    void start_record(Exploration& ex, Run& r);
    void count_routes(Exploration& ex);
    void list_first_routes(Exploration& ex);

    // Into the report.
    void apply(Exploration& ex, const TitleState& t);
    int node(int story, NodeKind kind, uint32_t pos, const std::string& extra = "");
    void problem(ProblemKind k, int story, uint32_t pos, const std::string& what, int node, const Route& route);

    // Following FLAG.DAT.
    void follow_flags();
    std::vector<uint8_t> projection(const Flags& f) const;
    void add_title_state(TitleState t);
    void widen_observed(const Exploration& ex);
    bool reuse(const TitleState& t, int entry);
    void take_outcomes(const Exploration& ex, const TitleState& t, bool computed);
    enum class Record : uint8_t { none, bits, max, declared };
    std::array<Record, 256> record_flags() const;
    void records_notes(const std::array<Record, 256>& kind);
    void static_problems();
    void finish_report();

    Options opt_;
    Game game_;
    Report rep_;
    std::vector<std::string> work_dirs_;
    std::unique_ptr<Pool> pool_;
    std::vector<WorkerState> workers_;
    std::unordered_map<uint64_t, std::weak_ptr<Ref>> refs_;
    std::optional<gameinfo::GameInfo> info_;
    std::string info_why_;
    FlagPool pool_flags_;

    // Explorations under way or done, in the order they were made.
    std::list<Exploration> all_;
    std::map<std::pair<size_t, int>, Exploration*> by_title_;  // title, entry -> exploration
    std::deque<Exploration*> explorations_;  // taken into the report, in order
    size_t speculating_ = 0;
    Exploration* current_ = nullptr;  // the one follow_flags waits for
    // Where follow_flags stands, for explorations ahead of it.
    size_t cursor_ = 0;      // in title_order_
    int cursor_entry_ = 0;
    size_t spec_pos_ = 0;    // the next place to look for an exploration to play ahead
    int spec_entry_ = 1;
    bool mem_bound_ = false, compress_ = false;
    uint64_t max_memory_ = 0;

    // The graph.
    std::map<NodeKey, int> node_index_;
    std::set<Edge> edges_;
    std::map<int, FlagSet> node_flags_;
    std::set<std::tuple<int, int, uint32_t, std::string>> problems_seen_;
    std::map<int, std::vector<bool>> reached_;
    std::map<int, std::vector<int>> pictures_;

    // Flags across stories.
    std::bitset<256> written_, read_, global_observed_;
    std::vector<TitleState> titles_;                     // every FLAG.DAT state met
    std::unordered_map<uint32_t, size_t> titles_full_;  // flag pool -> index in titles_
    std::vector<bool> followed_;
    std::set<std::vector<uint8_t>> followed_proj_;
    std::vector<size_t> title_order_;  // titles followed, in the order they are played
    size_t followed_count_ = 0;
    std::map<int, FlagSet> ending_leaves_, ending_starts_;
    std::map<int, uint64_t> ending_routes_;
    std::map<int, Route> ending_shortest_;
    bool flag_bound_ = false, run_bound_ = false;
};

// ---- Set-up ------------------------------------------------------------------------------------

std::string upper(std::string s) {
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

Explorer::~Explorer() {
    pool_.reset();
    std::error_code ec;
    for (const std::string& d : work_dirs_) fs::remove_all(d, ec);
}

void Explorer::make_work_dirs(size_t n) {
    // A folder for each player, of links to the game's files with a FLAG.DAT of the explorer's
    // own: the author's flag file is never touched.
    const fs::path tmp = fs::temp_directory_path();
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(opt_.game_dir))
        if (e.is_regular_file() && upper(e.path().filename().string()) != "FLAG.DAT") files.push_back(e.path());
    for (size_t i = 0; i < n; ++i) {
        std::string tmpl = (tmp / "quen-explore-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) throw std::runtime_error("cannot make a working folder in " + tmp.string());
        work_dirs_.push_back(tmpl);
        for (const fs::path& f : files) fs::create_symlink(fs::absolute(f), fs::path(tmpl) / f.filename());
    }
}

void Explorer::load_game() {
    if (!fs::is_directory(opt_.game_dir)) throw std::runtime_error("'" + opt_.game_dir + "' is not a folder");
    std::map<std::string, fs::path> by_name;
    for (const auto& e : fs::directory_iterator(opt_.game_dir)) {
        if (!e.is_regular_file()) continue;
        by_name[upper(e.path().filename().string())] = e.path();
    }
    for (const auto& [name, path] : by_name) {
        int n = 0;
        char tail[8] = {};
        if (std::sscanf(name.c_str(), "STORY%d.%3s", &n, tail) != 2 || std::string(tail) != "ADV") continue;
        auto idx = by_name.find(name.substr(0, name.size() - 3) + "IDX");
        StoryFile sf;
        sf.number = n;
        // What the player cannot load is not read either: the story is played all the same, and
        // the player says what is wrong with it.
        std::string why;
        files::read_bounded(path.string(), story::kMaxScriptBytes, sf.adv, why);
        if (idx != by_name.end()) files::read_bounded(idx->second.string(), story::kMaxTableBytes, sf.idx, why);
        game_.stories[n] = std::move(sf);
    }
    for (auto& [n, sf] : game_.stories) scan_story(sf);
    compute_liveness(game_.stories);
    info_ = gameinfo::read(opt_.game_dir, info_why_);
    rep_.game_dir = opt_.game_dir;
}

void Explorer::load_sources() {
    if (opt_.sources_dir.empty()) return;
    if (!fs::is_directory(opt_.sources_dir))
        throw std::runtime_error("'" + opt_.sources_dir + "' is not a folder");
    for (const auto& e : fs::directory_iterator(opt_.sources_dir)) {
        if (e.path().extension() != ".story") continue;
        std::string text, why;
        if (!files::read_bounded(e.path().string(), 4u << 20, text, why)) continue;
        auto r = story::compile(text, e.path().filename().string());
        auto it = r.ok() ? game_.stories.find(r.story.number) : game_.stories.end();
        if (it == game_.stories.end() || r.story.adv != it->second.adv) continue;  // not the source of the story in the game
        StoryFile& sf = it->second;
        sf.source = e.path().filename().string();
        rep_.story_sources[sf.number] = sf.source;
        for (const auto& p : r.story.spots) sf.lines.push_back({uint32_t(p.offset), p.line});
        sf.temporary_flags = r.story.temporary_flags;
        std::sort(sf.lines.begin(), sf.lines.end());
        for (const auto& l : r.story.labels) {
            sf.labels[uint32_t(l.offset)] = "*" + l.name;
            sf.label_lines[uint32_t(l.offset)] = l.line;
        }
    }
}

// ---- Explorations ------------------------------------------------------------------------------

Exploration& Explorer::create(size_t title, int entry, bool speculative) {
    const TitleState& t = titles_[title];
    Exploration& ex = all_.emplace_back();
    ex.entry = entry;
    ex.title = title;
    ex.start = t.flags;
    ex.char_delay = t.char_delay;
    ex.punctuation_delay = t.punctuation_delay;
    ex.first_title = title == 0;
    ex.budget = opt_.max_runs > rep_.runs ? opt_.max_runs - rep_.runs : 0;
    ex.speculative = speculative;
    if (speculative) ++speculating_;
    ex.start_node = local_node(ex, entry, NodeKind::Start, 0);
    if (ex.budget == 0) ex.bounded = true;
    else ex.queue.push_back(Pending{{}, nullptr, ex.created++});
    ex.seen.reserve(64);
    new_state(ex, Fp{});  // the start
    // Quitting where the flags are still those of the start leaves nothing new.
    ex.quits_done.insert(fingerprint(pool_flags_[ex.start]));
    by_title_[{title, entry}] = &ex;
    if (ex.queue.empty()) finish(ex);
    return ex;
}

void Explorer::cancel(Exploration& ex) {
    if (ex.speculative && !ex.done()) --speculating_;
    ex.cancelled = true;
    ex.queue.clear();
    by_title_.erase({ex.title, ex.entry});
}

// The exploration of title entry `entry` from title state `title`, played to its end.
Exploration& Explorer::obtain(size_t title, int entry) {
    auto it = by_title_.find({title, entry});
    Exploration* ex = it != by_title_.end() ? it->second : nullptr;
    if (ex && ex->speculative) {
        ex->speculative = false;
        if (!ex->done()) --speculating_;
    }
    if (!ex) ex = &create(title, entry, false);
    for (;;) {
        current_ = ex;
        dispatch();
        pump([&] { return ex->done(); });
        // Played ahead with more runs than are left now: played again, to the bound.
        const size_t left = opt_.max_runs > rep_.runs ? opt_.max_runs - rep_.runs : 0;
        if (ex->runs <= left && (!ex->bounded || ex->budget == left || mem_bound_)) return *ex;
        cancel(*ex);
        ex = &create(title, entry, false);
    }
}

// Everything played: what the exploration found, ready for the report.
void Explorer::finish(Exploration& ex) {
    if (ex.speculative) --speculating_;
    ex.complete = true;
    ex.states = ex.end_node.size();
    // Outcomes can be computed for other start states only if every flag they leave is a known
    // function of the start flags, or computed only from flags the story observes.
    for (const Outcome& o : ex.outcomes)
        o.sym.for_each_changed([&](int, const Sym& s) {
            if (!s.masked && (s.deps & ~ex.observed).any()) ex.transferable = false;
        });
    count_routes(ex);
    if (ex.first_title) list_first_routes(ex);
    ex.kept.fill(0);
    for (const Outcome& o : ex.outcomes) {
        std::array<bool, 256> changed{};
        o.sym.for_each_changed([&](int f, const Sym& s) {
            changed[size_t(f)] = true;
            if (s.masked) ex.kept[s.src] |= s.keep;
        });
        for (size_t f = 0; f < 256; ++f)
            if (!changed[f]) ex.kept[f] = 0xFF;
        if (o.kind != kEnded) continue;
        auto m = ex.ending_first_min.find(o.node);
        if (m == ex.ending_first_min.end() || o.answers.size() < m->second.size()) ex.ending_first_min[o.node] = o.answers;
    }
    // The play is over: only what the report needs stays.
    ex.seen = {};
    ex.quits_done = {};
    ex.running.clear();
    ex.queue.clear();
}

void Explorer::pump(const std::function<bool()>& done) {
    pool_->run_until(done, [&] { tick(); });
}

// The memory bound: the explorer's own memory and its players'.
void Explorer::tick() {
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    unsigned long long size = 0, resident = 0;
    if (f) {
        if (std::fscanf(f, "%llu %llu", &size, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    const uint64_t used = resident * uint64_t(sysconf(_SC_PAGESIZE)) + pool_->players_memory();
    // States are packed fast while memory is plenty, and small from when an eighth of it is used.
    compress_ = compress_ || used > max_memory_ / 8;
    // A tenth is kept for the runs under way and for the report, which are made after the stop.
    if (used < max_memory_ / 10 * 9 || mem_bound_) return;
    mem_bound_ = true;
    // What is played ahead goes; the exploration in hand ends with the runs under way.
    for (Exploration& ex : all_) {
        if (ex.done()) continue;
        if (ex.speculative) {
            cancel(ex);
            continue;
        }
        if (ex.queue.empty()) continue;
        // The runs not played are passed over by the merge.
        for (const Pending& p : ex.queue) ex.running[p.index].done = true;
        ex.queue.clear();
        ex.bounded = true;
        advance(ex);
    }
}

// Whether follow_flags is likely to compute the outcomes of (title, entry) from an earlier
// exploration instead of playing it: explorations still under way are taken to observe what the
// finished ones of their entry observe.
bool Explorer::predicted_reuse(size_t title, int entry) const {
    const Flags& t = pool_flags_[titles_[title].flags];
    std::bitset<256> usual;
    bool any_finished = false;
    for (const Exploration& x : all_)
        if (x.entry == entry && x.complete) usual |= x.observed, any_finished = true;
    if (!any_finished) usual.set();
    for (const Exploration& x : all_) {
        if (x.entry != entry || x.cancelled || (x.complete && !x.transferable)) continue;
        const std::bitset<256>& obs = x.complete ? x.observed : usual;
        const Flags& s = pool_flags_[x.start];
        bool same = true;
        for (size_t i = 0; i < 256 && same; ++i)
            if (obs.test(i) && s[i] != t[i]) same = false;
        if (same) return true;
    }
    return false;
}

// An exploration to play ahead of follow_flags, the next in its order that it will likely play.
Exploration* Explorer::speculate() {
    if (pool_->in_process() || mem_bound_ || run_bound_ || speculating_ >= pool_->size()) return nullptr;
    if (spec_pos_ < cursor_ || (spec_pos_ == cursor_ && spec_entry_ <= cursor_entry_)) {
        spec_pos_ = cursor_;
        spec_entry_ = cursor_entry_ + 1;
    }
    for (; spec_pos_ < title_order_.size(); ++spec_pos_, spec_entry_ = 1)
        for (; spec_entry_ <= 5; ++spec_entry_) {
            const size_t ti = title_order_[spec_pos_];
            if (by_title_.count({ti, spec_entry_}) || predicted_reuse(ti, spec_entry_)) continue;
            return &create(ti, spec_entry_++, true);
        }
    return nullptr;
}

// ---- The players -------------------------------------------------------------------------------

void Explorer::dispatch() {
    for (size_t w = 0; w < workers_.size(); ++w) {
        if (!workers_[w].idle) continue;
        // A run the player can start without being sent a reference state, if one is near the
        // head of the order; else the first run that can be played.
        bool given = false;
        int looked = 0;
        for (auto it = all_.begin(); !given && it != all_.end() && looked < 8; ++it)
            if (!it->done()) given = give(int(w), *it, true), ++looked;
        given = given || (current_ && !current_->done() && give(int(w), *current_));
        for (auto it = all_.begin(); !given && it != all_.end(); ++it)
            given = !it->done() && give(int(w), *it);
        while (!given) {
            Exploration* ex = speculate();
            if (!ex) break;
            given = give(int(w), *ex);
        }
        if (!given) break;  // nothing to play now: the other idle players wait too
    }
}

// Gives player w the first run of ex that can be played now.
bool Explorer::give(int w, Exploration& ex, bool at_hand) {
    // The first run that can be played now, preferably one from a state the player has at hand,
    // among the first few in the queue (runs wait for a state only just after their choice).
    constexpr long kLook = 32;
    const auto look = ex.queue.begin() + std::min<long>(kLook, long(ex.queue.size()));
    const RefCache& refs = workers_[size_t(w)].refs;
    auto it = std::find_if(ex.queue.begin(), look, [&](const Pending& p) { return p.ready() && p.from && p.from->holder == w; });
    if (it == look)
        it = std::find_if(ex.queue.begin(), look, [&](const Pending& p) {
            return p.ready() && p.from && p.from->ref && refs.has(p.from->ref->id);
        });
    if (it == look && !at_hand) it = std::find_if(ex.queue.begin(), look, [](const Pending& p) { return p.ready(); });
    if (it == look) return false;
    Pending p = std::move(*it);
    ex.queue.erase(it);
    ++ex.runs;
    Run& r = ex.running[p.index];
    r.worker = w;
    r.answers = p.answers;
    wire::Job j;
    j.entry = uint8_t(ex.entry);
    j.title = pool_flags_[ex.start];
    j.char_delay = ex.char_delay;
    j.punctuation_delay = ex.punctuation_delay;
    j.answers = p.answers;
    j.thumbnails = opt_.thumbnails;
    j.compress = compress_;
    Branch* b = p.from.get();
    if (b && b->ref && !b->packed.empty()) {
        j.state_id = b->id;
        b->holder = w;
        r.answered = b->answered;
        r.prev_state = b->prev_state;
        r.prev_node = b->prev_node;
        r.pending_answer = b->pending_answer;
        r.pending_label = b->pending_label;
        j.from_state = true;
        j.ref_id = b->ref->id;
        uint64_t dropped = 0;
        if (!workers_[size_t(w)].refs.touch(b->ref->id, dropped)) j.reference = b->ref->packed;
        j.state = b->packed;
        j.record = b->record;
    } else {
        start_record(ex, r);
    }
    r.p = std::move(p);
    workers_[size_t(w)].idle = false;
    workers_[size_t(w)].ex = &ex;
    workers_[size_t(w)].run = r.p.index;
    pool_->send(w, wire::encode(j));
    return true;
}

void Explorer::start_record(Exploration& ex, Run& r) {
    r.answered = 0;
    r.prev_state = 0;
    r.prev_node = ex.start_node;
    r.pending_answer = -1;
    r.pending_label.clear();
}

void Explorer::message(int w, std::span<const uint8_t> m) {
    const wire::Type type = wire::type_of(m);
    WorkerState& k = workers_[size_t(w)];
    if (type == wire::Type::ready) {
        k.idle = true;
        dispatch();
        return;
    }
    Exploration* ex = k.ex;
    Run* r = nullptr;
    if (ex && !ex->cancelled)
        if (auto it = ex->running.find(k.run); it != ex->running.end()) r = &it->second;
    // The player's list of reference states changes with every new one it makes.
    if (type == wire::Type::state) {
        wire::StateMsg s = wire::decode_state(m);
        if (!s.reference.empty()) {
            uint64_t dropped = 0;
            k.refs.touch(s.ref_id, dropped);
        }
        if (r && !r->done) take(*ex, *r, std::vector<uint8_t>(m.begin(), m.end()));
        return;
    }
    if (type == wire::Type::thumb) {
        if (r && !r->done) take(*ex, *r, std::vector<uint8_t>(m.begin(), m.end()));
        return;
    }
    if (type != wire::Type::event) throw std::runtime_error("a player sent a message of no known kind");
    const wire::Event e = wire::decode_event(m);
    const bool asks = e.kind != wire::EventKind::restarted;
    if (e.kind == wire::EventKind::wait) {
        wire::Reply rep;
        if (!r || r->done) {
            rep.stop = true;
        } else if (r->p.index == ex->next_merge && r->buffer.empty()) {
            rep = merge(*ex, *r, m);
        } else {
            // Ahead of runs not merged yet: stopped only where a merged run has been.
            r->buffer.emplace_back(m.begin(), m.end());
            rep.stop = e.loop || (!e.replaying && ex->seen.count(e.key));
            if (opt_.thumbnails) {
                auto n = ex->node_index.find(NodeKey{e.story, int(e.choice ? NodeKind::Choice : NodeKind::Page), e.pos, ""});
                auto g = node_index_.find(NodeKey{e.story, int(e.choice ? NodeKind::Choice : NodeKind::Page), e.pos, ""});
                const bool known = (n != ex->node_index.end() && ex->nodes[size_t(n->second)].visited) ||
                                   (g != node_index_.end() && node_flags_.count(g->second));
                rep.thumb = !known;
            }
        }
        reply(w, rep);
        return;
    }
    if (r && !r->done) take(*ex, *r, std::vector<uint8_t>(m.begin(), m.end()));
    if (asks) {
        // The run is over for the player: it waits for the next.
        k.idle = true;
        k.ex = nullptr;
        dispatch();
    }
}

// A message of run r: merged now when the runs before it are, else kept until they are.
void Explorer::take(Exploration& ex, Run& r, std::vector<uint8_t> m) {
    if (r.p.index == ex.next_merge && r.buffer.empty()) merge(ex, r, m);
    else r.buffer.push_back(std::move(m));
}

wire::Reply Explorer::merge(Exploration& ex, Run& r, std::span<const uint8_t> m) {
    wire::Reply reply;
    reply.stop = true;
    if (r.done) return reply;
    switch (wire::type_of(m)) {
    case wire::Type::thumb:
        if (r.thumb_node >= 0 && ex.nodes[size_t(r.thumb_node)].thumb.empty())
            ex.nodes[size_t(r.thumb_node)].thumb = wire::decode_thumb(m);
        r.thumb_node = -1;
        return reply;
    case wire::Type::state: {
        wire::StateMsg s = wire::decode_state(m);
        if (!r.state_expected) return reply;
        r.state_expected = false;
        std::shared_ptr<Branch> b = std::move(r.awaiting_state);
        if (!b) return reply;
        if (!s.reference.empty()) {
            auto ref = std::make_shared<Ref>(Ref{s.ref_id, std::move(s.reference)});
            refs_[s.ref_id] = ref;
            b->ref = ref;
        } else if (auto it = refs_.find(s.ref_id); it != refs_.end()) {
            b->ref = it->second.lock();
        }
        if (b->ref && !s.packed.empty()) {
            b->packed = std::move(s.packed);
            b->record = std::move(s.record);
            b->id = s.state_id;
            b->holder = r.worker;
        }
        else b->ref.reset();  // no state: its runs replay their way from the program's start
        b->packed.shrink_to_fit();
        b->ready = true;
        return reply;
    }
    default: break;
    }
    const wire::Event e = wire::decode_event(m);
    r.thumb_node = -1;
    switch (e.kind) {
    case wire::EventKind::wait:
        reply.stop = merge_wait(ex, r, e);
        reply.thumb = r.thumb_node >= 0;
        if (reply.stop) run_done(ex, r);
        break;
    case wire::EventKind::end:
        merge_acc(ex, r, e.acc);
        merge_end(ex, r, OutcomeKind(e.outcome), NodeKind(e.node_kind), e.story, e.pos, e.message, e.report, e.key,
                  e.flags, e.sym, e.char_delay, e.punctuation_delay);
        run_done(ex, r);
        break;
    case wire::EventKind::stopped:
        merge_acc(ex, r, e.acc);
        run_done(ex, r);
        break;
    case wire::EventKind::restarted: start_record(ex, r); break;
    }
    return reply;
}

// The run is merged to its end: the next in the queue goes on from its messages so far.
void Explorer::run_done(Exploration& ex, Run& r) {
    r.done = true;
    r.buffer.clear();
    if (r.awaiting_state && !r.awaiting_state->ready) r.awaiting_state->ready = true;  // no state will come
    r.awaiting_state.reset();
    advance(ex);
}

// Merges the messages of the first runs not merged yet, as far as they go.
void Explorer::advance(Exploration& ex) {
    if (ex.advancing) return;  // a merge below ended its run: the loop goes on from there
    ex.advancing = true;
    for (;;) {
        auto it = ex.running.find(ex.next_merge);
        if (it == ex.running.end()) break;
        Run& h = it->second;
        while (!h.done && !h.buffer.empty()) {
            std::vector<uint8_t> m = std::move(h.buffer.front());
            h.buffer.pop_front();
            merge(ex, h, m);
        }
        if (!h.done) break;
        // A player may still be on it (its messages are dropped); the record goes.
        bool on_it = false;
        for (const WorkerState& k : workers_) on_it = on_it || (k.ex == &ex && k.run == ex.next_merge);
        if (!on_it) ex.running.erase(it);
        ++ex.next_merge;
    }
    ex.advancing = false;
    if (ex.queue.empty() && ex.next_merge == ex.created && !ex.complete && !ex.cancelled) finish(ex);
}

int Explorer::local_node(Exploration& ex, int st, NodeKind kind, uint32_t pos, const std::string& extra) {
    NodeKey key{st, int(kind), pos, extra};
    auto [it, fresh] = ex.node_index.try_emplace(key, int(ex.nodes.size()));
    if (fresh) ex.nodes.emplace_back().key = key;
    return it->second;
}

void Explorer::link(Exploration& ex, Run& r, int to, const std::string& label) {
    if (r.prev_node >= 0) ex.edges.insert({r.prev_node, to, label});
    r.prev_node = to;
}

int Explorer::new_state(Exploration& ex, const Fp& key) {
    int id = int(ex.end_node.size());
    ex.seen[key] = id;
    ex.end_node.push_back(-1);
    return id;
}

CRoute Explorer::route_here(const Run& r, bool quit) const {
    CRoute c(r.answers.begin(), r.answers.begin() + long(r.answered));
    if (quit) c.push_back(kQuitByte);
    return c;
}

void Explorer::local_problem(Exploration& ex, ProblemKind k, int st, uint32_t pos, uint32_t key,
                             const std::string& what, int nd, const CRoute& route) {
    // One report per place; failures also per message.
    if (!ex.problems_seen.insert({int(k), st, key, k == ProblemKind::Failure ? what : ""}).second) return;
    ex.problems.push_back(LocalProblem{k, st, pos, key, what, nd, route});
}

void Explorer::merge_acc(Exploration& ex, Run& r, const wire::Acc& a) {
    for (uint32_t x : a.reached) {
        std::vector<bool>& v = ex.reached[int(x >> 16)];
        const size_t pos = x & 0xFFFF;
        if (v.size() <= pos) v.resize(pos + 1);
        v[pos] = true;
    }
    for (uint8_t f : a.written) ex.written.set(f);
    for (uint8_t f : a.read) ex.read.set(f);
    for (uint8_t f : a.observed) ex.observed.set(f);
    for (const auto& [st, pic] : a.pictures) {
        if (std::find(ex.pictures_order.begin(), ex.pictures_order.end(), std::pair<int, int>{st, pic}) ==
            ex.pictures_order.end())
            ex.pictures_order.emplace_back(st, pic);
        ex.pictures.insert(pic);
    }
    for (const wire::Found& f : a.found) {
        int nd = -1;
        if (f.node) {
            nd = local_node(ex, f.story, NodeKind(f.node - 1), f.pos);
            if (!f.node_text.empty() && ex.nodes[size_t(nd)].taken_text.empty()) ex.nodes[size_t(nd)].taken_text = f.node_text;
        }
        CRoute route(r.answers.begin(), r.answers.begin() + long(std::min<size_t>(f.answered, r.answers.size())));
        local_problem(ex, ProblemKind(f.kind), f.story, f.pos, f.key, f.what, nd, route);
    }
}

bool Explorer::merge_wait(Exploration& ex, Run& r, const wire::Event& e) {
    merge_acc(ex, r, e.acc);
    // The run as it stands at a new choice, for the runs of its other answers.
    const uint32_t answered = r.answered;
    const int prev_state = r.prev_state, prev_node = r.prev_node, pending_answer = r.pending_answer;
    const std::string pending_label = r.pending_label;
    const int nd = local_node(ex, e.story, e.choice ? NodeKind::Choice : NodeKind::Page, e.pos);
    LocalNode& n = ex.nodes[size_t(nd)];
    if (n.flags.empty()) {
        n.visited = true;
        n.text = e.page_text;
        if (opt_.thumbnails) {
            auto g = node_index_.find(n.key);
            if (g == node_index_.end() || !node_flags_.count(g->second)) r.thumb_node = nd;
        }
    }
    link(ex, r, nd, r.pending_label);
    n.flags.insert(e.flags);
    if (e.loop) {
        // The same wait again with no choice between: the story goes round for ever.
        merge_end(ex, r, kFailed, NodeKind::Failure, e.story, e.pos, "endless loop with no choice", false, e.loop_key,
                  e.flags, e.sym, e.char_delay, e.punctuation_delay);
        return true;
    }
    const bool replaying = r.answered < r.answers.size();
    auto it = ex.seen.find(e.key);
    const bool merged = it != ex.seen.end();
    int sid;
    if (merged) {
        sid = it->second;
    } else {
        sid = new_state(ex, e.key);
        LocalNode& m = ex.nodes[size_t(nd)];
        if (CRoute c = route_here(r); !m.has_shortest || c.size() < m.shortest.size()) m.shortest = std::move(c), m.has_shortest = true;
    }
    if (!replaying) {
        ex.succ.push_back({r.prev_state, sid, r.pending_answer});
        // Ending the story here from the in-game menu keeps the flags as they are, also those
        // that no longer matter for the rest of the story: it counts when they are a state no
        // other way out of this story leaves.
        Flags left = e.flags;
        clear_temporary_flags(ex.entry, e.story, left, nullptr);
        if (ex.quits_done.insert(fingerprint(left)).second) {
            r.prev_state = sid;
            const int keep_node = r.prev_node;
            merge_end(ex, r, kQuit, NodeKind::Quit, e.story, e.pos, "", true, e.quit_key, e.flags, e.sym, e.char_delay,
                      e.punctuation_delay);
            r.prev_node = keep_node;
        }
        if (merged) return true;  // played before: the rest is known
    }
    r.prev_state = sid;
    r.pending_answer = -1;
    r.pending_label.clear();
    if (!e.choice) return false;
    if (replaying) {
        const int a = r.answers[r.answered++];
        r.pending_answer = a;
        r.pending_label = std::to_string(a + 1);
        return false;
    }
    // A new choice: this run goes on with the first answer, later runs take the others.
    int count = 1;
    if (const StoryFile* sf = story(e.story))
        if (auto c = read_choice(sf->adv, e.pos)) count = c->answers;
    std::shared_ptr<Branch> branch;
    if (count > 1) {
        r.state_expected = true;
        if (!opt_.replay_routes) {
            branch = std::make_shared<Branch>();
            branch->answered = answered;
            branch->prev_state = prev_state;
            branch->prev_node = prev_node;
            branch->pending_answer = pending_answer;
            branch->pending_label = pending_label;
            r.awaiting_state = branch;
        }
    }
    for (int a = 1; a < count; ++a) {
        Pending p{r.answers, branch, ex.created};
        p.answers.push_back(uint8_t(a));
        if (ex.created >= ex.budget || mem_bound_) {
            ex.bounded = true;
            continue;
        }
        ++ex.created;
        ex.queue.push_back(std::move(p));
    }
    r.answers.push_back(0);
    ++r.answered;
    r.pending_answer = 0;
    r.pending_label = "1";
    return false;
}

// The flags a play leaves: the flags for one play of the story played, and of the story it
// started from, count as 0 (each play of that story clears them at its start).
bool Explorer::clear_temporary_flags(int entry, int story, Flags& flags, PackedSym* sym) const {
    std::optional<SymState> unpacked;
    bool any = false;
    for (int n : {entry, story})
        if (auto it = game_.stories.find(n); it != game_.stories.end())
            for (uint8_t t : it->second.temporary_flags) {
                flags[t] = 0;
                any = true;
                if (!sym) continue;
                if (!unpacked) unpacked = sym->unpack();
                unpacked->make_constant(t, 0);
            }
    if (unpacked) *sym = PackedSym(*unpacked);
    return any;
}

void Explorer::merge_end(Exploration& ex, Run& r, OutcomeKind kind, NodeKind nk, int st, uint32_t pos,
                         const std::string& message, bool report, const Fp& key, const Flags& played_flags,
                         const PackedSym& played_sym, uint16_t cd, uint16_t pd) {
    Flags flags = played_flags;
    PackedSym sym = played_sym;
    clear_temporary_flags(ex.entry, st, flags, &sym);
    const int nd = local_node(ex, st, nk, nk == NodeKind::Quit ? 0 : pos, message);
    if (kind == kQuit) ex.edges.insert({r.prev_node, nd, "quit"});
    else link(ex, r, nd, r.pending_label);
    ex.nodes[size_t(nd)].flags.insert(flags);
    LocalNode& n = ex.nodes[size_t(nd)];
    if (CRoute c = route_here(r, kind == kQuit); !n.has_shortest || c.size() < n.shortest.size())
        n.shortest = std::move(c), n.has_shortest = true;
    // The end as a situation of its own, so that the routes to it can be counted.
    auto it = ex.seen.find(key);
    const bool fresh = it == ex.seen.end();
    const int sid = fresh ? new_state(ex, key) : it->second;
    ex.end_node[size_t(sid)] = nd;
    const uint32_t fid = pool_flags_.intern(flags);
    if (kind == kEnded && ex.first_title) ex.ended_flags[sid] = fid;
    ex.succ.push_back({r.prev_state, sid, r.pending_answer});
    if (!fresh) return;
    if (kind == kFailed && report) local_problem(ex, ProblemKind::Failure, st, pos, pos, message, nd, route_here(r));
    Outcome o{uint8_t(kind), nd, route_here(r, kind == kQuit), fid, sym, cd, pd};
    o.answers.shrink_to_fit();
    ex.outcomes.push_back(std::move(o));
}

// Answer sequences from the start to each end (loops counted once round).
void Explorer::count_routes(Exploration& ex) {
    const size_t n = ex.end_node.size();
    std::vector<std::vector<std::pair<int, int>>> succ(n);
    for (const auto& [from, to, a] : ex.succ) succ[size_t(from)].push_back({to, a});
    ex.succ = {};
    std::vector<int> mark(n, 0);  // 0 new, 1 on the way, 2 done
    std::vector<std::map<int, uint64_t>> memo(n);
    std::function<const std::map<int, uint64_t>&(int)> walk = [&](int s) -> const std::map<int, uint64_t>& {
        if (mark[size_t(s)] == 2) return memo[size_t(s)];
        mark[size_t(s)] = 1;
        std::map<int, uint64_t> r;
        if (ex.end_node[size_t(s)] >= 0) r[ex.end_node[size_t(s)]] = 1;
        std::set<std::pair<int, int>> once(succ[size_t(s)].begin(), succ[size_t(s)].end());
        for (auto [t, a] : once) {
            if (mark[size_t(t)] == 1) continue;
            for (auto [nd, c] : walk(t)) r[nd] += c;
        }
        mark[size_t(s)] = 2;
        memo[size_t(s)] = std::move(r);
        return memo[size_t(s)];
    };
    ex.routes_to = walk(0);
    if (ex.first_title) {
        // The walk of every route needs the graph once more.
        ex.succ.clear();
        for (size_t s = 0; s < n; ++s)
            for (auto [t, a] : succ[s]) ex.succ.push_back({int32_t(s), t, a});
    }
}

// Every answer sequence to an ending (each loop taken once round), up to a bound.
void Explorer::list_first_routes(Exploration& ex) {
    const size_t n = ex.end_node.size();
    std::vector<std::vector<std::pair<int, int>>> succ(n);
    for (const auto& [from, to, a] : ex.succ) succ[size_t(from)].push_back({to, a});
    ex.succ = {};
    std::vector<bool> on_path(n, false);
    CRoute answers;
    size_t listed = 0;
    std::function<void(int)> walk = [&](int s) {
        if (listed >= 100000) return;
        if (auto it = ex.ended_flags.find(s); it != ex.ended_flags.end()) {
            ex.first_routes.push_back(FirstRouteLocal{answers, ex.end_node[size_t(s)], it->second});
            ++listed;
        }
        on_path[size_t(s)] = true;
        std::set<std::pair<int, int>> once(succ[size_t(s)].begin(), succ[size_t(s)].end());
        for (auto [t, a] : once) {
            if (on_path[size_t(t)]) continue;
            if (a >= 0) answers.push_back(uint8_t(a));
            walk(t);
            if (a >= 0) answers.pop_back();
        }
        on_path[size_t(s)] = false;
    };
    walk(0);
    ex.ended_flags = {};
}

// ---- Into the report ---------------------------------------------------------------------------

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

void Explorer::problem(ProblemKind k, int st, uint32_t pos, const std::string& what, int nd, const Route& route) {
    Problem p{k, st, pos, 0, what, route, nd};
    if (const StoryFile* sf = story(st)) p.line = sf->line_of(pos);
    if (nd >= 0) rep_.nodes[size_t(nd)].problem = true;
    (is_warning(k) ? rep_.warnings : rep_.problems).push_back(std::move(p));
}

// An exploration's part of the report, in the order a single player finds it.
void Explorer::apply(Exploration& ex, const TitleState& t) {
    ex.applied = true;
    ex.route_len = t.route.size();
    CRoute prefix = t.route;
    prefix.push_back(uint8_t(kEntryBase + ex.entry));
    auto full = [&](const CRoute& c) {
        CRoute r = prefix;
        r.insert(r.end(), c.begin(), c.end());
        return expand(r);
    };
    rep_.runs += ex.runs;
    rep_.states += ex.states;
    ++rep_.explorations;
    if (ex.bounded) run_bound_ = run_bound_ || !mem_bound_;
    ex.global.resize(ex.nodes.size());
    for (size_t i = 0; i < ex.nodes.size(); ++i) {
        LocalNode& ln = ex.nodes[i];
        const auto& [st, kind, pos, extra] = ln.key;
        const int gid = node(st, NodeKind(kind), pos, extra);
        ex.global[i] = gid;
        Node& n = rep_.nodes[size_t(gid)];
        FlagSet& gf = node_flags_[gid];
        if (ln.visited && gf.empty()) {
            n.text = sjis_to_utf8(ln.text);
            n.answers.clear();
            if (NodeKind(kind) == NodeKind::Choice)
                if (const StoryFile* sf = story(st))
                    if (auto c = read_choice(sf->adv, pos))
                        for (const auto& a : c->texts) n.answers.push_back(sjis_to_utf8(a));
            n.thumb = std::move(ln.thumb);
        }
        if (!ln.taken_text.empty() && n.text.empty()) n.text = ln.taken_text;
        gf.merge(ln.flags);
        if (gf.empty()) node_flags_.erase(gid);
        if (ln.has_shortest) {
            Route r = full(ln.shortest);
            if (n.shortest.empty() || r.size() < n.shortest.size()) n.shortest = std::move(r);
        }
        ln.flags = {};
        ln.thumb = {};
    }
    for (const auto& [from, to, label] : ex.edges) edges_.insert(Edge{ex.global[size_t(from)], ex.global[size_t(to)], label});
    ex.edges = {};
    for (const LocalProblem& p : ex.problems) {
        if (!problems_seen_.insert({int(p.kind), p.story, p.key, p.kind == ProblemKind::Failure ? p.what : ""}).second)
            continue;
        problem(p.kind, p.story, p.pos, p.what, p.node >= 0 ? ex.global[size_t(p.node)] : -1, full(p.route));
    }
    ex.problems = {};
    for (auto& [st, v] : ex.reached) {
        std::vector<bool>& g = reached_[st];
        if (g.size() < v.size()) g.resize(v.size());
        for (size_t i = 0; i < v.size(); ++i)
            if (v[i]) g[i] = true;
    }
    ex.reached = {};
    written_ |= ex.written;
    read_ |= ex.read;
    for (const auto& [st, pic] : ex.pictures_order) {
        std::vector<int>& v = pictures_[st];
        if (std::find(v.begin(), v.end(), pic) == v.end()) v.push_back(pic);
    }
    for (const FirstRouteLocal& fr : ex.first_routes) {
        std::vector<int> answers(fr.answers.begin(), fr.answers.end());
        rep_.first_routes.push_back(FirstRoute{ex.entry, answers, ex.global[size_t(fr.node)], pool_flags_[fr.flags]});
    }
    ex.first_routes = {};
    std::map<int, uint64_t> routes;
    for (const auto& [nd, c] : ex.routes_to) routes[ex.global[size_t(nd)]] = c;
    ex.routes_to = std::move(routes);
    for (Outcome& o : ex.outcomes) o.node = ex.global[size_t(o.node)];
    std::map<int, CRoute> mins;
    for (auto& [nd, c] : ex.ending_first_min) mins[ex.global[size_t(nd)]] = std::move(c);
    ex.ending_first_min = std::move(mins);
    ex.nodes = {};
    ex.node_index = {};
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
    t.route.shrink_to_fit();
    titles_.push_back(std::move(t));
    followed_.push_back(false);
    const size_t i = titles_.size() - 1;
    const std::vector<uint8_t> proj = projection(pool_flags_[titles_[i].flags]);
    if (followed_proj_.insert(proj).second) {
        if (followed_count_ >= opt_.max_flag_states) {
            flag_bound_ = true;
            followed_proj_.erase(proj);
            return;
        }
        followed_[i] = true;
        ++followed_count_;
        title_order_.push_back(i);
    }
}

// The flags some story observes, and what their values are computed from, decide which FLAG.DAT
// states are alike. When that set grows, states met before may no longer be alike.
void Explorer::widen_observed(const Exploration& ex) {
    std::bitset<256> g = global_observed_ | ex.observed;
    for (bool grew = true; grew;) {
        grew = false;
        for (const Exploration* e : explorations_)
            for (const Outcome& o : e->outcomes)
                o.sym.for_each_changed([&](int f, const Sym& s) {
                    if (!g.test(size_t(f))) return;
                    std::bitset<256> d = g;
                    if (s.masked) {
                        if (s.keep) d.set(s.src);
                    } else {
                        d |= s.deps;
                    }
                    if (d != g) g = d, grew = true;
                });
    }
    if (g == global_observed_) return;
    global_observed_ = g;
    followed_proj_.clear();
    for (size_t i = 0; i < titles_.size(); ++i)
        if (followed_[i]) followed_proj_.insert(projection(pool_flags_[titles_[i].flags]));
    for (size_t i = 0; i < titles_.size(); ++i) {
        if (followed_[i] || !followed_proj_.insert(projection(pool_flags_[titles_[i].flags])).second) continue;
        if (followed_count_ >= opt_.max_flag_states) {
            flag_bound_ = true;
            continue;
        }
        followed_[i] = true;
        ++followed_count_;
        title_order_.push_back(i);
    }
}

// The outcomes of an exploration as new FLAG.DAT states and ending records. computed: the start
// state is another one that agrees on every flag the story observes.
void Explorer::take_outcomes(const Exploration& ex, const TitleState& t, bool computed) {
    const Flags& start = pool_flags_[t.flags];
    CRoute prefix = t.route;
    prefix.push_back(uint8_t(kEntryBase + ex.entry));
    if (computed) {
        // Every flag the outcomes keep from the start state is the same in this one, and the way
        // here is no shorter than to the state they were played from: they leave the very states
        // they left there, and only the start states and shortest routes of the endings change.
        const Flags& from = pool_flags_[ex.start];
        bool same = t.route.size() >= ex.route_len;
        for (size_t i = 0; i < 256 && same; ++i)
            if ((start[i] ^ from[i]) & ex.kept[i]) same = false;
        if (same) {
            for (const auto& [nd, answers] : ex.ending_first_min) {
                ending_starts_[nd].insert(start);
                CRoute c = prefix;
                c.insert(c.end(), answers.begin(), answers.end());
                auto sh = ending_shortest_.find(nd);
                if (sh == ending_shortest_.end() || c.size() < sh->second.size()) ending_shortest_[nd] = expand(c);
            }
            return;
        }
    }
    for (const Outcome& o : ex.outcomes) {
        if (o.kind == kFailed) continue;
        const Flags& left = pool_flags_[o.flags];
        Flags f = left;
        if (computed) {
            // Flags the story leaves as they were come from this start state; the others are the
            // outcome's (constants, or computed only from flags both states agree on).
            f = start;
            o.sym.for_each_changed([&](int i, const Sym& s) {
                f[size_t(i)] = s.masked ? uint8_t((start[s.src] & s.keep) | s.bits) : left[size_t(i)];
            });
        }
        CRoute r = prefix;
        r.insert(r.end(), o.answers.begin(), o.answers.end());
        if (o.kind == kEnded) {
            ending_leaves_[o.node].keep = 8;
            ending_leaves_[o.node].insert(f);
            ending_starts_[o.node].insert(start);
            auto rt = ex.routes_to.find(o.node);
            if (rt != ex.routes_to.end()) ending_routes_[o.node] = std::max(ending_routes_[o.node], rt->second);
            auto sh = ending_shortest_.find(o.node);
            if (sh == ending_shortest_.end() || r.size() < sh->second.size()) ending_shortest_[o.node] = expand(r);
        }
        if (ex.entry == 4) continue;  // the notices' flags are never saved
        add_title_state(TitleState{pool_flags_.intern(f), o.char_delay, o.punctuation_delay, std::move(r)});
    }
}

bool Explorer::reuse(const TitleState& t, int entry) {
    const Flags& flags = pool_flags_[t.flags];
    for (const Exploration* ex : explorations_) {
        if (ex->entry != entry || !ex->transferable) continue;
        const Flags& s = pool_flags_[ex->start];
        bool same = true;
        for (size_t i = 0; i < 256 && same; ++i)
            if (ex->observed.test(i) && s[i] != flags[i]) same = false;
        if (!same) continue;
        take_outcomes(*ex, t, true);
        rep_.entry_pictures.push_back({entry, flags, {ex->pictures.begin(), ex->pictures.end()}});
        ++rep_.reused;
        return true;
    }
    return false;
}

void Explorer::follow_flags() {
    add_title_state(TitleState{pool_flags_.intern(Flags{}), 0, 12, {}});
    for (cursor_ = 0; cursor_ < title_order_.size(); ++cursor_) {
        const size_t ti = title_order_[cursor_];
        const TitleState t = titles_[ti];
        for (int entry = 1; entry <= 5; ++entry) {
            cursor_entry_ = entry;
            if (reuse(t, entry)) {
                if (auto it = by_title_.find({ti, entry}); it != by_title_.end()) cancel(*it->second);
                continue;
            }
            if (run_bound_ || mem_bound_) break;
            Exploration& ex = obtain(ti, entry);
            apply(ex, t);
            rep_.entry_pictures.push_back({entry, pool_flags_[t.flags], {ex.pictures.begin(), ex.pictures.end()}});
            explorations_.push_back(&ex);
            widen_observed(ex);
            take_outcomes(ex, t, false);
        }
        if (mem_bound_) break;
    }
    // What was played ahead and not needed goes.
    for (Exploration& ex : all_)
        if (!ex.applied && !ex.done()) cancel(ex);
    rep_.flag_states = followed_count_;
}

// ---- What was never reached, and the report ----------------------------------------------------

// Records: flags that keep what a player earned (endings seen, pictures unlocked), which loading
// a saved state must never take away. A flag looks like one when every story only ever ORs bits
// into it, or only ever adds to it.
std::array<Explorer::Record, 256> Explorer::record_flags() const {
    std::array<Record, 256> kind{};
    std::bitset<256> written, other, added;
    for (const auto& [n, sf] : game_.stories) {
        if (n == 4) continue;  // the notices' flags are never kept
        for (const StoryFile::FlagWrite& w : sf.flag_writes) {
            written.set(w.flag);
            if (w.op == 7 && w.operand > 0) added.set(w.flag);
            else if (w.op != 3 && w.op != 4) other.set(w.flag);
        }
    }
    for (size_t f = 0; f < 256; ++f)
        if (written.test(f) && !other.test(f)) kind[f] = added.test(f) ? Record::max : Record::bits;
    // What the game declares wins: it is the game's word for the flag.
    if (info_)
        for (const gameinfo::Record& r : info_->records)
            for (int f = r.first; f <= r.last; ++f) kind[size_t(f)] = Record::declared;
    return kind;
}

void Explorer::records_notes(const std::array<Record, 256>& kind) {
    // Declared records that a story lowers: the merge after a load puts back what the story took.
    if (info_)
        for (const gameinfo::Record& r : info_->records)
            for (int f = r.first; f <= r.last; ++f) {
                const bool bits = r.kind == gameinfo::Record::Kind::bits;
                for (const auto& [n, sf] : game_.stories) {
                    if (n == 4) continue;
                    auto w = std::find_if(sf.flag_writes.begin(), sf.flag_writes.end(), [&](const StoryFile::FlagWrite& x) {
                        return x.flag == f && x.op != 3 && x.op != 4 && (bits || !(x.op == 7 && x.operand > 0));
                    });
                    if (w == sf.flag_writes.end()) continue;
                    problem(ProblemKind::RecordLowered, n, w->at,
                            "flag " + std::to_string(f) + " is a record (" + (bits ? "bits" : "max") +
                                " in GAME.INF), but this may " + (bits ? "clear its bits" : "lower it") +
                                ": after a saved state is loaded, FLAG.DAT keeps what the record held, whatever the "
                                "story does; make it no record, or leave it alone here",
                            -1, {});
                    break;
                }
            }
    // Flags that look like records and are not declared, in runs of the same kind.
    std::vector<std::string> groups, lines;
    for (int f = 0; f < 256;) {
        if (kind[size_t(f)] != Record::bits && kind[size_t(f)] != Record::max) {
            ++f;
            continue;
        }
        int last = f;
        while (last + 1 < 256 && kind[size_t(last + 1)] == kind[size_t(f)]) ++last;
        const std::string r = f == last ? std::to_string(f) : std::to_string(f) + "-" + std::to_string(last);
        groups.push_back(r);
        lines.push_back("record " + r + (kind[size_t(f)] == Record::bits ? " bits" : " max"));
        f = last + 1;
    }
    if (groups.empty()) return;
    auto join = [](const std::vector<std::string>& v, const char* last_sep) {
        std::string s;
        for (size_t i = 0; i < v.size(); ++i) s += (i == 0 ? "" : i + 1 == v.size() ? last_sep : ", ") + v[i];
        return s;
    };
    const bool one = groups.size() == 1 && groups[0].find('-') == std::string::npos;
    rep_.notes.push_back(Note{std::string(one ? "flag " : "flags ") + join(groups, " and ") +
                              (one ? " is" : " are") + " only ever OR-ed or added to, as records of what a player " +
                              "earned are: if " + (one ? "it is one" : "they are") +
                              ", declare " + (one ? "it" : "them") + " in game.quen (" + join(lines, "; ") +
                              ") so that loading a saved state never takes " + (one ? "it" : "them") + " away"});
}

void Explorer::static_problems() {
    // Past a bound, what was not reached may only not have been played yet: nothing is said of it.
    const bool bounded = flag_bound_ || run_bound_ || mem_bound_;
    for (auto& [n, sf] : game_.stories) {
        if (bounded) break;
        const std::vector<bool>& reached = reached_[n];
        auto at = [&](uint32_t p) { return p < reached.size() && reached[p]; };
        const bool played = std::find(reached.begin(), reached.end(), true) != reached.end();
        if (!played) {
            problem(ProblemKind::LabelUnreached, n, 0, "story " + std::to_string(n) + " is never played", -1, {});
            continue;
        }
        for (const auto& [pos, name] : sf.labels)
            if (pos < sf.adv.size() + 2 && !at(pos)) {
                problem(ProblemKind::LabelUnreached, n, pos,
                        "label " + (name.empty() ? "at offset " + std::to_string(pos) : name) + " is never reached",
                        -1, {});
                if (auto l = sf.label_lines.find(pos); l != sf.label_lines.end()) rep_.problems.back().line = l->second;
            }
        for (uint32_t pos : sf.pages)
            if (!at(pos)) problem(ProblemKind::PageUnreached, n, pos, "page break never reached", -1, {});
        for (const auto& [pos, c] : sf.choices)
            if (!at(pos))
                problem(ProblemKind::ChoiceUnreached, n, pos,
                        "choice never reached: its " + std::to_string(c.answers) + " answers are never offered", -1,
                        {});
    }
    const std::array<Record, 256> records = record_flags();
    for (size_t f = 0; f < 256; ++f) {
        if (read_.test(f) && !written_.test(f))
            problem(ProblemKind::FlagReadNeverWritten, 0, uint32_t(f),
                    "flag " + std::to_string(f) + " is read but no story writes it: it is always 0", -1, {});
        if (written_.test(f)) rep_.flags_written.push_back(int(f));
        if (read_.test(f)) rep_.flags_read.push_back(int(f));
        if (written_.test(f) && !read_.test(f) && records[f] == Record::none)
            rep_.notes.push_back(Note{"flag " + std::to_string(f) +
                                      " is written but no story reads it (fine if it is kept for the record)"});
    }
    records_notes(records);
    if (!info_ && !info_why_.empty()) rep_.notes.push_back(Note{"GAME.INF cannot be used: " + info_why_});
    if (flag_bound_)
        problem(ProblemKind::Bound, 0, 0,
                "stopped after " + std::to_string(opt_.max_flag_states) +
                    " FLAG.DAT states (--max-flag-states): some routes were not played",
                -1, {});
    if (run_bound_)
        problem(ProblemKind::Bound, 0, 1,
                "stopped after " + std::to_string(opt_.max_runs) + " plays (--max-runs): some routes were not played",
                -1, {});
    if (mem_bound_)
        problem(ProblemKind::Bound, 0, 2,
                "stopped when its memory reached --max-memory (" + files::with_commas(max_memory_ >> 20) +
                    " MiB): some routes were not played; raise --max-memory, or look for flags that make every "
                    "route a situation of its own",
                -1, {});
}

void Explorer::finish_report() {
    for (auto& [nd, fl] : node_flags_) {
        Node& n = rep_.nodes[size_t(nd)];
        n.flag_states = fl.size();
        n.flags = *fl.first.begin();
    }
    for (auto& [nd, leaves] : ending_leaves_) {
        Ending e;
        e.node = nd;
        e.flag_states = leaves.size();
        e.leaves.assign(leaves.first.begin(), leaves.first.end());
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
    for (auto& [n, pics] : pictures_)
        if (!pics.empty()) rep_.pictures[n] = pics;
    for (auto* v : {&rep_.problems, &rep_.warnings})
        std::stable_sort(v->begin(), v->end(), [](const Problem& a, const Problem& b) {
            return std::tie(a.kind, a.story, a.pos) < std::tie(b.kind, b.story, b.pos);
        });
}

Report Explorer::run() {
    load_game();
    load_sources();
    game_.game_dir = opt_.game_dir;
    game_.ignore_dead_flags = opt_.ignore_dead_flags;
    game_.replay_routes = opt_.replay_routes;
    game_.max_items_without_wait = opt_.max_items_without_wait;
    game_.max_stories_without_wait = opt_.max_stories_without_wait;
    max_memory_ = opt_.max_memory ? opt_.max_memory : default_max_memory();
    const size_t players = std::max(1u, opt_.jobs);
    make_work_dirs(players);
    workers_.resize(players);
    pool_ = std::make_unique<Pool>(game_, work_dirs_, *this);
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
