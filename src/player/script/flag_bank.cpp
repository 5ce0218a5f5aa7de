/*
 * Holds 256 one-byte script flags, so any uint8_t index is in range.
 */
#include <cstring>

#include "hw.h"
#include "script/story.h"

uint8_t FlagBank[256];

namespace {
void reset_flag_bank() { std::memset(FlagBank, 0, sizeof FlagBank); }
}  // namespace
QUEN_STATE(reset_flag_bank, FlagBank);
