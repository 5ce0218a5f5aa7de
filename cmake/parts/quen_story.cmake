# quen-story, the story compiler. Its core is a library so that tests and benchmarks can call it.
add_library(quen_story_lib STATIC
  ${CMAKE_SOURCE_DIR}/tools/quen-story/story_compiler.cpp
  ${CMAKE_SOURCE_DIR}/tools/quen-story/sjis.cpp)
target_include_directories(quen_story_lib PUBLIC ${CMAKE_SOURCE_DIR}/tools/quen-story)

add_executable(quen-story ${CMAKE_SOURCE_DIR}/tools/quen-story/main.cpp)
target_link_libraries(quen-story PRIVATE quen_story_lib)

# The benchmark program is made after the parts are read; link it once everything is defined.
function(quen_story_link_bench)
  if(TARGET quen_bench)
    target_link_libraries(quen_bench PRIVATE quen_story_lib)
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL quen_story_link_bench)

# The demo game's stories: game/stories/*.story become STORYnn.ADV/.IDX in the game folder.
file(GLOB QUEN_STORY_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/game/stories/*.story)
if(QUEN_STORY_SOURCES)
  set(QUEN_STORY_STAMP ${CMAKE_BINARY_DIR}/game/stories.stamp)
  add_custom_command(OUTPUT ${QUEN_STORY_STAMP}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/game
    COMMAND quen-story compile ${QUEN_STORY_SOURCES} -o ${CMAKE_BINARY_DIR}/game
    COMMAND ${CMAKE_COMMAND} -E touch ${QUEN_STORY_STAMP}
    DEPENDS quen-story ${QUEN_STORY_SOURCES}
    COMMENT "Compiling the demo game's stories"
    VERBATIM)
  add_custom_target(game_stories ALL DEPENDS ${QUEN_STORY_STAMP})
  add_dependencies(quen game_stories)
endif()
