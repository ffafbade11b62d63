# Compile policy for our own targets: warnings are errors.
function(tl_policy target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()

# tl_area_library(name DEPS <libs...>): a static library made of every .cpp/.h in the calling folder
# (recursively, qml/ and resources excluded, and subfolders that are targets of their own).
# Include paths are relative to src/, e.g. "room/ChatSession.h".
function(tl_area_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  # A subfolder with a CMakeLists.txt of its own builds its own target.
  file(GLOB_RECURSE _own ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  foreach(_list ${_own})
    get_filename_component(_dir ${_list} DIRECTORY)
    set(_kept)
    foreach(_src ${_srcs})
      string(FIND "${_src}" "${_dir}/" _at)
      if(NOT _at EQUAL 0)
        list(APPEND _kept ${_src})
      endif()
    endforeach()
    set(_srcs ${_kept})
  endforeach()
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
