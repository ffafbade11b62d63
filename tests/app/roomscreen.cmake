# Tests of the room screen: its texts (C++) and the screen itself against a store in known states (Qt Quick).

tl_add_qtest(app_roomscreen_text SOURCES ${CMAKE_CURRENT_LIST_DIR}/roomscreen/text_test.cpp LIBS tl_roomscreen)
tl_add_qtest(app_roomscreen_reveal SOURCES ${CMAKE_CURRENT_LIST_DIR}/roomscreen/reveal_test.cpp LIBS tl_roomscreen)

file(GLOB _roomscreen_qml CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/quick_room/*.qml)
tl_add_qtest(app_quick_room SOURCES ${CMAKE_CURRENT_LIST_DIR}/quick_room/main.cpp ${_roomscreen_qml}
             LABELS quick LIBS Qt6::QuickTest tl_roomscreen tl_roomscreenplugin tl_kitplugin tl_kit)
target_compile_definitions(app_quick_room PRIVATE QUICK_TEST_SOURCE_DIR="${CMAKE_CURRENT_LIST_DIR}/quick_room")

# The invite card's code read off the screen again at other scales, fractional ones included.
get_test_property(app_quick_room ENVIRONMENT _quick_room_env)
foreach(_scale 1.25 1.5 2)
  string(REPLACE "." "_" _suffix "${_scale}x")
  set(_name app_quick_room_${_suffix})
  add_test(NAME ${_name} COMMAND app_quick_room RoomViewOnStore::test_inviteCodeOnScreenDecodes)
  string(REPLACE "testhome/app_quick_room" "testhome/${_name}" _env "${_quick_room_env}")
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/testhome/${_name})
  set_tests_properties(${_name} PROPERTIES LABELS quick TIMEOUT 120 ENVIRONMENT "${_env};QT_SCALE_FACTOR=${_scale}")
endforeach()
