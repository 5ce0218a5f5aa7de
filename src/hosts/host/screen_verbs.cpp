/*
 * Turns one command of the input script into the call on the screens that the player's own act
 * would lead to: opening or closing one, asking for a state, or passing on an input with the time
 * it happens at. A word that matches no branch does nothing.
 */
#include "host/screen_verbs.h"

#include "host/png_writer.h"
#include "pc98/machine.h"

namespace host {

void script_screen_command(pc98::Machine& m, const ScriptCommand& c, Screens& screens, pc98::Nanos now,
                           const std::string& shots_dir) {
    const std::string& w = c.what;
    if (w == "slots") screens.open(Screens::Which::slots, m);
    else if (w == "help") screens.open(Screens::Which::help, m);
    else if (w == "preferences") screens.open(Screens::Which::preferences, m);
    else if (w == "history") screens.open_history(m);
    else if (w == "close") {
        screens.close_history();
        screens.close();
    }
    else if (w == "quick-save") screens.ask(Screens::Ask::quick_save);
    else if (w == "quick-load") screens.ask(Screens::Ask::quick_load);
    else if (w == "key") screens.input(ui::Input::press(ui::Key(c.code), c.buttons), m, now);
    else if (w == "click") screens.input(ui::Input::clicked(c.x, c.y), m, now);
    else if (w == "move") screens.input(ui::Input::moved(c.x, c.y), m, now);
    else if (w == "wheel") screens.input(ui::Input::wheel(c.x), m, now);
    else if (w == "shot") {
        // The machine's picture comes first and the screens are drawn over it, so the shot holds
        // both.
        pc98::RgbFrame frame;
        m.render(frame);
        screens.draw(frame, now);
        std::string err;
        if (!write_screenshot(shots_dir, c.file, frame, err)) throw pc98::HostAbort{2, "quen: screenshot: " + err};
    }
}

}  // namespace host
