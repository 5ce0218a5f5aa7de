# quen-pic, the picture converter for authors: PNG and JPEG in, MI3 out. Built next to quen.
find_package(JPEG REQUIRED)
pkg_check_modules(IMAGEQUANT REQUIRED IMPORTED_TARGET imagequant)
pkg_check_modules(STB REQUIRED IMPORTED_TARGET stb)

add_library(quen_pic_lib STATIC ${CMAKE_SOURCE_DIR}/tools/quen-pic/convert.cpp)
target_include_directories(quen_pic_lib PUBLIC ${CMAKE_SOURCE_DIR}/tools/quen-pic)
find_package(Threads REQUIRED)
find_package(OpenMP REQUIRED)
target_link_libraries(quen_pic_lib PUBLIC quen_core PkgConfig::IMAGEQUANT PkgConfig::STB JPEG::JPEG Threads::Threads)
target_link_libraries(quen_pic_lib PRIVATE OpenMP::OpenMP_CXX)

add_executable(quen-pic ${CMAKE_SOURCE_DIR}/tools/quen-pic/main.cpp)
target_link_libraries(quen-pic PRIVATE quen_pic_lib)
set_target_properties(quen-pic PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
