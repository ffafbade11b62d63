# support_screens: renders every support page, light and dark, into PNG files (not a test).
add_executable(support_screens ${CMAKE_CURRENT_LIST_DIR}/screens/support_screens.cpp)
target_link_libraries(support_screens PRIVATE tl_supportplugin tl_kitplugin tl_support Qt6::Quick Qt6::QuickControls2)
target_compile_definitions(support_screens PRIVATE TL_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
tl_policy(support_screens)
