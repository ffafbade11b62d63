# Tests of the room screen: its texts (C++) and the screen itself against a store in known states (Qt Quick).

tl_add_qtest(app_roomscreen_text SOURCES ${CMAKE_CURRENT_LIST_DIR}/roomscreen/text_test.cpp LIBS tl_roomscreen)
tl_add_qtest(app_roomscreen_reveal SOURCES ${CMAKE_CURRENT_LIST_DIR}/roomscreen/reveal_test.cpp LIBS tl_roomscreen)

file(GLOB _roomscreen_qml CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/quick_room/*.qml)
tl_add_qtest(app_quick_room SOURCES ${CMAKE_CURRENT_LIST_DIR}/quick_room/main.cpp ${_roomscreen_qml}
             LABELS quick LIBS Qt6::QuickTest tl_roomscreen tl_roomscreenplugin tl_kitplugin tl_kit)
target_compile_definitions(app_quick_room PRIVATE QUICK_TEST_SOURCE_DIR="${CMAKE_CURRENT_LIST_DIR}/quick_room")

# The invite card's code read off the screen again at twice the scale.
add_test(NAME app_quick_room_2x COMMAND app_quick_room RoomViewOnStore::test_inviteCodeOnScreenDecodes)
get_test_property(app_quick_room ENVIRONMENT _quick_room_env)
string(REPLACE "testhome/app_quick_room" "testhome/app_quick_room_2x" _quick_room_env "${_quick_room_env}")
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/testhome/app_quick_room_2x)
set_tests_properties(app_quick_room_2x PROPERTIES LABELS quick TIMEOUT 120
                     ENVIRONMENT "${_quick_room_env};QT_SCALE_FACTOR=2")
