# The application's window driven from outside (tests/tools/app-harness), and the end-to-end tests that
# run it and the real executable under Xvfb with raw-socket peers.
qt_add_executable(app-harness ${CMAKE_CURRENT_LIST_DIR}/app-harness/main.cpp)
target_link_libraries(app-harness PRIVATE tl_app tl_appplugin tl_testsupport Qt6::Test Qt6::Quick)
tl_policy(app-harness)

# Each in a network namespace of its own with one made-up LAN address, so port 9898 and everything the
# room announces stay inside it; the peers use 127.0.0.1.
function(tl_add_app_e2e_test name script)
  add_test(NAME ${name}
           COMMAND unshare -n -- sh -c "ip link set lo up && ip link add tl0 type veth peer name tl1 && ip addr add 192.0.2.10/24 dev tl0 && ip link set tl1 up && ip link set tl0 up && exec ${TL_PYTHON} \"$0\"" ${CMAKE_CURRENT_LIST_DIR}/${script})
  set(_home ${CMAKE_BINARY_DIR}/testhome/${name})
  file(MAKE_DIRECTORY ${_home})
  set_tests_properties(${name} PROPERTIES TIMEOUT 240 LABELS "gui"
      ENVIRONMENT "HOME=${_home};XDG_CONFIG_HOME=${_home}/.config;XDG_DATA_HOME=${_home}/.local/share;XDG_CACHE_HOME=${_home}/.cache;DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/session_bus;DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/system_bus;APP_HARNESS=$<TARGET_FILE:app-harness>;APP_BINARY=$<TARGET_FILE:tandemleaf-velmoray>;PYTHONPATH=${CMAKE_CURRENT_LIST_DIR};PYTHONDONTWRITEBYTECODE=1")
endfunction()

tl_add_app_e2e_test(tools_app_room test_app_room.py)
# Quitting the window (the window manager's close, Ctrl+Q) while hosting.
tl_add_app_e2e_test(tools_app_quit test_app_quit.py)
