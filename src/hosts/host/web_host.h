// What the SDL host does differently in a web page: a page must not block, so waiting hands the
// browser back its thread, and the machine's clock stands still while the page is hidden.
#pragma once

#include <cstdint>
#include <string>

namespace host::web {

// How long the page has been hidden so far, in nanoseconds.
int64_t hidden_ns();

// Gives the browser its thread back for about ns nanoseconds (at least one turn of its loop).
void sleep_ns(int64_t ns);

// The title the page was made with (the game's, else its folder's name), or "".
std::string page_title();

}  // namespace host::web
