# Fuzz targets: fuzz/NAME_fuzz.cpp, each an LLVMFuzzerTestOneInput. With -DQUEN_FUZZ=ON (clang,
# together with -DQUEN_SANITIZE=ON; tools/fuzz.sh does it all) they become libFuzzer programs
# quen_fuzz_NAME. In the normal builds each is linked with a small main instead, and the test
# fuzz_replay.NAME feeds it every file of fuzz/corpus/NAME: seeds and the inputs of crashes found.
option(QUEN_FUZZ "Build the libFuzzer targets (clang, with QUEN_SANITIZE)" OFF)

if(QUEN_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "QUEN_FUZZ needs clang (CMAKE_CXX_COMPILER=clang++-14)")
  endif()
  if(NOT QUEN_SANITIZE)
    message(FATAL_ERROR "QUEN_FUZZ needs QUEN_SANITIZE=ON")
  endif()
  # Coverage for everything the targets reach; the engine itself is linked to the targets only.
  string(APPEND CMAKE_CXX_FLAGS " -fsanitize=fuzzer-no-link"
         " -fsanitize-coverage-ignorelist=${CMAKE_SOURCE_DIR}/fuzz/coverage_ignore.txt")
  string(APPEND CMAKE_C_FLAGS " -fsanitize=fuzzer-no-link")
endif()

add_library(quen_fuzz_support STATIC ${CMAKE_SOURCE_DIR}/fuzz/fuzz_support.cpp)
target_include_directories(quen_fuzz_support PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(quen_fuzz_support PUBLIC quen_core)

function(quen_fuzz_target name)
  set(src ${CMAKE_SOURCE_DIR}/fuzz/${name}_fuzz.cpp)
  if(QUEN_FUZZ)
    add_executable(quen_fuzz_${name} ${src})
    target_link_libraries(quen_fuzz_${name} PRIVATE quen_fuzz_support ${ARGN})
    target_link_options(quen_fuzz_${name} PRIVATE -fsanitize=fuzzer)
  elseif(QUEN_TESTS)
    add_executable(quen_fuzz_replay_${name} ${src} ${CMAKE_SOURCE_DIR}/fuzz/replay_main.cpp)
    target_link_libraries(quen_fuzz_replay_${name} PRIVATE quen_fuzz_support ${ARGN})
    add_test(NAME fuzz_replay.${name}
             COMMAND quen_fuzz_replay_${name} ${CMAKE_SOURCE_DIR}/fuzz/corpus/${name})
    set_tests_properties(fuzz_replay.${name} PROPERTIES TIMEOUT 300)
  endif()
endfunction()

# Each target is added once the code it drives is part of the build.
function(quen_fuzz_targets)
  quen_fuzz_target(music)
  quen_fuzz_target(mi3)
  if(EXISTS ${CMAKE_SOURCE_DIR}/src/shell/flags.cpp)
    quen_fuzz_target(flags)
  endif()
  if(EXISTS ${CMAKE_SOURCE_DIR}/src/shell/machine_state.cpp AND
     EXISTS ${CMAKE_SOURCE_DIR}/src/script/interpreter.cpp)
    quen_fuzz_target(story)
  endif()
  if(TARGET quen_story_lib)
    quen_fuzz_target(compile quen_story_lib)
    quen_fuzz_target(decompile quen_story_lib)
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL quen_fuzz_targets)
