# The SDL host in a real X server: a probe program of the tests' own, driven by xdotool and read
# back from screenshots of the X display. Needs Xvfb, xdotool, xwd and ImageMagick.
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)

add_executable(sdl_probe ${CMAKE_CURRENT_SOURCE_DIR}/host/sdl_probe.cpp)
target_link_libraries(sdl_probe PRIVATE quen_core)
add_executable(xwin_tool ${CMAKE_CURRENT_SOURCE_DIR}/host/xwin_tool.cpp)
target_link_libraries(xwin_tool PRIVATE PkgConfig::X11)

add_test(NAME sdl_host_in_xvfb
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/host/xvfb_probe.sh
          $<TARGET_FILE:sdl_probe> $<TARGET_FILE:xwin_tool>)
# Tests in a real X server run one at a time: timing-sensitive xdotool steps are unreliable on a
# loaded machine.
set_tests_properties(sdl_host_in_xvfb PROPERTIES TIMEOUT 90 RESOURCE_LOCK x_server)

# Process-level exits of the hosts: no display for the SDL host, a program that never polls in
# the headless one.
add_test(NAME sdl_host_without_display
  COMMAND bash -c "out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QUEN_VIDEO SDL_VIDEODRIVER=x11 \"$0\" 2>&1); rc=$?; echo \"$out\"; [ $rc -eq 2 ] && [[ $out == *QUEN_VIDEO=headless* ]]"
          $<TARGET_FILE:sdl_probe>)
add_test(NAME headless_deadlock_exit3
  COMMAND bash -c "out=$(QUEN_VIDEO=headless \"$0\" retrace 2>&1); rc=$?; echo \"$out\"; [ $rc -eq 3 ] && [[ $out == *'no idle point for 100000 frames'* ]]"
          $<TARGET_FILE:sdl_probe>)
set_tests_properties(sdl_host_without_display headless_deadlock_exit3 PROPERTIES TIMEOUT 60)
