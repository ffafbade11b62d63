# The pairing sheet: its settings-panel commands, and Qt Quick tests of the sheet over a real pairing
# service (offscreen, software rendering, QML files in sheet/quick/).
tl_add_qtest(bluetooth_settingspanels
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sheet/tst_settingspanels.cpp
  LIBS tl_pairingsheet)

tl_add_qtest(bluetooth_pairingsheet_quick
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sheet/quick/tst_pairingsheet_quick.cpp
  LIBS tl_pairingsheetplugin tl_kitplugin Qt6::QuickTest Qt6::QuickControls2
  LABELS quick
  TIMEOUT 120)
target_compile_definitions(bluetooth_pairingsheet_quick PRIVATE
  QUICK_TEST_SOURCE_DIR="${CMAKE_CURRENT_LIST_DIR}/sheet/quick")

# The sheet over a pairing through the fake bluetoothd on a private bus.
tl_add_qtest(bluetooth_pairingsheet_bluez
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sheet/bluez/tst_pairingsheet_bluez.cpp
  LIBS tl_pairingsheetplugin tl_kitplugin Qt6::QuickControls2
  LABELS quick
  TIMEOUT 120)
