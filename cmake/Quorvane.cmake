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
# build of it), each requiring the suite's fixture. A machine with every
# core busy may take far longer than GoogleTest's default of 5 s to start a
# program. A listing that fails stops ctest before it runs anything, so the
# program is asked first: one that can't list its tests (it hangs or
# crashes) has a single failing test that says so, and the suite runs on.
set(QUORVANE_LISTING_WAIT 300)
function(quorvane_discover_tests target)
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT ${QUORVANE_LISTING_WAIT}
    PROPERTIES FIXTURES_REQUIRED ${QUORVANE_SUITE_FIXTURE} ${ARGN})
  # The file GoogleTest's listing left for ctest to read, and the list it
  # writes beside it: read in their place is a file that asks first.
  get_property(includes DIRECTORY PROPERTY TEST_INCLUDE_FILES)
  list(POP_BACK includes listing)
  string(REGEX REPLACE "_include\\.cmake$" "_tests.cmake" listed "${listing}")
  set(asked "${CMAKE_CURRENT_BINARY_DIR}/${target}_asked.cmake")
  file(GENERATE OUTPUT "${asked}" CONTENT "\
set(program [==[$<TARGET_FILE:${target}>]==])
if(EXISTS \"\${program}\" AND (NOT EXISTS [==[${listed}]==] OR NOT [==[${listed}]==] IS_NEWER_THAN \"\${program}\"))
  execute_process(COMMAND \"\${program}\" --gtest_list_tests TIMEOUT ${QUORVANE_LISTING_WAIT}
    RESULT_VARIABLE result OUTPUT_QUIET ERROR_QUIET)
  if(NOT result EQUAL 0)
    add_test(${target}_lists_its_tests \"\${program}\" --gtest_list_tests)
    set_tests_properties(${target}_lists_its_tests PROPERTIES FIXTURES_REQUIRED ${QUORVANE_SUITE_FIXTURE})
    return()
  endif()
endif()
include([==[${listing}]==])
")
  set_property(DIRECTORY PROPERTY TEST_INCLUDE_FILES ${includes} "${asked}")
endfunction()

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
    quorvane_discover_tests(${name}_tests ENVIRONMENT "QUORVANE_TEST_TMP=${CMAKE_BINARY_DIR}/test-tmp")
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
