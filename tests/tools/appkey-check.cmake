# A companion-app key holding quotes and backslashes builds into exactly its bytes.
add_test(NAME tools_appkey_bytes
         COMMAND ${CMAKE_CTEST_COMMAND} --build-and-test ${CMAKE_CURRENT_LIST_DIR}/appkey-check
                 ${CMAKE_CURRENT_BINARY_DIR}/appkey-check --build-generator ${CMAKE_GENERATOR}
                 --build-options -DTL_SOURCE_DIR=${PROJECT_SOURCE_DIR} -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER}
                 --test-command appkey_check)
set_tests_properties(tools_appkey_bytes PROPERTIES TIMEOUT 300)
