// What the program tells its host of the text it puts on the screen and of the questions it asks,
// for the host's own additions (a text history, skipping, text for screen readers) and for tools
// that play a game by themselves (the route explorer). The calls
// take no machine time and touch nothing of the machine: the program runs the same whether
// anybody listens or not.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace pc98 {

class StoryTap {
public:
    virtual ~StoryTap() = default;
    // A full-width character (Shift-JIS) put on the page at line and column of the window.
    virtual void text(uint8_t /*lead*/, uint8_t /*trail*/, int /*line*/, int /*column*/) {}
    // The page is complete and the reader is asked to go on; then the reader went on.
    virtual void page_waiting() {}
    virtual void page_turned() {}
    // The window was drawn afresh or the text screen cleared: the text shown so far is gone.
    virtual void page_cleared() {}
    // A question and its answers (Shift-JIS), then the answer taken (from 0), or -1 when the
    // player left the game from the in-game menu instead.
    virtual void question(std::span<const std::string> /*answers*/) {}
    virtual void answered(int /*index*/) {}
    // The in-game menu or the picture without the window is up over a page or a question.
    virtual void aside(bool /*open*/) {}
    // A menu of the program opened with these entries (Shift-JIS, as drawn): the title menu, or
    // the in-game menu over a page or a question.
    enum class Menu : uint8_t { title, game };
    virtual void menu(Menu, std::span<const std::string> /*entries*/) {}
    // For tools that follow the script as it runs (the route explorer): the script item at the
    // program's script position is about to run; a wait for the player begins.
    virtual void item() {}
    enum class Wait : uint8_t { title_menu, page, choice };
    virtual void waiting(Wait) {}
};

}  // namespace pc98
