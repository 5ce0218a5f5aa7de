# The demo game's source pictures: scenegen draws them as indexed 16-colour PNG files into
# game/art/ of the build tree (PIC000.png ... PIC010.png, target game_art). Each is already a valid
# picture file; converting one with its own palette and no dither keeps it exactly:
#   quen-pic --palette PIC003.png --dither none PIC003.png PIC003.MI3
# (a plain conversion would choose and order a palette of its own and dither the art again).
add_executable(scenegen
  tools/scenegen/main.cpp
  tools/scenegen/canvas.cpp
  tools/scenegen/scenes.cpp)
target_link_libraries(scenegen PRIVATE PkgConfig::PNG)

set(QUEN_ART_DIR ${CMAKE_BINARY_DIR}/game/art)
set(QUEN_ART_PICTURES)
foreach(n RANGE 0 10)
  string(LENGTH "${n}" len)
  if(len EQUAL 1)
    set(name "PIC00${n}.png")
  else()
    set(name "PIC0${n}.png")
  endif()
  list(APPEND QUEN_ART_PICTURES ${QUEN_ART_DIR}/${name})
endforeach()

add_custom_command(
  OUTPUT ${QUEN_ART_PICTURES}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${QUEN_ART_DIR}
  COMMAND scenegen ${QUEN_ART_DIR}
  DEPENDS scenegen
  COMMENT "Drawing the demo game's pictures"
  VERBATIM)
add_custom_target(game_art ALL DEPENDS ${QUEN_ART_PICTURES})
