#include "shell/saved_state.h"

#include <cstdio>
#include <cstdlib>

#include <cstring>

#include "graphics/picture.h"
#include "hw.h"
#include "input/mouse.h"
#include "script/story.h"
#include "sound/bgm.h"
#include "story/story_code.h"

int16_t PlayingEntry = 0;
uint16_t ItemPos = 0;

namespace {

struct Wait {
    WaitPlace place = WaitPlace::none;
    int16_t* a = nullptr;
    int16_t* b = nullptr;
};
// The wait whose poll is under way, if it is one where a state can be taken.
Wait current_wait;

struct Resume {
    WaitPlace place = WaitPlace::none;
    int16_t entry = 0;
    uint16_t item = 0;
    int16_t a = 0, b = 0;
    // An author's reload: the interpreter starts the page after the wait afresh, at item.
    bool page_start = false;
};
// What a loaded state resumes, until its wait is reached again.
Resume pending;

constexpr uint32_t kPlayerTag = 0x59414C50;  // "PLAY"

void reset_saved_state() {
    PlayingEntry = 0;
    ItemPos = 0;
    current_wait = {};
    pending = {};
}
// The resume record is written by the program itself, ahead of the registered globals.
[[maybe_unused]] const bool saved_state_registered = (register_state(StatePiece{
    "reset_saved_state", reset_saved_state, [](pc98::StateWriter&) {}, [](pc98::StateReader&) {}}), true);

// Whether the script holds at item the kind of item whose wait the state was taken in.
bool item_fits(const Resume& r) {
    if (r.place == WaitPlace::title_menu) return r.entry == 0;
    if (r.entry < 1 || r.entry > 5 || !ScriptImage || uint32_t(r.item) + 2 > ScriptLength) return false;
    bool command = ScriptImage[r.item] == story::kCommandMark;
    if (r.place == WaitPlace::page) return !command && ScriptPos == r.item;
    return command && ScriptImage[r.item + 1] == uint8_t(story::Op::choice);
}

class PlayerProgram final : public pc98::Program {
public:
    std::string not_savable() const override {
        if (current_wait.place == WaitPlace::none)
            return "the program is not waiting at the title menu, a page end or a choice";
        return {};
    }
    std::string label() const override {
        if (PlayingEntry == 0) return "title menu";
        char s[32];
        std::snprintf(s, sizeof s, "story %02d", int(LoadedStory));
        return s;
    }
    std::string running_at() const override {
        if (PlayingEntry == 0) return "the title menu";
        char s[40];
        std::snprintf(s, sizeof s, "STORY%02d.ADV @%04X", int(LoadedStory), unsigned(ItemPos));
        return s;
    }
    uint64_t position() const override {
        return uint64_t(current_wait.place) << 56 | uint64_t(uint16_t(PlayingEntry)) << 40 |
               uint64_t(LoadedStory & 0xFF) << 32 | uint64_t(PlayingEntry ? ItemPos : 0);
    }
    void save(pc98::StateWriter& w) const override {
        w.put(kPlayerTag);
        w.fields(current_wait.place, PlayingEntry, ItemPos, int16_t(current_wait.a ? *current_wait.a : 0),
                 int16_t(current_wait.b ? *current_wait.b : 0));
        save_player_state(w);
    }
    void load(pc98::StateReader& r) override {
        if (r.get<uint32_t>() != kPlayerTag) throw pc98::StateError("the player's part is missing");
        Resume next;
        next.place = WaitPlace(r.get_in<uint8_t>(1, 3, "the wait"));
        r.fields(next.entry, next.item, next.a, next.b);
        pc98::StateWriter backup;
        save_player_state(backup);
        load_player_state(r);
        if (!item_fits(next)) {
            pc98::StateReader b(backup.data());
            load_player_state(b);
            throw pc98::StateError("the wait does not fit the story's script");
        }
        pending = next;
    }
    [[noreturn]] void resume() override { throw StateRestored{}; }

    void load_restarted(pc98::StateReader& in, const pc98::Restart& r) override {
        const uint8_t playing = CurrentBgm;
        pc98::StateWriter backup;
        save_player_state(backup);
        const Resume before = pending;
        load(in);
        try {
            restart(r, playing);
        } catch (const pc98::StateError&) {
            pc98::StateReader b(backup.data());
            load_player_state(b);
            pending = before;
            throw;
        }
    }

private:
    static void restart(const pc98::Restart& r, uint8_t playing) {
        using At = pc98::Restart::At;
        if (r.at == At::page && pending.place != WaitPlace::page)
            throw pc98::StateError("the state is not one of a page end");
        if (r.at == At::title && pending.place != WaitPlace::title_menu)
            throw pc98::StateError("the state is not one of the title menu");
        if (r.at == At::wait && !r.adv.empty())
            throw pc98::StateError("a new script needs a place to start in it");
        if (!r.adv.empty()) {
            if (!ScriptImage || r.adv.size() > script_image_size || r.idx.size() > sizeof LabelTable)
                throw pc98::StateError("the story's new files are larger than the player loads");
            // As the graphics driver loads them: what lies past the files stays as it was.
            std::memcpy(ScriptImage, r.adv.data(), r.adv.size());
            std::memcpy(LabelTable, r.idx.data(), r.idx.size());
            ScriptLength = uint16_t(r.adv.size());
            if (r.story >= 0) LoadedStory = StoryNumber(r.story);
        }
        if (r.at == At::page) {
            if (r.item > ScriptLength) throw pc98::StateError("the page's start lies past the story's end");
            pending.item = r.item;
            pending.page_start = true;
        }
        if (r.at == At::title) pending = {};  // the play loop shows the title menu from its start
        // The piece playing goes on: the program knows it as the one it plays.
        if (r.keep_music) CurrentBgm = playing;
        for (const auto& [from, to] : r.palettes)
            if (std::memcmp(PaletteCopy, from.data(), sizeof PaletteCopy) == 0) {
                std::memcpy(PaletteCopy, to.data(), sizeof PaletteCopy);
                break;
            }
    }
};

}  // namespace

bool resuming() { return pending.place != WaitPlace::none; }

bool resume_page_start() {
    if (!pending.page_start) return false;
    pending = {};
    machine().finish_poll_point();
    mouse_read();
    return true;
}
int16_t resumed_entry() { return pending.entry; }
uint16_t resumed_item() { return pending.item; }

void savable_poll(WaitPlace place, int16_t* a, int16_t* b) {
    struct Clear {
        ~Clear() { current_wait = {}; }
    } clear;
    current_wait = Wait{place, a, b};
    mouse_poll();
}

bool resume_wait(WaitPlace place, int16_t* a, int16_t* b) {
    if (pending.place == WaitPlace::none) return false;
    if (pending.place != place) {
        // The calls made again lead to another wait than the state's: a program error.
        std::fprintf(stderr, "quen: a loaded state did not lead back to its wait\n");
        std::abort();
    }
    if (a) *a = pending.a;
    if (b) *b = pending.b;
    pending = {};
    machine().finish_poll_point();
    mouse_read();
    return true;
}

pc98::Program& saved_state_program() {
    static PlayerProgram p;
    return p;
}
