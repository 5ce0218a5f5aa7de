# The picture benchmarks convert their pictures with quen-pic's code.
target_link_libraries(quen_bench PRIVATE quen_pic_lib)
