# The player's fatal message box in a real X server (Xvfb, xdotool).
add_test(NAME shell_fatal_message_box_in_xvfb
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/shell/xvfb_fatal_box.sh $<TARGET_FILE:quen>)
set_tests_properties(shell_fatal_message_box_in_xvfb PROPERTIES TIMEOUT 90 RESOURCE_LOCK x_server)
