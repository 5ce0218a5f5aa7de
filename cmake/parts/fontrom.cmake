# The kanji font ROM: quen_fontrom turns a JIS X 0208 16-dot bitmap font from Debian's archive
# (xfonts-shinonome) into C++ source that is compiled into quen_core. The player itself needs
# neither FreeType nor the font file.
pkg_check_modules(FREETYPE REQUIRED IMPORTED_TARGET freetype2)

find_file(QUEN_FONTROM_FONT NAMES shnmk16.pcf.gz shnmk16.pcf
  PATHS /usr/share/fonts/X11/misc /usr/local/share/fonts/X11/misc
  DOC "JIS X 0208 16-dot bitmap font the kanji font ROM is built from")
if(NOT QUEN_FONTROM_FONT)
  message(FATAL_ERROR "shnmk16.pcf.gz not found: install xfonts-shinonome (tools/setup-deps.sh) "
                      "or set QUEN_FONTROM_FONT")
endif()

add_executable(quen_fontrom ${CMAKE_SOURCE_DIR}/tools/fontrom/fontrom.cpp)
target_link_libraries(quen_fontrom PRIVATE PkgConfig::FREETYPE)

set(QUEN_FONTROM_SOURCE ${CMAKE_BINARY_DIR}/generated/font_rom_data.cpp)
add_custom_command(
  OUTPUT ${QUEN_FONTROM_SOURCE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
  COMMAND quen_fontrom ${QUEN_FONTROM_FONT} ${QUEN_FONTROM_SOURCE}
  DEPENDS quen_fontrom ${QUEN_FONTROM_FONT}
  COMMENT "Building the kanji font ROM from ${QUEN_FONTROM_FONT}"
  VERBATIM)
target_sources(quen_core PRIVATE ${QUEN_FONTROM_SOURCE})
