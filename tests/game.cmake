# The demo game: its stories pass the story checker without a word (checked together, as a story
# change names another story of the set), and the real player plays it in a real X server
# (Xvfb, xdotool, xwd, ImageMagick).
add_test(NAME demo_stories_check_clean
  COMMAND bash -c "out=$(\"$0\" check \"$@\" 2>&1); rc=$?; echo \"$out\"; [ $rc -eq 0 ] && [ -z \"$out\" ]"
          $<TARGET_FILE:quen-story> ${QUEN_GAME_STORY_SOURCES})
add_test(NAME demo_game_in_xvfb
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/game/xvfb_demo.sh $<TARGET_FILE:quen> ${QUEN_GAME_DIR}
          $<TARGET_FILE:xwin_tool>)
set_tests_properties(demo_stories_check_clean demo_game_in_xvfb PROPERTIES TIMEOUT 120)
