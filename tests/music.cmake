# The music compiler's tests and the fixtures built with it.
target_link_libraries(quen_tests PRIVATE quen_music_compiler)
