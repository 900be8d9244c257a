# Build helpers: every deliverable lands in the runnable tree under bin/,
# found through RPATH $ORIGIN, so the tree runs where it is and once installed.

set(TORVA_RUNTIME_DIR ${CMAKE_BINARY_DIR}/bin)
set(TORVA_TEST_DIR ${CMAKE_BINARY_DIR}/tests)
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${TORVA_RUNTIME_DIR})
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${TORVA_RUNTIME_DIR})
set(CMAKE_ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
set(CMAKE_BUILD_WITH_INSTALL_RPATH ON)
set(CMAKE_INSTALL_RPATH "$ORIGIN")
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX /opt/torva CACHE PATH "Install prefix" FORCE)
endif()

# Both sanitizer builds stop at the first undefined behaviour too.
if(TORVA_FUZZ OR TORVA_ASAN)
  set(TORVA_SANITIZE -fsanitize=address,undefined -fno-sanitize-recover=undefined)
  add_compile_options(${TORVA_SANITIZE} -g)
  add_link_options(${TORVA_SANITIZE})
endif()
if(TORVA_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
elseif(TORVA_ASAN)
  # Whole stacks in the reports.
  add_compile_options(-fno-omit-frame-pointer)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # GCC's flow analysis misreads instrumented code: false uninitialised
    # reads inside <regex> and false overflows into QByteArray data. The
    # plain build keeps both warnings.
    add_compile_options(-Wno-maybe-uninitialized -Wno-stringop-overflow)
  endif()
endif()

# torva_library(NAME SOURCES...): a shared engine or application library.
# In the fuzz build it is static so that the fuzzers link it whole.
function(torva_library name)
  if(TORVA_FUZZ)
    add_library(${name} STATIC ${ARGN})
  else()
    add_library(${name} SHARED ${ARGN})
    install(TARGETS ${name} LIBRARY DESTINATION .)
  endif()
endfunction()

# torva_module(NAME SUFFIX .pfm DIR modules SOURCES...): a loadable module
# placed in DIR of the runnable tree ("" for beside the program).
function(torva_module name)
  cmake_parse_arguments(M "" "SUFFIX;DIR" "SOURCES" ${ARGN})
  if(TORVA_FUZZ)
    add_library(${name} STATIC ${M_SOURCES})
    return()
  endif()
  add_library(${name} MODULE ${M_SOURCES})
  set(rpath "$ORIGIN")
  if(M_DIR)
    set(rpath "$ORIGIN/..")
  endif()
  set_target_properties(${name} PROPERTIES PREFIX "" SUFFIX ${M_SUFFIX}
    LIBRARY_OUTPUT_DIRECTORY ${TORVA_RUNTIME_DIR}/${M_DIR}
    INSTALL_RPATH "${rpath}")
  if(M_DIR)
    install(TARGETS ${name} LIBRARY DESTINATION ${M_DIR})
  else()
    install(TARGETS ${name} LIBRARY DESTINATION .)
  endif()
endfunction()

# Every test names its session bus: none, or one of its own that it starts
# (dbus-run-session names that one to it). With none named, libdbus and
# GLib launch one on the X display (dbus-launch, which desktops install
# with dbus-x11), whose keyring and accessibility daemons outlive the test,
# and a bus of the machine's would give a test the user's keyring.
set(TORVA_TEST_BUS "DBUS_SESSION_BUS_ADDRESS=set:disabled:")
# torva_test_directory(): names it to every test of the calling folder once
# its list is complete, whatever else a test's properties set.
function(torva_test_directory)
  get_property(named DIRECTORY PROPERTY TORVA_TEST_BUS_NAMED)
  if(NOT named)
    set_property(DIRECTORY PROPERTY TORVA_TEST_BUS_NAMED TRUE)
    cmake_language(DEFER CALL torva_name_test_bus)
  endif()
endfunction()
function(torva_name_test_bus)
  get_property(tests DIRECTORY PROPERTY TESTS)
  if(tests)
    set_property(TEST ${tests} APPEND PROPERTY ENVIRONMENT_MODIFICATION "${TORVA_TEST_BUS}")
  endif()
endfunction()

# torva_gtest(NAME SOURCES... LIBS ...): a GoogleTest executable under tests/,
# each test case registered with CTest when ctest runs.
function(torva_gtest name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  set_target_properties(${name} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${TORVA_TEST_DIR}
    INSTALL_RPATH "${TORVA_RUNTIME_DIR}")
  # Parameterised cases carry their own names; without NO_PRETTY_VALUES this
  # CMake would append the printed parameter to each CTest name.
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST NO_PRETTY_VALUES
    WORKING_DIRECTORY ${TORVA_TEST_DIR}
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" ENVIRONMENT_MODIFICATION "${TORVA_TEST_BUS}")
  torva_test_directory()
endfunction()

# torva_fuzz(NAME SOURCES... LIBS ... CORPUS dir): a libFuzzer target, run by
# CTest of the fuzz build for a bounded time on a scratch copy of its seeds.
set(TORVA_FUZZ_SECONDS 20 CACHE STRING "Seconds each fuzz target runs under CTest")
function(torva_fuzz name)
  cmake_parse_arguments(F "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  torva_test_directory()
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz-bin)
  set(work ${CMAKE_BINARY_DIR}/fuzz-bin/${name}.corpus)
  add_test(NAME ${name}
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=1
            UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
            sh -c "rm -rf '${work}' && mkdir -p '${work}' && exec \"$0\" -max_total_time=${TORVA_FUZZ_SECONDS} -timeout=10 -rss_limit_mb=4096 '${work}' '${F_CORPUS}'"
            $<TARGET_FILE:${name}>)
endfunction()

# torva_plugin(NAME SOURCES... LIBS ... [OUTPUT_DIR dir] [FILE_NAME name]): a
# Qt plug-in "NAME.qbv" in plugins/ of the runnable tree (installed there).
# With OUTPUT_DIR it lands in that folder and is not installed (test
# plug-ins); FILE_NAME names the file when the target name must differ
# (test plug-ins of several folders share file names).
function(torva_plugin name)
  cmake_parse_arguments(P "" "OUTPUT_DIR;FILE_NAME" "SOURCES;LIBS" ${ARGN})
  add_library(${name} MODULE ${P_SOURCES})
  target_link_libraries(${name} PRIVATE ${P_LIBS})
  set_target_properties(${name} PROPERTIES PREFIX "" SUFFIX .qbv AUTOMOC ON AUTORCC ON)
  if(P_FILE_NAME)
    set_target_properties(${name} PROPERTIES OUTPUT_NAME ${P_FILE_NAME})
  endif()
  if(P_OUTPUT_DIR)
    set_target_properties(${name} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${P_OUTPUT_DIR}
      INSTALL_RPATH "${TORVA_RUNTIME_DIR}")
  else()
    set_target_properties(${name} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${TORVA_RUNTIME_DIR}/plugins
      INSTALL_RPATH "$ORIGIN/..")
    install(TARGETS ${name} LIBRARY DESTINATION plugins)
  endif()
endfunction()

# torva_qtest(NAME [X11|WM] SOURCES... LIBS ...): a Qt Test executable under
# tests/, registered with CTest and run on the offscreen platform; with X11
# on a virtual X server of its own where Xvfb is there (for what only a
# real screen shows: web pages, pixels that a scroll moves); with WM there
# under openbox where it is installed too (which window stays on top, what a
# click raises), TORVA_WINDOW_MANAGER telling the test that it runs there.
# tests/support/own-display.sh starts both, each test on a display the
# server itself picked free, and ends them with the test.
find_program(TORVA_XVFB Xvfb)
find_program(TORVA_XAUTH xauth)
find_program(TORVA_OPENBOX openbox)
set(TORVA_OWN_DISPLAY)
if(TORVA_XVFB AND TORVA_XAUTH)
  set(TORVA_OWN_DISPLAY ${PROJECT_SOURCE_DIR}/tests/support/own-display.sh)
endif()
function(torva_qtest name)
  cmake_parse_arguments(T "X11;WM" "" "SOURCES;LIBS" ${ARGN})
  torva_test_directory()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} Qt5::Test)
  set_target_properties(${name} PROPERTIES AUTOMOC ON
    RUNTIME_OUTPUT_DIRECTORY ${TORVA_TEST_DIR}
    INSTALL_RPATH "${TORVA_RUNTIME_DIR}")
  # Every QTRY_* wait a hang guard (tests/support/qtry_hang_guard.h).
  target_compile_options(${name} PRIVATE
    "$<$<COMPILE_LANGUAGE:CXX>:-include>" "$<$<COMPILE_LANGUAGE:CXX>:${PROJECT_SOURCE_DIR}/tests/support/qtry_hang_guard.h>")
  set(wm)
  if(T_WM AND TORVA_OPENBOX)
    set(wm --window-manager openbox)
  endif()
  if((T_X11 OR T_WM) AND TORVA_OWN_DISPLAY)
    add_test(NAME ${name} WORKING_DIRECTORY ${TORVA_TEST_DIR}
             COMMAND ${TORVA_OWN_DISPLAY} ${wm} $<TARGET_FILE:${name}>)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=xcb")
  else()
    add_test(NAME ${name} COMMAND ${name} WORKING_DIRECTORY ${TORVA_TEST_DIR})
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  endif()
  if(T_WM)
    # Without a window manager the test skips its whole suite: CTest says
    # so rather than counting it passed.
    set_tests_properties(${name} PROPERTIES SKIP_REGULAR_EXPRESSION "::initTestCase\\(\\) needs a window manager")
  endif()
