# Compile policy for our own targets: warnings are errors.
function(tl_policy target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()

# tl_area_library(name DEPS <libs...>): a static library made of every .cpp/.h in the calling folder
# (recursively, qml/ and resources excluded). Include paths are relative to src/, e.g. "room/ChatSession.h".
function(tl_area_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  if(_srcs)
    add_library(${name} STATIC ${_srcs})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC tl_config ${ARG_DEPS})
    tl_policy(${name})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE tl_config ${ARG_DEPS})
  endif()
endfunction()
