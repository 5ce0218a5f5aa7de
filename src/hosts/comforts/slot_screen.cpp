/*
 * Shows the saved states as pages of cells, lets the reader pick one and tells the caller what was
 * chosen. Page 0 holds the quick save and the automatic ones, the later pages the numbered slots.
 * Opening, turning the page or refreshing reads the page's files into memory, and drawing uses
 * only that copy. Input comes back as an action to save, load or close; the screen itself neither
 * writes nor loads a state. While an overwrite question is open, it takes all input.
 */
#include "comforts/slot_screen.h"

#include <ctime>

#include "comforts/state_file.h"

namespace host {

namespace {

constexpr int kTabY = 2, kTabH = 18;
constexpr int kGridY = 24, kCellW = pc98::kWidth / 3, kCellH = 112;
constexpr int kThumbW = 120, kThumbH = 75;
constexpr int kInfoCells = 39;

std::string digits(int n) { return std::to_string(n); }

}  // namespace

// Numbered slots run on across the pages: the first of page 2 is kPerPage + 1. Changing kPerPage
// would therefore move existing files to other places on the screen.
std::string SlotScreen::file_name(Where w) {
    if (w.page == 0) return w.index == 0 ? "quick.state" : "auto" + digits(w.index) + ".state";
    return "slot" + digits((w.page - 1) * kPerPage + w.index + 1) + ".state";
}

// Unlike the file name, the number shown starts again at 1 on each page.
std::string SlotScreen::name(Where w) {
    if (w.page == 0) return w.index == 0 ? "クイックセーブ" : "オートセーブ" + digits(w.index);
    return "ページ" + digits(w.page) + "のスロット" + digits(w.index + 1);
}

// Recognises the English messages by their wording, so a message reworded where it is made would
// no longer match here and would be shown as it is, in English.
std::string SlotScreen::reason(const std::string& why) {
    auto starts = [&](const char* s) { return why.rfind(s, 0) == 0; };
    if (starts("not a quen state file")) return "quen のセーブではありません";
    if (starts("made for another game"))
        return "別のゲームのセーブです（ゲームのファイルがセーブしたときと違います）";
    if (starts("made by another version of quen")) {
        // The phrase is 13 characters long, so the digits start at + 13: "state format 7" gives 7.
        // If it is missing, the loop starts at the end and n stays empty.
        const size_t at = why.find("state format ");
        std::string n;
        for (size_t i = at == std::string::npos ? why.size() : at + 13; i < why.size() && isdigit(static_cast<unsigned char>(why[i])); ++i)
            n += why[i];
        return "別の版の quen のセーブです" + (n.empty() ? std::string() : "（形式 " + n + "）");
    }
    // The two exact messages come before the general "damaged (" test, which would otherwise catch
    // them.
    if (why == "damaged (its checksum does not match its contents)") return "壊れています（チェックサムが合いません）";
    if (why == "damaged (its parts do not fit together)") return "壊れています（中身のつながりがおかしい）";
    // Drops the 9 characters of "damaged (" and the closing bracket: "damaged (cut short)" has 19
    // characters, and 9 are kept, "cut short".
    if (starts("damaged (")) return "壊れています（" + why.substr(9, why.size() - 10) + "）";
    if (starts("cannot be read: ")) {
        const std::string what = why.substr(16);
        if (what.rfind("a folder", 0) == 0) return "フォルダーです";
        if (what.rfind("larger than ", 0) == 0) return "大きすぎて読めません";
        if (what.find("not a regular file") != std::string::npos) return "ふつうのファイルではありません";
        return "読めません（" + what + "）";
    }
    if (starts("no folder for saved states")) return "セーブの置き場所がありません（" + why + "）";
    return why;
}

std::string SlotScreen::path(Where w, std::string& why) const { return state_path(game_dir_, file_name(w), why); }

// The page and the selected cell stay as they were last time; an unanswered question and an old
// message do not.
void SlotScreen::open(Mode mode) {
    open_ = true;
    mode_ = mode;
    confirm_.reset();
    message_.clear();
    refresh();
}

void SlotScreen::close() {
    open_ = false;
    confirm_.reset();
}

void SlotScreen::refresh() {
    // Starts from blank slots, so a file deleted since the last look no longer shows. A slot ends
    // up used, refused with a reason, or neither, which means empty.
    slots_.assign(kPerPage, Slot{});
    // The game's files do not change while it runs: read once, at the first look.
    if (!game_) game_.emplace(game_dir_);
    for (int i = 0; i < kPerPage; ++i) {
        std::string why;
        const std::string file = path({page_, i}, why);
        std::optional<StateFile> f;
        // Without a path nothing is read, and why still holds the path's own reason, which then
        // marks the slot as refused.
        if (!file.empty()) f = read_state_file(file, *game_, why);
        Slot& s = slots_[size_t(i)];
        if (!f) {
            if (why != kNoStateFile) s.refused = reason(why);  // no file: an empty slot
            continue;
        }
        s.used = true;
        s.label = f->label;
        s.thumbnail = std::move(f->thumbnail);
        std::time_t t = std::time_t(f->saved_at);
        std::tm tm{};
        localtime_r(&t, &tm);
        char d[32];
        std::strftime(d, sizeof d, "%m/%d %H:%M", &tm);
        s.date = d;
        std::strftime(d, sizeof d, "%Y/%m/%d %H:%M", &tm);
        s.full_date = d;
    }
}

void SlotScreen::set_page(int p) {
    // Wraps round over kPages + 1 pages, page 0 included. The remainder of a negative number is
    // negative in C++, so the count is added before the second one: -1 becomes kPages.
    p = (p % (kPages + 1) + kPages + 1) % (kPages + 1);
    // Choosing the page already shown keeps its message and reads no files.
    if (p == page_) return;
    page_ = p;
    message_.clear();
    refresh();
}

void SlotScreen::select(int index) {
    // Wraps at both ends, as -1 becomes kPerPage - 1; the up and down keys rely on it when they
    // step by a row of three.
    index = (index % kPerPage + kPerPage) % kPerPage;
    if (index != selected_) message_.clear();
    selected_ = index;
}

// These rectangles serve both drawing and hit testing, so what is clicked is what is seen.
ui::Rect SlotScreen::mode_tab(Mode m) { return {m == Mode::save ? 4 : 72, kTabY, 64, kTabH}; }
ui::Rect SlotScreen::page_tab(int page) {
    if (page == 0) return {160, kTabY, 64, kTabH};
    // Tabs are 28 wide at steps of 32: page 1 starts at 228, page 2 at 260, with 4 dots between.
    return {228 + (page - 1) * 32, kTabY, 28, kTabH};
}
ui::Rect SlotScreen::close_button() { return {pc98::kWidth - 68, kTabY, 64, kTabH}; }
// Three to a row: cell 4 is in column 1, row 1, at x = kCellW and y = 24 + 112 = 136.
ui::Rect SlotScreen::cell(int i) { return {(i % 3) * kCellW, kGridY + (i / 3) * kCellH, kCellW, kCellH}; }
ui::Rect SlotScreen::thumbnail(int i) {
    const ui::Rect c = cell(i);
    return {c.x + (c.w - kThumbW) / 2, c.y + 2, kThumbW, kThumbH};
}
// Both buttons must stay inside the question's box in draw, which spans 120 to 520 across and 150
// to 242 down.
ui::Rect SlotScreen::yes_button() { return {200, 206, 96, 22}; }
ui::Rect SlotScreen::no_button() { return {344, 206, 96, 22}; }

// Decides what saving or loading means for the selected slot: an action for the caller, a message
// in the info line, or the overwrite question. It needs slots_ filled, which opening the screen
// does.
SlotScreen::Action SlotScreen::act(Mode m) {
    const Slot& s = slots_[size_t(selected_)];
    if (m == Mode::load) {
        if (s.used) return {Action::Kind::load, selected()};
        message_ = s.refused.empty() ? name(selected()) + "は空きです"
                                     : name(selected()) + "は読めません：" + s.refused;
        return {};
    }
    // Of page 0 only the quick save, at index 0, can be written by hand.
    if (page_ == 0 && selected_ > 0) {
        message_ = "オートセーブには、ゲームが物語の始めごとにセーブします";
        return {};
    }
    // Saving over a slot that holds a file (a state, or one that cannot be loaded) asks first.
    if (s.used || !s.refused.empty()) {
        confirm_ = selected_;
        // Yes is chosen beforehand, so pressing accept again overwrites.
        confirm_yes_ = true;
        return {};
    }
    return {Action::Kind::save, selected()};
}

// Call only while a question is open, as confirm_ is read without a test. The page is still the
// one asked about, because no input turns it in the meantime.
SlotScreen::Action SlotScreen::answer(bool yes) {
    const int slot = *confirm_;
    confirm_.reset();
    if (!yes) return {};
    return {Action::Kind::save, {page_, slot}};
}

SlotScreen::Action SlotScreen::input(const ui::Input& in) {
    using ui::Key;
    using Kind = ui::Input::Kind;
    if (confirm_) {
        // The question takes everything until it is answered.
        switch (in.kind) {
        case Kind::key:
            switch (in.key) {
            case Key::left: case Key::right: case Key::up: case Key::down: case Key::tab:
                // With just two answers, any direction goes to the other one.
                confirm_yes_ = !confirm_yes_;
                return {};
            case Key::accept: return answer(confirm_yes_);
            case Key::yes: return answer(true);
            case Key::no: case Key::cancel: return answer(false);
            default: return {};
            }
        case Kind::move:
            if (yes_button().contains(in.x, in.y)) confirm_yes_ = true;
            else if (no_button().contains(in.x, in.y)) confirm_yes_ = false;
            return {};
        case Kind::click:
            if (yes_button().contains(in.x, in.y)) return answer(true);
            if (no_button().contains(in.x, in.y)) return answer(false);
            // A click beside both buttons leaves the question open.
            return {};
        case Kind::wheel: return {};
        }
        return {};
    }
    switch (in.kind) {
    case Kind::key:
        switch (in.key) {
        case Key::left: select(selected_ - 1); return {};
        case Key::right: select(selected_ + 1); return {};
        case Key::up: select(selected_ - 3); return {};
        case Key::down: select(selected_ + 3); return {};
        case Key::page_prev: set_page(page_ - 1); return {};
        case Key::page_next: set_page(page_ + 1); return {};
        case Key::tab:
            mode_ = mode_ == Mode::save ? Mode::load : Mode::save;
            message_.clear();
            return {};
        case Key::digit:
            // Digits count from 1 as the badges do; 0 and numbers beyond the page are ignored.
            if (in.n >= 1 && in.n <= kPerPage) select(in.n - 1);
            return {};
        // The save and load keys act on the selected slot whatever the tab says, and do not change
        // the mode.
        case Key::save: return act(Mode::save);
        case Key::load: return act(Mode::load);
        case Key::accept: return act(mode_);
        case Key::cancel: return {Action::Kind::close, {}};
        default: return {};
        }
    case Kind::move:
        for (int i = 0; i < kPerPage; ++i)
            if (cell(i).contains(in.x, in.y)) select(i);
        // Away from the cells the last selection stays.
        return {};
    case Kind::click:
        for (Mode m : {Mode::save, Mode::load})
            if (mode_tab(m).contains(in.x, in.y)) {
                if (m != mode_) message_.clear();
                mode_ = m;
                return {};
            }
        for (int p = 0; p <= kPages; ++p)
            if (page_tab(p).contains(in.x, in.y)) {
                set_page(p);
                return {};
            }
        if (close_button().contains(in.x, in.y)) return {Action::Kind::close, {}};
        for (int i = 0; i < kPerPage; ++i)
            if (cell(i).contains(in.x, in.y)) {
                // Must come before act, which works on the selected slot.
                select(i);
                return act(mode_);
            }
        return {};
    case Kind::wheel:
        // A positive n goes to earlier pages; set_page wraps whatever comes out.
        set_page(page_ - in.n);
        return {};
    }
    return {};
}

std::vector<std::string> SlotScreen::info() const {
    std::string info = message_;
    // A message has priority over the slot's own line. The size test covers the time before the
    // first refresh, when slots_ is empty.
    if (info.empty() && size_t(selected_) < slots_.size()) {
        const Slot& s = slots_[size_t(selected_)];
        if (s.used) info = name(selected()) + "：" + (s.label.empty() ? "" : s.label + "　") + s.full_date;
        else if (!s.refused.empty()) info = name(selected()) + "は読めません：" + s.refused;
        else info = name(selected()) + "：空き";
    }
    return ui::wrap(info, kInfoCells);
}

void SlotScreen::draw(pc98::RgbFrame& f) const {
    if (!open_) return;
    // Keeps an eighth of the game's brightness, so the picture can still be made out behind the
    // screen.
    ui::shade(f, {0, 0, pc98::kWidth, pc98::kHeight}, 1);
    ui::button(f, mode_tab(Mode::save), "セーブ", mode_ == Mode::save);
    ui::button(f, mode_tab(Mode::load), "ロード", mode_ == Mode::load);
    ui::button(f, page_tab(0), "オート", page_ == 0);
    for (int p = 1; p <= kPages; ++p) ui::button(f, page_tab(p), digits(p), page_ == p);
    ui::button(f, close_button(), "閉じる", false);
    for (int i = 0; i < kPerPage; ++i) {
        const Slot* s = size_t(i) < slots_.size() ? &slots_[size_t(i)] : nullptr;
        const ui::Rect c = cell(i), t = thumbnail(i);
        // A thumbnail of any other size gives a black box, the same as an empty slot.
        const bool shown = s && s->used && s->thumbnail.size() == size_t(kThumbWidth) * kThumbHeight * 3;
        if (shown) ui::picture(f, t, s->thumbnail, kThumbWidth, kThumbHeight);
        else ui::fill(f, t, ui::kBlack);
        const bool sel = i == selected_;
        // The frames lie outside the picture and cover none of it; the selected one gets a second
        // ring, two dots thick in all.
        ui::frame(f, {t.x - 1, t.y - 1, t.w + 2, t.h + 2}, sel ? ui::kGold : ui::kGrey);
        if (sel) ui::frame(f, {t.x - 2, t.y - 2, t.w + 4, t.h + 4}, ui::kGold);
        // The slot's number in its picture's corner: Q for the quick save, A for the automatic.
        const std::string badge = page_ == 0 ? (i == 0 ? "Q" : "A") : digits(i + 1);
        ui::fill(f, {t.x, t.y, 18, 18}, ui::kPanel);
        ui::text(f, badge, t.x + 1, t.y + 1, sel ? ui::kGold : ui::kWhite);
        const ui::Rect line1{c.x, t.y + t.h + 3, c.w, 16}, line2{c.x, t.y + t.h + 19, c.w, 16};
        // The box, frame and badge are already drawn by now; only the text needs the slot's data.
        if (!s) continue;
        if (s->used) {
            ui::text_centred(f, s->date, line1, ui::kWhite);
            ui::text_centred(f, s->label, line2, ui::kGrey);
        } else if (!s->refused.empty()) {
            ui::text_centred(f, "読めません", line1, ui::kGrey);
        } else {
            ui::text_centred(f, "空き", line1, ui::kGrey);
        }
    }
    // The info area at the bottom: as many lines as the text needs, so that nothing is cut.
    const std::vector<std::string> lines = info();
    // Grows upwards at 18 dots a line: two lines start 40 above the bottom edge. It is drawn after
    // the grid, so a long text covers the lowest cells.
    const int top = pc98::kHeight - 4 - int(lines.size()) * 18;
    ui::fill(f, {0, top - 2, pc98::kWidth, pc98::kHeight - top + 2}, ui::kPanel);
    for (size_t i = 0; i < lines.size(); ++i) ui::text(f, lines[i], 8, top + int(i) * 18, ui::kWhite);
    // Drawn last, so that the question lies over the cells and the info area.
    if (confirm_) {
        const ui::Rect box{120, 150, 400, 92};
        ui::fill(f, box, ui::kPanel);
        ui::frame(f, box, ui::kWhite);
        ui::text_centred(f, name({page_, *confirm_}) + "に", {box.x, box.y + 10, box.w, 16}, ui::kWhite);
        ui::text_centred(f, "上書きしますか？", {box.x, box.y + 28, box.w, 16}, ui::kWhite);
        ui::button(f, yes_button(), "はい", confirm_yes_);
        ui::button(f, no_button(), "いいえ", !confirm_yes_);
    }
}

}  // namespace host
