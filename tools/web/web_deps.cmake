# The libraries of the web build, under the names the native build gives them: zlib, libpng and
# SDL2 from the sysroot that tools/web/build-sysroot.sh builds, FluidSynth as a bridge to the
# synthesizer the page loads (tools/web/fluidsynth_bridge.cpp).
set(QUEN_WEB_SYSROOT "" CACHE PATH "The web build's sysroot (tools/web/build-sysroot.sh)")
if(NOT EXISTS "${QUEN_WEB_SYSROOT}/lib/libSDL2.a")
  message(FATAL_ERROR "QUEN_WEB_SYSROOT must name a sysroot made by tools/web/build-sysroot.sh")
endif()

add_library(PkgConfig::PNG INTERFACE IMPORTED)
set_target_properties(PkgConfig::PNG PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${QUEN_WEB_SYSROOT}/include"
  INTERFACE_LINK_LIBRARIES "${QUEN_WEB_SYSROOT}/lib/libpng.a;${QUEN_WEB_SYSROOT}/lib/libz.a")

add_library(PkgConfig::ZLIB INTERFACE IMPORTED)
set_target_properties(PkgConfig::ZLIB PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${QUEN_WEB_SYSROOT}/include"
  INTERFACE_LINK_LIBRARIES "${QUEN_WEB_SYSROOT}/lib/libz.a")

add_library(PkgConfig::SDL2 INTERFACE IMPORTED)
set_target_properties(PkgConfig::SDL2 PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${QUEN_WEB_SYSROOT}/include/SDL2"
  INTERFACE_LINK_LIBRARIES "${QUEN_WEB_SYSROOT}/lib/libSDL2.a")

add_library(quen_fluidsynth_bridge STATIC ${CMAKE_CURRENT_LIST_DIR}/fluidsynth_bridge.cpp)
target_include_directories(quen_fluidsynth_bridge PUBLIC ${CMAKE_CURRENT_LIST_DIR}/include)
add_library(PkgConfig::FLUIDSYNTH ALIAS quen_fluidsynth_bridge)
