# The headless room driven by integration tests, and the tests that drive it.
add_executable(room-harness ${CMAKE_CURRENT_LIST_DIR}/room-harness/main.cpp)
target_link_libraries(room-harness PRIVATE tl_room tl_platform Qt6::Core Qt6::Gui Qt6::Network)
tl_policy(room-harness)

# Integration tests in Python. Each runs in a network namespace of its own (root), so port 9898 and
# everything the room announces stay inside it.
set(_harness_env "ROOM_HARNESS=$<TARGET_FILE:room-harness>;TL_APP_KEY=${TL_APP_KEY};PYTHONPATH=${CMAKE_CURRENT_LIST_DIR};PYTHONDONTWRITEBYTECODE=1")
function(tl_harness_test name script)
  cmake_parse_arguments(ARG "" "TIMEOUT" "" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 180)
  endif()
  add_test(NAME ${name}
           COMMAND unshare -n -- sh -c "ip link set lo up && exec ${TL_PYTHON} \"$0\"" ${CMAKE_CURRENT_LIST_DIR}/${script})
  set(_home ${CMAKE_BINARY_DIR}/testhome/${name})
  file(MAKE_DIRECTORY ${_home})
  set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS "integration"
      ENVIRONMENT "HOME=${_home};XDG_CONFIG_HOME=${_home}/.config;XDG_DATA_HOME=${_home}/.local/share;XDG_CACHE_HOME=${_home}/.cache;DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/session_bus;DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/system_bus;${_harness_env}")
endfunction()
tl_harness_test(tools_room_invite test_room_invite.py)
tl_harness_test(tools_room_inhibitor test_room_inhibitor.py)
# Builds its own network and mount namespaces.
add_test(NAME tools_room_dnssd COMMAND ${TL_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/test_room_dnssd.py)
set(_home ${CMAKE_BINARY_DIR}/testhome/tools_room_dnssd)
file(MAKE_DIRECTORY ${_home})
set_tests_properties(tools_room_dnssd PROPERTIES TIMEOUT 180 LABELS "integration"
    ENVIRONMENT "HOME=${_home};XDG_CONFIG_HOME=${_home}/.config;DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/session_bus;${_harness_env}")
tl_harness_test(tools_room_admission test_room_admission.py)
tl_harness_test(tools_room_texts test_room_texts.py)
tl_harness_test(tools_room_guest test_room_guest.py)
tl_harness_test(tools_room_files test_room_files.py)
tl_harness_test(tools_room_hostile test_room_hostile.py TIMEOUT 420)
tl_harness_test(tools_room_link test_room_link.py TIMEOUT 300)
