# The picture tests write PNG files of their own (zlib) and convert pictures with quen-pic's code.
find_package(ZLIB REQUIRED)
target_link_libraries(quen_tests PRIVATE ZLIB::ZLIB)
target_link_libraries(quen_tests PRIVATE quen_pic_lib)
