# The start screen end to end in the application's window (app-harness, from app-harness.cmake) under Xvfb,
# in a network namespace of its own with one made-up LAN address; the peer uses 127.0.0.1.
add_test(NAME tools_app_start
         COMMAND unshare -n -- sh -c "ip link set lo up && ip link add tl0 type veth peer name tl1 && ip addr add 192.0.2.10/24 dev tl0 && ip link set tl1 up && ip link set tl0 up && exec ${TL_PYTHON} \"$0\"" ${CMAKE_CURRENT_LIST_DIR}/test_app_start.py)
set(_home ${CMAKE_BINARY_DIR}/testhome/tools_app_start)
file(MAKE_DIRECTORY ${_home})
set_tests_properties(tools_app_start PROPERTIES TIMEOUT 300 LABELS "gui"
    ENVIRONMENT "HOME=${_home};XDG_CONFIG_HOME=${_home}/.config;XDG_DATA_HOME=${_home}/.local/share;XDG_CACHE_HOME=${_home}/.cache;DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/session_bus;DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/system_bus;APP_HARNESS=$<TARGET_FILE:app-harness>;PYTHONPATH=${CMAKE_CURRENT_LIST_DIR};PYTHONDONTWRITEBYTECODE=1")
