# The nearby radar's geometry (C++) and the radar and hotspot card on the start screen (Qt Quick).

tl_add_qtest(app_radargeometry SOURCES ${CMAKE_CURRENT_LIST_DIR}/radar/radar_test.cpp LIBS tl_app)

file(GLOB _start_qml CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/quick_start/*.qml)
tl_add_qtest(app_quick_start SOURCES ${CMAKE_CURRENT_LIST_DIR}/quick_start/main.cpp ${_start_qml}
             LABELS quick LIBS Qt6::QuickTest tl_app tl_appplugin)
target_compile_definitions(app_quick_start PRIVATE QUICK_TEST_SOURCE_DIR="${CMAKE_CURRENT_LIST_DIR}/quick_start")
