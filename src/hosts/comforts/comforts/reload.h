// An author's reload: the game's sources are watched while it is played (quen-game play --watch),
// and after each good build the window comes back to the page the author was reading, on the new
// files. The program is started again from the state of the wait before that page (the rollback's,
// so the flags are as they were there), its story's script replaced, at the item where the page
// begins now; the answers the reader gave on the page are given again, and the page is drawn at
// once. A page that is gone takes the nearest earlier page of the story, else the story's start.
// Changed pictures are drawn again where they show, a changed piece of music starts again, and
// the music otherwise goes on. A failed build's messages stay over the screen, with the game as
// it was, until the next good one.
//
// Nothing of it runs unless a host makes a Reloader, which only a game started to be watched does.
// Saved state files, FLAG.DAT and the read pages are never written by a reload.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pc98/machine.h"
#include "pc98/mi3.h"

namespace host {

class Comforts;
class Rollback;

// What one build changed, as quen-game describes it, one line each:
//   story OLD NOW        a story rebuilt: its number before and now (-1: no source has it now)
//   run FROM TO ONTO     its old items at offsets FROM to TO-1 now lie at ONTO on (- : gone)
//   picture N            PICnnn.MI3 made again
//   music N              BGMnn.PAI made again
//   by-hand              asked for with the reload key: the page again, changed or not
struct ReloadChange {
    struct Run {
        uint32_t from = 0, to = 0;
        std::optional<uint32_t> onto;
    };
    struct Story {
        int number = -1, now = -1;
        std::vector<Run> runs;  // in order of from
        // Where an item of the old script lies in the new one; nullopt for one whose line is
        // gone, or when the story's number changed.
        std::optional<uint32_t> map(uint32_t offset) const;
    };
    std::vector<Story> stories;
    std::vector<int> pictures, music;
    bool by_hand = false;
    bool empty() const { return stories.empty() && pictures.empty() && music.empty() && !by_hand; }
};
std::optional<ReloadChange> parse_reload(std::string_view text, std::string& why);
std::string format_reload(const ReloadChange& c);

// The messages quen-game sends a watched game: a line naming the kind, the message's lines each
// after one blank, then "end". Kinds: "reload" (a good build: its change as format_reload writes
// it) and "failed" (a build that failed: its messages). Other kinds are left for later versions.
struct WatchMessage {
    std::string kind;
    std::vector<std::string> lines;
};
std::string frame_message(const WatchMessage& m);
// Takes the messages out of a stream of bytes, however it is cut into pieces. A line longer than
// kMaxLine, or a message of more than kMaxLines lines, is cut there.
class WatchReader {
public:
    static constexpr size_t kMaxLine = 1 << 16, kMaxLines = 1 << 20;
    std::vector<WatchMessage> feed(std::string_view bytes);

private:
    std::string line_;
    std::optional<WatchMessage> open_;
};

class Reloader {
public:
    Reloader(Rollback& rollback, Comforts& comforts) : rollback_(rollback), comforts_(comforts) {}

    // A good build: its errors go from the screen, and its change is carried out at the next idle
    // point (after one taken before). Changes that come while one is carried out wait for it.
    void take(ReloadChange c);
    // A build that failed: its messages (file:line: message) stay over the screen until the next
    // good one; the game goes on as it is.
    void failed(std::vector<std::string> messages);
    bool pending() const { return !queue_.empty(); }
    // A message of quen-game: a change or a failed build. A change that cannot be read is said so.
    void deliver(const WatchMessage& m);

    // At an idle point of the program, after the rollback has kept its state: carries out the
    // next change. Starting the program again does not return (Program::resume).
    void at_idle(pc98::Machine& m);

    // A notice over the screen for the host (log for the error stream, shown in the game's language).
    std::function<void(const std::string& log, const std::string& shown)> notify;

    // The failed build's messages over the screen, while there are any.
    bool showing_errors() const { return !errors_.empty(); }
    const std::vector<std::string>& errors() const { return errors_; }
    void draw(pc98::RgbFrame& frame) const;

private:
    // For each kept state, by its serial: where its wait and the page after it lie in its story's
    // script as it is now (the state's own script may be older); nullopt for a place gone.
    struct PageAfter {
        int story = -1;
        std::optional<uint32_t> wait;  // the item of the wait (a page end or a choice)
        std::optional<uint32_t> item;  // a page end's: the page after it begins here
        bool title = false;            // a title menu's state: the page is an entry's start
        bool stale = false;            // its story was rebuilt since the state was taken
    };
    // Where the program starts again: a kept state, how, and the answers it gives again.
    enum class Gone { no, earlier_page, story_start };
    struct Target {
        size_t state = 0;               // in the rollback
        pc98::Restart::At at = pc98::Restart::At::wait;
        uint32_t item = 0;
        std::vector<int> answers;
        Gone gone = Gone::no;           // the page shown is not there any more
    };
    void cache_files(pc98::Machine& m);
    void follow(const ReloadChange& c);
    std::optional<Target> place(pc98::Machine& m, const ReloadChange& c);
    // What a notice says of a change, in English and in the game's language.
    static std::pair<std::string, std::string> describe(const ReloadChange& c, Gone gone, const std::vector<int>& restarted);
    std::vector<int> answers_between(size_t state, size_t end, bool now) const;
    void carry_out(pc98::Machine& m, const ReloadChange& c);
    // Returns only when the state does not fit (a notice says so).
    void restart(pc98::Machine& m, const ReloadChange& c, const Target& t);
    bool picture_shows(pc98::Machine& m, int n) const;
    bool piece_playing(pc98::Machine& m, int n) const;
    void redraw_pictures(pc98::Machine& m, const ReloadChange& c);
    // Returns the pieces that were playing and start again.
    std::vector<int> restart_music(pc98::Machine& m, const ReloadChange& c, const std::vector<uint8_t>& buffer);
    void tell(const std::string& log, const std::string& shown) const;

    Rollback& rollback_;
    Comforts& comforts_;
    std::vector<ReloadChange> queue_;
    std::vector<std::string> errors_;
    std::map<uint64_t, PageAfter> pages_;
    bool cached_ = false;
    // The pictures and pieces as the game showed them, to find them on the screen and in the
    // music driver when they change.
    std::map<int, std::vector<uint8_t>> pictures_, music_;
};

// Where a new version of a picture shows on one page of VRAM: each pixel that shows the old
// version's colour takes the new one's, and whatever was drawn over it stays. Returns how many
// of the old version's pixels showed.
int redraw_picture(pc98::Machine& m, int page, const pc98::DecodedPicture& old, const pc98::DecodedPicture& now,
                   bool count_only = false);

// A line of text over the screen in the player's font: ASCII at half width, the rest full width.
void draw_text_line(pc98::RgbFrame& frame, const std::string& utf8, int x, int y, uint8_t r, uint8_t g, uint8_t b);

}  // namespace host
