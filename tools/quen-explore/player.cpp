// The player of the explorer's runs.
//
// A run is played from the program's start (the title menu, the entry, then the run's answers) or
// from the state taken at one of its choices, with the player's record of the run as it stood
// there. The player tells the explorer of every wait and asks whether to go on; it stops where the
// explorer says the situation was played before, where the run meets a situation it met itself
// (the explorer will find the same once it has seen the run's earlier waits), and at the run's
// end. At each new choice it takes the machine's state, packed against a reference state of the
// game, for the runs of the choice's other answers.
//
// Between runs the machine stays when the next run starts from a state: putting the state back
// carries the program there at once. A run from the program's start gets a fresh machine.
#include "player.h"

#include <algorithm>
#include <bitset>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "explorer.h"
#include "host/headless_host.h"
#include "host/packed_state.h"
#include "hw.h"
#include "graphics/picture.h"
#include "pc98/machine.h"
#include "pc98/story_tap.h"
#include "script/interpreter.h"
#include "script/story.h"
#include "shell/entry.h"
#include "shell/fatal.h"
#include "text/message_window.h"

namespace explore {

bool RefCache::touch(uint64_t id, uint64_t& dropped) {
    dropped = 0;
    auto it = std::find(ids_.begin(), ids_.end(), id);
    const bool had = it != ids_.end();
    if (had) ids_.erase(it);
    ids_.push_front(id);
    if (ids_.size() > kKeep) {
        dropped = ids_.back();
        ids_.pop_back();
    }
    return had;
}

bool RefCache::has(uint64_t id) const { return std::find(ids_.begin(), ids_.end(), id) != ids_.end(); }

namespace {

namespace fs = std::filesystem;

struct StopRun {};

wire::Event plain_event(wire::EventKind k) {
    wire::Event e;
    e.kind = k;
    return e;
}

// The machine's message window and the text area inside it (plane bytes of page 1).
constexpr int kWindowFirstByte = 24969, kWindowWords = 31, kWindowRows = 80;

class Player;

// The host and the watcher of one machine: drives the menus with keys and tells the player of
// every item, every wait and every idle point.
class Runner : public host::HeadlessHost, public pc98::StoryTap {
public:
    explicit Runner(Player& p) : HeadlessHost(nullptr, ""), p_(p) {}
    void idle(pc98::Machine& m) override;
    pc98::StoryTap* story_tap() override { return watching ? this : nullptr; }
    void item() override;
    void waiting(Wait w) override;
    void press(uint8_t code, int times = 1) {
        for (int i = 0; i < times; ++i) {
            keys.push_back(code);
            keys.push_back(uint8_t(code | 0x80));
        }
    }
    pc98::Machine* machine = nullptr;
    bool watching = false;  // while the player runs for the explorer
    bool take_state = false;  // at the next idle point, before any input
    std::deque<uint8_t> keys;
    int quiet_idles = 0;

private:
    Player& p_;
};

class Player {
public:
    Player(const Game& g, std::string work_dir, Link& link, uint16_t id)
        : g_(g), work_dir_(std::move(work_dir)), link_(link), id_(id) {}

    void serve() {
        std::optional<wire::Job> job = take_job(link_.ask(wire::encode_plain(wire::Type::ready)));
        while (job) job = play_from_title(std::move(*job));
    }

    void on_item();
    void on_wait(pc98::StoryTap::Wait w);
    void on_idle(pc98::Machine& m);

private:
    // ---- Runs ----
    std::optional<wire::Job> take_job(const std::vector<uint8_t>& m);
    std::optional<wire::Job> play_from_title(wire::Job job);
    void begin(const wire::Job& j, bool at_state);
    bool restore_state();
    [[noreturn]] void end_run(wire::Event e);
    [[noreturn]] void end_run(uint8_t outcome, NodeKind nk, const std::string& message, bool report = true);
    wire::RunRecord record() const;
    std::string state_key(int kind, bool live) const;
    static constexpr uint32_t kAtPos = UINT32_MAX;
    // A problem or warning at pos, reported once for each key (kAtPos: pos itself), on the node of
    // kind node at pos (Start: on none).
    void found(ProblemKind k, uint32_t pos, const std::string& what, NodeKind node = NodeKind::Start,
               const std::string& node_text = "", uint32_t key = kAtPos);
    void flag_item(const std::vector<uint8_t>& s, uint32_t at);
    void window_opens(uint32_t at);
    std::vector<uint8_t> thumbnail();
    const std::vector<uint8_t>* reference(uint64_t id);
    void keep_reference(uint64_t id, std::vector<uint8_t> raw);

