# The story engine's tests make their fixtures with the story compiler.
target_link_libraries(quen_tests PRIVATE quen_story_lib)
add_dependencies(quen_tests quen-story)
target_compile_definitions(quen_tests PRIVATE QUEN_STORY_BINARY="$<TARGET_FILE:quen-story>")
target_sources(quen_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/script/story_fixture.cpp)