endfunction()

# torva_long_qtest(NAME): the Qt test NAME waits out bounded ends of the
# program by design, in rows of a few minutes each function. QtTest's
# limit of a function (5 minutes) runs on over the rows of a function and
# over the functions that follow unless its watch thread happens to wake
# between them, so that a loaded machine or the sanitizers make such a
# test meet it: its limit is the whole test's, as long as
# scripts/asan.sh gives a test, and CTest's timeout bounds it.
function(torva_long_qtest name)
  set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT QTEST_FUNCTION_TIMEOUT=1800000)
endfunction()

# torva_icewm_test(NAME TARGET [FUNCTION...]): the Qt test TARGET (only the
# test functions named, when some are) once more under IceWM where it is
# installed, which hands the keyboard and stacks windows otherwise than
# openbox does.
find_program(TORVA_ICEWM icewm)
function(torva_icewm_test name target)
  torva_test_directory()
  if(TORVA_ICEWM AND TORVA_OWN_DISPLAY)
    add_test(NAME ${name} WORKING_DIRECTORY ${TORVA_TEST_DIR}
             COMMAND ${TORVA_OWN_DISPLAY} --window-manager icewm $<TARGET_FILE:${target}> ${ARGN})
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=xcb")
  endif()
endfunction()

# torva_runtime_target(NAME DIR...): a target that builds every target made
# in the folders named and below them, that is, the runnable tree without
# the tests, benchmarks and fuzz targets beside it.
function(torva_runtime_target name)
  set(targets)
  set(dirs)
  foreach(dir ${ARGN})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      list(APPEND dirs ${CMAKE_CURRENT_SOURCE_DIR}/${dir})
    endif()
  endforeach()
  while(dirs)
    list(POP_FRONT dirs dir)
    get_property(below DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${below})
    get_property(made DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target ${made})
      get_target_property(type ${target} TYPE)
      if(NOT type STREQUAL "INTERFACE_LIBRARY")
        list(APPEND targets ${target})
      endif()
    endforeach()
  endwhile()
  add_custom_target(${name})
  add_dependencies(${name} ${targets})
endfunction()