    const Game& g_;
    std::string work_dir_;
    Link& link_;
    uint16_t id_;
    Runner* runner_ = nullptr;
    std::optional<wire::Job> next_;  // the run that made the player leave the program

    // The run being played.
    wire::Job job_;
    bool resume_at_title_ = false;
    std::vector<uint8_t> answers_;
    size_t answered_ = 0;
    bool title_seen_ = false;
    SymState sym_;
    int normalize_ = -1;
    uint8_t music_ = 0;
    uint32_t last_pos_ = 0;
    std::vector<uint8_t> page_text_;
    int text_since_wait_ = 0;
    std::unordered_set<Fp, FpHash> loop_guard_;  // jumps and story changes since the last choice
    std::unordered_set<Fp, FpHash> run_keys_;    // waits since the last choice
    std::unordered_set<Fp, FpHash> all_keys_;    // waits of this run
    uint32_t items_since_wait_ = 0, stories_since_wait_ = 0;
    int picture_ = 0;
    int clear_story_ = -1;
    uint32_t clear_pos_ = 0;
    uint8_t clear_mode_ = 0;
    bool full_before_ = false;
    std::optional<wire::RunRecord> at_choice_;
    // What the run has told already, so that each thing is told once.
    wire::Acc acc_;
    std::unordered_set<uint32_t> reached_;
    std::bitset<256> written_, read_, observed_;
    std::set<std::pair<int, int>> pictures_;

