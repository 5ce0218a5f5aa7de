// What the explorer and the players of its runs tell each other. A player plays one run at a time
// (a title entry with given answers, from the program's start or from a choice's state) and
// tells the explorer what the run did, wait by wait; at each wait the explorer answers whether the
// run goes on. The same messages pass through a socket between processes or, with one player, a
// function call, so that the report cannot depend on how many players there are.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "pc98/state_io.h"
#include "sym.h"

namespace explore {

using Flags = std::array<uint8_t, 256>;

// A 128-bit fingerprint: situations, flag states and loop guards are kept by it.
struct Fp {
    uint64_t a = 0, b = 0;
    bool operator==(const Fp&) const = default;
    auto operator<=>(const Fp&) const = default;
};
struct FpHash {
    size_t operator()(const Fp& f) const { return size_t(f.a ^ (f.b * 0x9E3779B97F4A7C15ull)); }
};
Fp fingerprint(std::span<const uint8_t> bytes);
inline Fp fingerprint(const std::string& s) {
    return fingerprint(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
}
inline Fp fingerprint(const Flags& f) { return fingerprint(std::span<const uint8_t>(f.data(), f.size())); }

namespace wire {

enum class Type : uint8_t {
    // To the explorer.
    ready = 1,  // a player waits for its first run
    event,      // a wait, or the end of a run
    thumb,      // the picture asked for at the last wait
    state,      // the state taken at the last choice, for the runs of its other answers
    error,      // the player cannot go on
    // To a player.
    job = 20,   // a run to play
    reply,      // the answer to a wait
    leave,      // no run now: leave the program (a player of the explorer's own process)
};

// What a player keeps of a run at a choice, beside the machine's state, to go on from there.
struct RunRecord {
    uint32_t answered = 0;
    bool title_seen = false;
    PackedSym sym;
    int16_t normalize = -1;
    uint8_t music = 0;
    uint32_t last_pos = 0;
    std::vector<uint8_t> page_text;  // Shift-JIS
    int32_t text_since_wait = 0;
    std::vector<uint8_t> keys;       // key codes still to be posted
    int32_t quiet_idles = 0;
    // The picture behind the window, and a screen clear since it was shown.
    int16_t picture = 0;
    int16_t clear_story = -1;
    uint32_t clear_pos = 0;
    uint8_t clear_mode = 0;
    bool full_before = false;  // the page before was filled to its last character
};

struct Job {
    uint64_t run = 0;
    uint8_t entry = 1;
    Flags title{};  // FLAG.DAT, and the flags in memory for the notices
    uint16_t char_delay = 0, punctuation_delay = 12;
    std::vector<uint8_t> answers;  // from 0
    bool thumbnails = false;
    bool compress = false;  // pack the states it takes small (memory is short), not fast
    // From a choice's state: the state packed against its reference (the reference's bytes come
    // along when the player does not have them yet).
    bool from_state = false;
    uint64_t state_id = 0;  // the player that took the state, or played from it last, may have it still
    uint64_t ref_id = 0;
    std::vector<uint8_t> reference;  // packed on its own, or empty when the player has it
    std::vector<uint8_t> state;
    RunRecord record;
};

// Problems and warnings a player finds, for the explorer to report once a place.
struct Found {
    uint8_t kind = 0;        // ProblemKind
    uint8_t story = 0;
    uint32_t pos = 0;        // where it is reported
    uint32_t key = 0;        // one report for each kind, story and key
    std::string what;
    uint8_t node = 0;        // 0, or the NodeKind + 1 of the node at pos it is shown on
    std::string node_text;   // the node's text, when it has none
    uint32_t answered = 0;   // the route: the run's first answers
};

// What a run did since the last event.
struct Acc {
    std::vector<uint32_t> reached;               // story << 16 | item offset
    std::vector<uint8_t> written, read, observed;
    std::vector<std::pair<uint8_t, uint8_t>> pictures;  // story, picture
    std::vector<Found> found;
};

enum class EventKind : uint8_t {
    wait,       // a page or a choice waits for the player: answered by a reply
    end,        // the run ends: an ending, a failure
    stopped,    // the run stopped where a reply said so, or at a situation it met before
    restarted,  // the choice's state was refused: the run plays from the program's start instead
};

struct Event {
    Acc acc;
    EventKind kind = EventKind::wait;
    uint8_t story = 0;
    uint32_t pos = 0;
    // wait
    bool choice = false;
    bool replaying = false;     // still giving the run's own answers
    bool loop = false;          // the same wait again with no choice between: the run ends here
    Fp key, quit_key, loop_key; // the situation; the ends a quit from the in-game menu and a loop make
    std::vector<uint8_t> page_text;  // Shift-JIS
    // wait and end
    Flags flags{};
    PackedSym sym;
    uint16_t char_delay = 0, punctuation_delay = 0;
    // end
    uint8_t outcome = 0;        // Outcome kind
    uint8_t node_kind = 0;      // NodeKind
    std::string message;
    bool report = true;         // a failure is reported as a problem
};

struct Reply {
    bool stop = false;
    bool thumb = false;
};

// A message: its type, then its fields.
std::vector<uint8_t> encode(const Job& j);
std::vector<uint8_t> encode(const Event& e);
std::vector<uint8_t> encode(const Reply& r);
std::vector<uint8_t> encode_thumb(const std::vector<uint8_t>& rgb);
std::vector<uint8_t> encode_state(uint64_t state_id, const std::vector<uint8_t>& packed, uint64_t ref_id,
                                  const std::vector<uint8_t>& ref, const RunRecord& r);
std::vector<uint8_t> encode_plain(Type t, const std::string& text = "");

Type type_of(std::span<const uint8_t> m);  // throws pc98::StateError on an empty message
// The decoders throw pc98::StateError on a message that does not hold what its type says.
Job decode_job(std::span<const uint8_t> m);
Event decode_event(std::span<const uint8_t> m);
Reply decode_reply(std::span<const uint8_t> m);
std::vector<uint8_t> decode_thumb(std::span<const uint8_t> m);
struct StateMsg {
    uint64_t state_id = 0;
    std::vector<uint8_t> packed;   // empty: the state could not be taken
    uint64_t ref_id = 0;           // the reference it is packed against (0: none)
    std::vector<uint8_t> reference;  // a new reference, packed on its own (empty: a known one)
    RunRecord record;
};
StateMsg decode_state(std::span<const uint8_t> m);
std::string decode_text(std::span<const uint8_t> m);

}  // namespace wire

// The player's side of the conversation.
class Link {
public:
    virtual ~Link() = default;
    // A message that needs an answer (ready, event of a wait or an end) and the answer.
    virtual std::vector<uint8_t> ask(std::vector<uint8_t> m) = 0;
    // A message that needs none (thumb, state).
    virtual void tell(std::vector<uint8_t> m) = 0;
};

}  // namespace explore
