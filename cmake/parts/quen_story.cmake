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

