# The drawn file chooser on a large folder (Qt Quick, offscreen): bench/file_chooser/main.cpp.
add_executable(bench_file_chooser ${CMAKE_CURRENT_LIST_DIR}/file_chooser/main.cpp)
target_link_libraries(bench_file_chooser PRIVATE tl_roomscreen tl_roomscreenplugin tl_kitplugin tl_kit Qt6::Quick Qt6::Test)
tl_policy(bench_file_chooser)
