# A test program's own sources build for debugging: they take about half the
# time of the build's optimised form, which the libraries they test keep.
function(quorvane_test_program target)
  target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo,Release>:-Og>)
endfunction()

# Every test of the suite requires this fixture: its cleanup, the run's last
# test (tools/test-main), fails naming what the tests left running. A list
# that adds tests ends with quorvane_suite_tests(), which takes each test it
# added; test programs' listed tests take it with their properties.
set(QUORVANE_SUITE_FIXTURE quorvane_suite)
function(quorvane_suite_tests)
  get_property(tests DIRECTORY PROPERTY TESTS)
  if(tests)
    set_property(TEST ${tests} APPEND PROPERTY FIXTURES_REQUIRED ${QUORVANE_SUITE_FIXTURE})
  endif()
endfunction()

# A test program's tests, listed by the program as ctest starts (after each
# build of it). A machine with every core busy may take far longer than
# GoogleTest's default of 5 s to start a program, and a listing that fails
# leaves the whole run with nothing to test.
set(QUORVANE_LISTING_WAIT 300)

# Each library takes every source under its folder; files ending in _test.cpp
# form the library's one test program. New modules need no CMake edit.

function(quorvane_library name dir)
  cmake_parse_arguments(ARG "" "" "LIBS;EXCLUDE_DIRS" ${ARGN})
  file(GLOB_RECURSE all_sources CONFIGURE_DEPENDS "${dir}/*.cpp")
  set(lib_sources "")
  set(test_sources "")
  foreach(src IN LISTS all_sources)
    set(skip FALSE)
    foreach(ex IN LISTS ARG_EXCLUDE_DIRS)
      if(src MATCHES "^${dir}/${ex}/")
        set(skip TRUE)
      endif()
    endforeach()
    if(skip)
      continue()
    endif()
    if(src MATCHES "_test\\.cpp$" OR src MATCHES "/testing/")
      list(APPEND test_sources "${src}")
    else()
      list(APPEND lib_sources "${src}")
    endif()
  endforeach()

  if(lib_sources)
    add_library(${name} STATIC ${lib_sources})
    target_link_libraries(${name} PUBLIC ${ARG_LIBS})
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${ARG_LIBS})
  endif()

  if(test_sources)
    add_executable(${name}_tests ${test_sources})
    target_link_libraries(${name}_tests PRIVATE ${name} quorvane_test_main)
    quorvane_test_program(${name}_tests)
    gtest_discover_tests(${name}_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT ${QUORVANE_LISTING_WAIT}
      PROPERTIES ENVIRONMENT "QUORVANE_TEST_TMP=${CMAKE_BINARY_DIR}/test-tmp"
                 FIXTURES_REQUIRED ${QUORVANE_SUITE_FIXTURE})
  endif()
endfunction()

# Client code for Wayland protocols: each protocol's XML file becomes
# <name>-client-protocol.h and <name>-protocol.c in the build folder,
# compiled into the target, whose sources include the header by that name.
function(quorvane_wayland_protocols target)
  find_program(WAYLAND_SCANNER wayland-scanner REQUIRED)
  set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/wayland-protocols)
  file(MAKE_DIRECTORY ${out_dir})
  foreach(xml IN LISTS ARGN)
    get_filename_component(name ${xml} NAME_WE)
    add_custom_command(
      OUTPUT ${out_dir}/${name}-client-protocol.h ${out_dir}/${name}-protocol.c
      COMMAND ${WAYLAND_SCANNER} client-header ${xml} ${out_dir}/${name}-client-protocol.h
      COMMAND ${WAYLAND_SCANNER} private-code ${xml} ${out_dir}/${name}-protocol.c
      DEPENDS ${xml} VERBATIM)
    target_sources(${target} PRIVATE ${out_dir}/${name}-protocol.c ${out_dir}/${name}-client-protocol.h)
  endforeach()
  target_include_directories(${target} PUBLIC ${out_dir})
endfunction()

# The server side of protocols, for tests that stand in for a compositor:
# <name>-server-protocol.h in the build folder. The protocol's code itself
# comes with the client side (quorvane_wayland_protocols) of the library
# the tests link.
function(quorvane_wayland_server_headers target)
  find_program(WAYLAND_SCANNER wayland-scanner REQUIRED)
  set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/wayland-server-protocols)
  file(MAKE_DIRECTORY ${out_dir})
  foreach(xml IN LISTS ARGN)
    get_filename_component(name ${xml} NAME_WE)
    add_custom_command(
      OUTPUT ${out_dir}/${name}-server-protocol.h
      COMMAND ${WAYLAND_SCANNER} server-header ${xml} ${out_dir}/${name}-server-protocol.h
      DEPENDS ${xml} VERBATIM)
    target_sources(${target} PRIVATE ${out_dir}/${name}-server-protocol.h)
  endforeach()
  target_include_directories(${target} PRIVATE ${out_dir})
endfunction()
