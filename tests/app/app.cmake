# Tests of the app shell and its QML kit (registered here: they link the kit and the app).

tl_add_qtest(app_kit SOURCES ${CMAKE_CURRENT_LIST_DIR}/kit/kit_test.cpp LIBS tl_kitplugin tl_kit Qt6::Quick)
tl_add_qtest(app_rendering SOURCES ${CMAKE_CURRENT_LIST_DIR}/kit/rendering_test.cpp
             LIBS tl_app tl_kitplugin tl_kit Qt6::Quick)

# Qt Quick tests: one executable per folder, QML next to its main.cpp.
function(tl_add_quicktest name dir)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB _qml CONFIGURE_DEPENDS ${dir}/*.qml)
  tl_add_qtest(${name} SOURCES ${dir}/main.cpp ${_qml} LABELS quick LIBS Qt6::QuickTest ${ARG_LIBS})
  target_compile_definitions(${name} PRIVATE QUICK_TEST_SOURCE_DIR="${dir}")
endfunction()

tl_add_quicktest(app_quick_kit ${CMAKE_CURRENT_LIST_DIR}/quick_kit LIBS tl_kitplugin tl_kit)

tl_add_qtest(app_rootcontroller SOURCES ${CMAKE_CURRENT_LIST_DIR}/root/rootcontroller_test.cpp LIBS tl_app)
tl_add_quicktest(app_quick_root ${CMAKE_CURRENT_LIST_DIR}/quick_root LIBS tl_app tl_appplugin)
tl_add_qtest(app_jointarget SOURCES ${CMAKE_CURRENT_LIST_DIR}/join/jointarget_test.cpp LIBS tl_app)

# The application's window with the fake bluetoothd on a private bus standing in for the system bus.
tl_add_qtest(app_quit SOURCES ${CMAKE_CURRENT_LIST_DIR}/quit/appquit_test.cpp LIBS tl_app tl_appplugin
             LABELS quick TIMEOUT 120)

# Quitting with the NetworkManager fake on a private bus.
tl_add_qtest(app_quithotspot SOURCES ${CMAKE_CURRENT_LIST_DIR}/quit/quithotspot_test.cpp LIBS tl_app)
