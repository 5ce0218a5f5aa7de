# Music: the music driver's default SoundFont, the music compiler and the demo game's music.

set(QUEN_DEFAULT_SOUNDFONT "/usr/share/sounds/sf2/TimGM6mb.sf2" CACHE FILEPATH
    "General MIDI SoundFont the music driver loads when QUEN_SOUNDFONT is not set (Debian: timgm6mb-soundfont)")
set_property(SOURCE ${CMAKE_SOURCE_DIR}/src/pc98/music_driver.cpp APPEND PROPERTY
  COMPILE_DEFINITIONS QUEN_DEFAULT_SOUNDFONT="${QUEN_DEFAULT_SOUNDFONT}")

# The music compiler: a small note language to Standard MIDI Files (see README, "Making music").
add_library(quen_music_compiler STATIC ${CMAKE_SOURCE_DIR}/tools/music/music_compiler.cpp)
target_include_directories(quen_music_compiler PUBLIC ${CMAKE_SOURCE_DIR}/tools)
add_executable(quen-music ${CMAKE_SOURCE_DIR}/tools/music/main.cpp)
target_link_libraries(quen-music PRIVATE quen_music_compiler)

# The demo game's music: game/music/bgmNN.txt becomes BGMNN.PAI in the game folder.
file(GLOB QUEN_MUSIC_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/game/music/bgm*.txt)
set(QUEN_MUSIC_FILES)
foreach(src ${QUEN_MUSIC_SOURCES})
  get_filename_component(stem ${src} NAME_WE)
  string(TOUPPER ${stem} upper)
  set(out ${CMAKE_BINARY_DIR}/game/${upper}.PAI)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/game
    COMMAND quen-music ${src} ${out}
    DEPENDS quen-music ${src}
    COMMENT "Music ${upper}.PAI"
    VERBATIM)
  list(APPEND QUEN_MUSIC_FILES ${out})
endforeach()
add_custom_target(game_music ALL DEPENDS ${QUEN_MUSIC_FILES})
add_dependencies(quen game_music)

# The benchmarks render the demo pieces from their sources (bench/ is added after this file).
function(quen_music_bench)
  if(TARGET quen_bench)
    target_link_libraries(quen_bench PRIVATE quen_music_compiler)
    target_compile_definitions(quen_bench PRIVATE QUEN_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  endif()
endfunction()
cmake_language(DEFER CALL quen_music_bench)
