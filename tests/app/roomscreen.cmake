# Tests of the room screen: its texts (C++) and the screen itself against a store in known states (Qt Quick).

tl_add_qtest(app_roomscreen_text SOURCES ${CMAKE_CURRENT_LIST_DIR}/roomscreen/text_test.cpp LIBS tl_roomscreen)
tl_add_qtest(app_roomscreen_reveal SOURCES ${CMAKE_CURRENT_LIST_DIR}/roomscreen/reveal_test.cpp LIBS tl_roomscreen)

file(GLOB _roomscreen_qml CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/quick_room/*.qml)
tl_add_qtest(app_quick_room SOURCES ${CMAKE_CURRENT_LIST_DIR}/quick_room/main.cpp ${_roomscreen_qml}
             LABELS quick LIBS Qt6::QuickTest tl_roomscreen tl_roomscreenplugin tl_kitplugin tl_kit)
target_compile_definitions(app_quick_room PRIVATE QUICK_TEST_SOURCE_DIR="${CMAKE_CURRENT_LIST_DIR}/quick_room")
