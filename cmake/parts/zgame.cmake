# The bundled demo game, built into ${CMAKE_BINARY_DIR}/game as a folder the player plays:
# pictures drawn by scenegen and converted by quen-pic, stories compiled by quen-story, music by
# quen-music (music.cmake). Included after the tools' parts, whose targets it uses.
set(QUEN_GAME_DIR ${CMAKE_BINARY_DIR}/game)

set(QUEN_GAME_PICTURES)
# QUEN_ART_PICTURES: the drawn pictures, PIC000.png ... (scenegen.cmake, included before this).
foreach(src ${QUEN_ART_PICTURES})
  get_filename_component(name ${src} NAME_WE)
  set(out ${QUEN_GAME_DIR}/${name}.MI3)
  # The art is drawn on its own 16-colour palette already: keep it exactly.
  add_custom_command(
    OUTPUT ${out}
    COMMAND quen-pic --palette ${src} --dither none ${src} ${out}
    DEPENDS quen-pic ${src}
    COMMENT "Converting ${name}"
    VERBATIM)
  list(APPEND QUEN_GAME_PICTURES ${out})
endforeach()

set(QUEN_GAME_OUTPUTS ${QUEN_GAME_PICTURES})

if(TARGET quen-story)
  file(GLOB QUEN_GAME_STORY_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/game/stories/*.story)
  set(QUEN_GAME_STORIES)
  foreach(src ${QUEN_GAME_STORY_SOURCES})
    # story01.story holds story 1, and so on: the file name gives the output names.
    get_filename_component(stem ${src} NAME_WE)
    string(REGEX REPLACE "^story" "" num "${stem}")
    list(APPEND QUEN_GAME_STORIES ${QUEN_GAME_DIR}/STORY${num}.ADV ${QUEN_GAME_DIR}/STORY${num}.IDX)
  endforeach()
  if(QUEN_GAME_STORY_SOURCES)
    add_custom_command(
      OUTPUT ${QUEN_GAME_STORIES}
      COMMAND quen-story compile ${QUEN_GAME_STORY_SOURCES} -o ${QUEN_GAME_DIR}
      DEPENDS quen-story ${QUEN_GAME_STORY_SOURCES}
      COMMENT "Compiling the demo game's stories"
      VERBATIM)
    list(APPEND QUEN_GAME_OUTPUTS ${QUEN_GAME_STORIES})
  endif()
endif()

add_custom_target(game ALL DEPENDS ${QUEN_GAME_OUTPUTS})
add_dependencies(game game_music game_art)
add_dependencies(quen game)
