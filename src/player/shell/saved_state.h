// Saved states of the program: where it waits, and how it carries on from a loaded state.
//
// A state is taken only at an idle point of one of the program's waits for the player: the title
// menu, a page end, a choice. There the calls that lead to the wait hold little of their own: the
// entry of the title menu being played, the position of the script item under way, and the
// menu's highlighted entries. A loaded state puts back the machine and every registered global,
// leaves the calls under way by an exception, and makes the same calls again in resume mode:
// each function on the way skips what it did before the wait (the drawing, the loads), and the
// wait itself starts where the idle point left it, the poll finished, its loop about to test
// its condition. From there the program runs exactly as the one that was saved.
#pragma once

#include <cstdint>

#include "pc98/machine.h"

enum class WaitPlace : uint8_t { none, title_menu, page, choice };

// Thrown when a state has been loaded, caught by the play loop, which then resumes.
struct StateRestored {};

// The entry of the title menu being played (0 at the menu), and the script position at the
// start of the item the interpreter runs.
extern int16_t PlayingEntry;
extern uint16_t ItemPos;

// True while a loaded state rebuilds the calls that lead to its wait.
bool resuming();
// What a resumed play loop plays: the title menu entry.
int16_t resumed_entry();
// The item a resumed interpreter runs first.
uint16_t resumed_item();
// An author's reload (pc98::Restart): when the interpreter is to draw the page after the state's
// wait afresh from the resumed item, ends the resume mode and returns true; the interpreter then
// opens a fresh window, as after the reader turned the page.
bool resume_page_start();
// A poll of the wait at place, where a state can be taken; a and b are the wait's own locals.
void savable_poll(WaitPlace place, int16_t* a = nullptr, int16_t* b = nullptr);
// At the start of the wait at place: when resuming there, puts back its locals, finishes the
// poll during which the state was taken, ends the resume mode and returns true.
bool resume_wait(WaitPlace place, int16_t* a = nullptr, int16_t* b = nullptr);

// The program as the machine's saved states see it.
pc98::Program& saved_state_program();
