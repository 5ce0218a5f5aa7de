# Music: the music driver's default SoundFont, the music compiler and the demo game's music.

set(QUEN_DEFAULT_SOUNDFONT "/usr/share/sounds/sf2/TimGM6mb.sf2" CACHE FILEPATH
    "General MIDI SoundFont the music driver loads when QUEN_SOUNDFONT is not set (Debian: timgm6mb-soundfont)")
set_property(SOURCE ${CMAKE_SOURCE_DIR}/src/pc98/music_driver.cpp APPEND PROPERTY
  COMPILE_DEFINITIONS QUEN_DEFAULT_SOUNDFONT="${QUEN_DEFAULT_SOUNDFONT}")