    // Reference states, by id: the ones this player made or was given, the last few used.
    RefCache refs_;
    std::unordered_map<uint64_t, std::vector<uint8_t>> ref_bytes_;
    // The states of choices it took or played from last, whole, for the next runs from them.
    static constexpr size_t kKeepStates = 4;
    std::deque<std::pair<uint64_t, std::vector<uint8_t>>> states_;
    void keep_state(uint64_t id, std::vector<uint8_t> raw) {
        std::erase_if(states_, [&](const auto& s) { return s.first == id; });
        states_.emplace_front(id, std::move(raw));
        if (states_.size() > kKeepStates) states_.pop_back();
    }
    uint64_t run_ref_ = 0;                   // the reference of this run's states (0: none yet)
    uint64_t refs_made_ = 0;
};

void Runner::idle(pc98::Machine& m) { p_.on_idle(m); }
void Runner::item() { p_.on_item(); }
void Runner::waiting(Wait w) { p_.on_wait(w); }

// ---- Runs --------------------------------------------------------------------------------------

std::optional<wire::Job> Player::take_job(const std::vector<uint8_t>& m) {
    if (wire::type_of(m) == wire::Type::leave) return std::nullopt;
    return wire::decode_job(m);
}

void Player::begin(const wire::Job& j, bool at_state) {
    job_ = j;
    answers_ = j.answers;
    answered_ = 0;
    title_seen_ = false;
    sym_.reset();
    normalize_ = -1;
    music_ = 0;
    last_pos_ = 0;
    page_text_.clear();
    text_since_wait_ = 0;
    picture_ = 0;
    clear_story_ = -1;
    clear_pos_ = 0;
    clear_mode_ = 0;
    full_before_ = false;
    if (at_state) {
        const wire::RunRecord& r = j.record;
        answered_ = r.answered;
        title_seen_ = r.title_seen;
        sym_ = r.sym.unpack();
        normalize_ = r.normalize;
        music_ = r.music;
        last_pos_ = r.last_pos;
        page_text_ = r.page_text;
        text_since_wait_ = r.text_since_wait;
        picture_ = r.picture;
        clear_story_ = r.clear_story;
        clear_pos_ = r.clear_pos;
        clear_mode_ = r.clear_mode;
        full_before_ = r.full_before;
    }
    loop_guard_.clear();
    run_keys_.clear();
    all_keys_.clear();
    items_since_wait_ = stories_since_wait_ = 0;
    at_choice_.reset();
    acc_ = {};
    reached_.clear();
    written_.reset(), read_.reset(), observed_.reset();
    pictures_.clear();
    run_ref_ = at_state ? j.ref_id : 0;
    if (runner_) {
        runner_->take_state = false;
        runner_->keys.assign(at_state ? j.record.keys.begin() : j.record.keys.end(), j.record.keys.end());
        runner_->quiet_idles = at_state ? j.record.quiet_idles : 0;
    }
}

const std::vector<uint8_t>* Player::reference(uint64_t id) {
    auto it = ref_bytes_.find(id);
    return it == ref_bytes_.end() || it->second.empty() ? nullptr : &it->second;
}

void Player::keep_reference(uint64_t id, std::vector<uint8_t> raw) {
    uint64_t dropped = 0;
    refs_.touch(id, dropped);
    if (dropped && dropped != id) ref_bytes_.erase(dropped);
    ref_bytes_[id] = std::move(raw);
}

// Puts back the job's state; returns only when it is refused.
bool Player::restore_state() {
    if (!job_.from_state) return false;
    // The list of references changes as the explorer's copy of it does, whatever comes of it.
    if (!job_.reference.empty()) keep_reference(job_.ref_id, host::unpack_state(job_.reference, {}));
    else keep_reference(job_.ref_id, reference(job_.ref_id) ? std::move(ref_bytes_[job_.ref_id]) : std::vector<uint8_t>{});
    auto kept = std::find_if(states_.begin(), states_.end(), [&](const auto& s) { return s.first == job_.state_id; });
    if (kept == states_.end()) {
        const std::vector<uint8_t>* ref = reference(job_.ref_id);
        if (!ref) return false;
        std::vector<uint8_t> raw = host::unpack_state(job_.state, *ref);
        if (raw.empty()) return false;
        keep_state(job_.state_id, std::move(raw));
    } else if (kept != states_.begin()) {
        std::rotate(states_.begin(), kept, kept + 1);
    }
    try {
        runner_->machine->restore(states_.front().second);
    } catch (const pc98::StateError&) {
    }
    return false;
}

std::optional<wire::Job> Player::play_from_title(wire::Job job) {
    Runner runner(*this);
    runner_ = &runner;
    begin(job, false);
    resume_at_title_ = job.from_state;
    next_.reset();
    {
        // The player reads the flags of the scenarios and the gallery from FLAG.DAT.
        std::ofstream f(fs::path(work_dir_) / "FLAG.DAT", std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(job.title.data()), 256);
    }
    pc98::MachineConfig cfg;
    cfg.music = false;
    cfg.game_dir = work_dir_;
    pc98::Machine m(runner, cfg);
    runner.machine = &m;
    attach_machine(&m);
    reset_player_state();
    std::memcpy(FlagBank, job.title.data(), 256);  // the flags in memory (the notices use them)
    CharDelay = job.char_delay;
    PunctuationDelay = job.punctuation_delay;
    runner.watching = true;
    bool stopped = false;
    try {
        char name[] = "quen";
        char* argv[] = {name, nullptr};
        player_main(1, argv);
        // The program ended by itself (it never does: the explorer never quits at the title).
        runner.watching = false;
        try {
            end_run(uint8_t(0), NodeKind::End, "");
        } catch (const StopRun&) {
        }
    } catch (const StopRun&) {
        stopped = true;
    } catch (const FatalExit& e) {
        runner.watching = false;
        try {
            end_run(2, NodeKind::Failure, e.message + "(" + std::to_string(e.code) + ")");
        } catch (const StopRun&) {
        }
    } catch (const pc98::HostAbort& e) {
        runner.watching = false;
        try {
            end_run(2, NodeKind::Failure, "the player stopped: " + e.message);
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
    runner_ = nullptr;
    return std::move(next_);
}

void Player::end_run(wire::Event e) {
    e.acc = std::move(acc_);
    acc_ = {};
    std::optional<wire::Job> next = take_job(link_.ask(wire::encode(e)));
    if (next && next->from_state && runner_ && runner_->watching) {
        begin(*next, true);
        restore_state();
        // Refused: the run plays from the program's start.
        link_.tell(wire::encode(plain_event(wire::EventKind::restarted)));
        next->from_state = false;
    }
    next_ = std::move(next);
    throw StopRun{};
}

void Player::end_run(uint8_t outcome, NodeKind nk, const std::string& message, bool report) {
    wire::Event e;
    e.kind = wire::EventKind::end;
    e.story = uint8_t(LoadedStory);
    e.pos = last_pos_;
    e.outcome = outcome;
    e.node_kind = uint8_t(nk);
    e.message = message;
    e.report = report;
    e.key = fingerprint(state_key(100 + outcome, false) + message);
    std::memcpy(e.flags.data(), FlagBank, 256);
    e.sym = PackedSym(sym_);
    e.char_delay = CharDelay;
    e.punctuation_delay = PunctuationDelay;
    end_run(std::move(e));
}

wire::RunRecord Player::record() const {
    wire::RunRecord r;
    r.answered = uint32_t(answered_);
    r.title_seen = title_seen_;
    r.sym = PackedSym(sym_);
    r.normalize = int16_t(normalize_);
    r.music = music_;
    r.last_pos = last_pos_;
    r.page_text = page_text_;
    r.text_since_wait = text_since_wait_;
    r.keys.assign(runner_->keys.begin(), runner_->keys.end());
    r.quiet_idles = runner_->quiet_idles;
    r.picture = int16_t(picture_);
    r.clear_story = int16_t(clear_story_);
    r.clear_pos = clear_pos_;
    r.clear_mode = clear_mode_;
    r.full_before = full_before_;
    return r;
}

// ---- What the run does -------------------------------------------------------------------------

std::string Player::state_key(int kind, bool live) const {
    std::bitset<256> which;
    which.set();
    if (live && g_.ignore_dead_flags)
        if (const StoryFile* sf = g_.story(LoadedStory)) which = sf->live_after(last_pos_);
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

void Player::found(ProblemKind k, uint32_t pos, const std::string& what, NodeKind node, const std::string& node_text,
                   uint32_t key) {
    wire::Found f;
    f.kind = uint8_t(k);
    f.story = uint8_t(LoadedStory);
    f.pos = pos;
    f.key = key == kAtPos ? pos : key;
    f.what = what;
    f.node = node == NodeKind::Start ? 0 : uint8_t(int(node) + 1);
    f.node_text = node_text;
    f.answered = uint32_t(answered_);
    acc_.found.push_back(std::move(f));
}

// The flag command: what it reads and writes, and how the flag follows from the start flags.
void Player::flag_item(const std::vector<uint8_t>& s, uint32_t at) {
    if (at + 4 >= s.size()) return;
    const int a = s[at + 2], op = s[at + 3], b = s[at + 4];
    if (op < 1 || op > 10) return;  // changes nothing
    if (!written_.test(size_t(a))) written_.set(size_t(a)), acc_.written.push_back(uint8_t(a));
    Sym& f = sym_.f[size_t(a)];
    const bool flag_operand = op % 2 == 0;
    if (flag_operand && !read_.test(size_t(b))) read_.set(size_t(b)), acc_.read.push_back(uint8_t(b));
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

std::string rgb_of(const uint8_t* c) {
    char b[8];
    std::snprintf(b, sizeof b, "#%X%X%X", unsigned(c[0] & 15), unsigned(c[1] & 15), unsigned(c[2] & 15));
    return b;
}

// The window is about to be drawn for text at `at`: over a picture whose colours 0 and 15 are
// not black and white it takes those colours, and after a screen clear it shows the last picture.
void Player::window_opens(uint32_t at) {
    const auto line = [&](int story, uint32_t pos) {
        const StoryFile* s = g_.story(story);
        const int l = s ? s->line_of(pos) : 0;
        return l ? "line " + std::to_string(l) : "offset " + std::to_string(pos);
    };
    const uint8_t* c0 = PaletteCopy;
    const uint8_t* c15 = PaletteCopy + 45;
    const bool black = !c0[0] && !c0[1] && !c0[2];
    const bool white = (c15[0] & 15) == 15 && (c15[1] & 15) == 15 && (c15[2] & 15) == 15;
    if (!black || !white) {
        std::string what = "text over picture " + std::to_string(picture_) + ", whose colour 0 is " + rgb_of(c0) +
                           " and colour 15 " + rgb_of(c15) +
                           ": the window and its text take these colours, not black and white; give the picture a "
                           "black colour 0 and a white colour 15";
        found(ProblemKind::Colours, at, what, NodeKind::Start, "", uint32_t(picture_));
    }
    if (clear_story_ >= 0) {
        // The window is made from page 1, which the clear left as it was: a picture there shows.
        bool blank = true;
        for (int plane = 0; plane < 4 && blank; ++plane) {
            const uint8_t* p = machine().plane(1, plane);
            for (int row = 0; row < kWindowRows && blank; ++row)
                for (int b = 0; b < 2 * kWindowWords; ++b)
                    if (p[kWindowFirstByte + 80 * row + b]) {
                        blank = false;
                        break;
                    }
        }
        if (!blank)
            found(ProblemKind::ClearedScreen, at,
                  "text after @clear " + std::to_string(clear_mode_) + " (" + line(clear_story_, clear_pos_) +
                      ") shows picture " + std::to_string(picture_) +
                      " inside its window (the window is made from the last picture, which a clear leaves "
                      "behind); show a picture before the text",
                  NodeKind::Start, "", clear_pos_ | uint32_t(clear_story_) << 16);
        clear_story_ = -1;
    }
}

std::vector<uint8_t> Player::thumbnail() {
    static pc98::RgbFrame frame;
    runner_->machine->render(frame);
    std::vector<uint8_t> t(320 * 200 * 3);
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x)
            for (int c = 0; c < 3; ++c) {
                auto px = [&](int dx, int dy) {
                    return int(frame.px[(size_t(2 * y + dy) * 640 + size_t(2 * x + dx)) * 3 + size_t(c)]);
                };
                t[(size_t(y) * 320 + size_t(x)) * 3 + size_t(c)] =
                    uint8_t((px(0, 0) + px(1, 0) + px(0, 1) + px(1, 1) + 2) / 4);
            }
    return t;
}

void Player::on_item() {
    if (normalize_ >= 0) {
        sym_.make_constant(normalize_, FlagBank[normalize_]);
        normalize_ = -1;
    }
    const StoryFile* sf = g_.story(LoadedStory);
    if (!sf) return;
    const auto& s = sf->adv;
    const uint32_t at = ScriptPos;
    last_pos_ = at;
    if (const uint32_t r = uint32_t(LoadedStory) << 16 | at; reached_.insert(r).second) acc_.reached.push_back(r);
    if (at + 1 >= s.size()) return;
    if (++items_since_wait_ > g_.max_items_without_wait) {
        found(ProblemKind::LoopNoChoice, at,
              "the story runs " + std::to_string(g_.max_items_without_wait) +
                  " items without waiting for the player: it goes round for ever here");
        end_run(2, NodeKind::Failure, "endless loop with no wait", false);
    }
    const bool window_text = WindowShown && text_since_wait_ > 0;
    auto taken_away = [&](const char* by) {
        text_since_wait_ = 0;  // the window is gone, and its text with it
        full_before_ = false;
        if (!window_text) return;
        const std::string text = sjis_to_utf8(page_text_);
        found(ProblemKind::TextTakenAway, at,
              std::string("text taken away by ") + by + " before a page wait: \"" + text + "\"", NodeKind::Page,
              text);
    };
    auto loop_guard = [&] {
        // The same situation at a jump or a story change twice with no choice between: it goes
        // round for ever.
        if (!loop_guard_.insert(fingerprint(state_key(99, true))).second) {
            found(ProblemKind::LoopNoChoice, at, "the story goes round this loop for ever: no choice in it");
            end_run(2, NodeKind::Failure, "endless loop with no choice", false);
        }
    };
    auto observe = [&](int f) {
        if (!read_.test(size_t(f))) read_.set(size_t(f)), acc_.read.push_back(uint8_t(f));
        const std::bitset<256> d = sym_.deps_of(f) & ~observed_;
        for (size_t i = 0; i < 256; ++i)
            if (d.test(i)) acc_.observed.push_back(uint8_t(i));
        observed_ |= d;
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
            observe(a);
            if (op % 2 == 0) observe(b);
            loop_guard();
            break;
        }
        case kJump: loop_guard(); break;
        case kStory:
            if (++stories_since_wait_ > g_.max_stories_without_wait) {
                found(ProblemKind::LoopNoChoice, at,
                      "the story changes stories " + std::to_string(g_.max_stories_without_wait) +
                          " times without waiting for the player: it goes round for ever here");
                end_run(2, NodeKind::Failure, "endless loop with no wait", false);
            }
            loop_guard();
            break;
        case kShowNumber: {
            observe(arg);
            if (!WindowShown) window_opens(at);
            std::string digits = std::to_string(FlagBank[arg]);
            for (char d : digits) page_text_.push_back(0x82), page_text_.push_back(uint8_t(0x4F + (d - '0')));
            text_since_wait_ += int(digits.size());
            break;
        }
        case kPicture:
            taken_away("a picture");
            if (pictures_.insert({LoadedStory, arg}).second) acc_.pictures.emplace_back(uint8_t(LoadedStory), uint8_t(arg));
            picture_ = arg;
            clear_story_ = -1;
            break;
        case kClear:
            if (arg == 1 || arg == 2) {
                taken_away("a screen clear");
                clear_story_ = LoadedStory;
                clear_pos_ = at;
                clear_mode_ = uint8_t(arg);
            }
            break;
        case kWindowStyle: taken_away("a window style change"); break;
        case kMusic: {
            if (arg != 0 && arg != music_) {
                char name[16];
                std::snprintf(name, sizeof name, "BGM%02d.PAI", arg);
                // Without a music driver the player goes on silently; with one it stops here.
                if (!fs::exists(machine().dos_path(name)))
                    end_run(2, NodeKind::Failure, "BGM file can not open.(" + std::to_string(arg) + ")");
            }
            music_ = uint8_t(arg);
            break;
        }
        case kEnd:
            if (text_since_wait_ > 0) {
                const std::string text = sjis_to_utf8(page_text_);
                found(ProblemKind::TextTakenAway, at,
                      "the story ends before its last text can be read: \"" + text + "\"", NodeKind::Page);
            }
            end_run(0, NodeKind::End, "");
        default: break;
        }
    } else if (!(s[at] == 0xFF && s[at + 1] == 0xFF)) {
        if (!WindowShown) {
            page_text_.clear();
            window_opens(at);
        }
        page_text_.push_back(uint8_t(s[at] + 0x80));
        page_text_.push_back(uint8_t(s[at + 1] + 0x20));
        ++text_since_wait_;
    }
}

void Player::on_wait(pc98::StoryTap::Wait w) {
    if (w == pc98::StoryTap::Wait::title_menu) {
        if (resume_at_title_) {
            resume_at_title_ = false;
            const std::deque<uint8_t> keys = runner_->keys;
            const int quiet = runner_->quiet_idles;
            begin(job_, true);
            restore_state();
            // Refused: the run replays its way there.
            link_.tell(wire::encode(plain_event(wire::EventKind::restarted)));
            begin(job_, false);
            runner_->keys = keys;
            runner_->quiet_idles = quiet;
        }
        if (!title_seen_) {
            title_seen_ = true;
            if (!fs::exists(machine().dos_path("BGM01.PAI"))) end_run(2, NodeKind::Failure, "BGM file can not open.(1)");
            runner_->press(pc98::key::kDown, job_.entry - 1);
            runner_->press(pc98::key::kReturn);
            return;
        }
        // Back at the title menu without an end command: the script ran past its last byte.
        end_run(0, NodeKind::End, "");
    }
    const bool choice = w == pc98::StoryTap::Wait::choice;
    const bool replaying = answered_ < answers_.size();
    // The run as it stands at a new choice, for the runs of its other answers.
    if (choice && !replaying) at_choice_ = record();
    const Fp kfp = fingerprint(state_key(int(w), true));
    // The same wait again with no choice between: the story goes round for ever.
    const bool loop = run_keys_.count(kfp) != 0;
    // A page of a few characters that the page before spilled over.
    const StoryFile* sf = g_.story(LoadedStory);
    const bool filled = !choice && sf && last_pos_ + 1 < sf->adv.size() &&
                        !(sf->adv[last_pos_] == 0xFF && sf->adv[last_pos_ + 1] == 0xFF);
    if (full_before_ && !filled && page_text_.size() / 2 <= kOrphanChars) {
        const size_t n = page_text_.size() / 2;
        found(ProblemKind::OrphanPage, last_pos_,
              n == 0 ? std::string("an empty page after a full one: the player is asked twice")
                     : "only " + std::to_string(n) + (n == 1 ? " character" : " characters") +
                           " spill onto a page of their own: \"" + sjis_to_utf8(page_text_) +
                           "\"; end the text before the page is full, or let it run on",
              choice ? NodeKind::Choice : NodeKind::Page);
    }
    full_before_ = filled;

    wire::Event e;
    e.kind = wire::EventKind::wait;
    e.story = uint8_t(LoadedStory);
    e.pos = last_pos_;
    e.choice = choice;
    e.replaying = replaying;
    e.loop = loop;
    e.key = kfp;
    e.quit_key = fingerprint(state_key(100 + 1, false));
    if (loop) {
        found(ProblemKind::LoopNoChoice, last_pos_, "the story goes round this loop for ever: no choice in it",
              choice ? NodeKind::Choice : NodeKind::Page);
        e.loop_key = fingerprint(state_key(100 + 2, false) + "endless loop with no choice");
    }
    e.page_text = page_text_;
    std::memcpy(e.flags.data(), FlagBank, 256);
    e.sym = PackedSym(sym_);
    e.char_delay = CharDelay;
    e.punctuation_delay = PunctuationDelay;
    e.acc = std::move(acc_);
    acc_ = {};
    const wire::Reply reply = wire::decode_reply(link_.ask(wire::encode(e)));
    if (reply.thumb) link_.tell(wire::encode_thumb(thumbnail()));
    // Stopped by the explorer, or at a wait this run passed before its last answers: the
    // explorer will find it played once it has seen the run's earlier waits. A loop ends here.
    if (reply.stop || loop || (!replaying && all_keys_.count(kfp)))
        end_run(plain_event(wire::EventKind::stopped));
    all_keys_.insert(kfp);
    run_keys_.insert(kfp);
    items_since_wait_ = stories_since_wait_ = 0;
    text_since_wait_ = 0;
    if (!choice) page_text_.clear();  // the window is drawn anew after the wait
    if (!choice) {
        runner_->press(pc98::key::kReturn);
        return;
    }
    loop_guard_.clear();
    run_keys_.clear();
    full_before_ = false;
    if (replaying) {
        const int a = answers_[answered_++];
        runner_->press(pc98::key::kDown, a);
        runner_->press(pc98::key::kReturn);
        return;
    }
    // A new choice: this run goes on with the first answer, later runs take the others from the
    // state taken at the choice's first idle point.
    int count = 1;
    if (sf)
        if (auto c = read_choice(sf->adv, last_pos_)) count = c->answers;
    if (count > 1) runner_->take_state = true;
    answers_.push_back(0);
    ++answered_;
    runner_->press(pc98::key::kReturn);
}

void Player::on_idle(pc98::Machine& m) {
    if (runner_->take_state) {
        runner_->take_state = false;
        wire::RunRecord r = *at_choice_;
        r.quiet_idles = runner_->quiet_idles;
        std::vector<uint8_t> packed, new_ref;
        uint64_t state_id = 0;
        if (!g_.replay_routes) {
            std::string why;
            std::vector<uint8_t> raw = m.capture(why);
            if (!raw.empty()) {
                if (!run_ref_ || !reference(run_ref_)) {
                    // The run's first state: the reference of its later ones and of the runs
                    // from them, told to the explorer with this one.
                    run_ref_ = uint64_t(id_ + 1) << 40 | ++refs_made_;
                    keep_reference(run_ref_, raw);
                    new_ref = host::pack_state(raw, {}, job_.compress ? 1 : 0);
                }
                packed = host::pack_state(raw, *reference(run_ref_), job_.compress ? 1 : 0);
                state_id = uint64_t(id_ + 1) << 40 | ++refs_made_;
                keep_state(state_id, std::move(raw));
            }
        }
        link_.tell(wire::encode_state(state_id, packed, packed.empty() ? 0 : run_ref_, new_ref, r));
    }
    runner_->run_frames(m, 1);
    if (!runner_->keys.empty()) {
        m.post_key(runner_->keys.front());
        runner_->keys.pop_front();
        runner_->quiet_idles = 0;
    } else if (++runner_->quiet_idles > 2000) {
        throw pc98::HostAbort{3, "the player waits for input the explorer does not give"};
    }
}

}  // namespace

void serve_runs(const Game& g, const std::string& work_dir, Link& link, uint16_t id) {
    Player p(g, work_dir, link, id);
    p.serve();
}

}  // namespace explore
