# Qt Quick tests of the support pages: offscreen, software rendering, QML files in quick/.
tl_add_qtest(support_quick
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/quick/tst_support_quick.cpp
  LIBS tl_supportplugin tl_kitplugin Qt6::QuickTest Qt6::QuickControls2
  LABELS quick
  TIMEOUT 120)
target_compile_definitions(support_quick PRIVATE QUICK_TEST_SOURCE_DIR="${CMAKE_CURRENT_LIST_DIR}/quick")
