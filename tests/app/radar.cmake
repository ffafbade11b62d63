# The nearby radar's geometry (C++) and the radar and hotspot card on the start screen (Qt Quick).

tl_add_qtest(app_radargeometry SOURCES ${CMAKE_CURRENT_LIST_DIR}/radar/radar_test.cpp LIBS tl_app)
