/*
 * Answers as an absent driver: construction ignores the wanted argument and leaves present_ false,
 * so presence reports 0 and start does nothing.
 */
#include "pc98/music_driver.h"

#include "pc98/machine.h"

namespace pc98 {

MusicDriver::MusicDriver(Machine& m, bool wanted) : m_(m), present_(false) { (void)wanted; }
MusicDriver::~MusicDriver() = default;

uint8_t MusicDriver::presence() const { return present_ ? 1 : 0; }
FarPtr MusicDriver::buffer() const { return FarPtr{kMusicBufferSeg, 0}; }
void MusicDriver::start(uint16_t) { if (present_) playing_ = true; }
void MusicDriver::stop(uint8_t) { playing_ = false; }

}  // namespace pc98
