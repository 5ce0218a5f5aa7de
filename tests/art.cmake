# The picture test reads what scenegen draws, so the pictures are built with the test program.
add_dependencies(quen_tests game_art)
