// The player's entry: the command line and the play loop. Returns the exit status.
#pragma once

int player_main(int argc, char** argv);
