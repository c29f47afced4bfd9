# The Windows build: system libraries, the Asio headers, GoogleTest from Debian's sources
# and a Wine prefix of the build's own in which every test program runs.

# Debian's Asio lives in /usr/include, which a cross compiler must not search (the host's C
# library headers would win over MinGW's). A folder of links to Asio alone stands in for it.
set(TARNWICK_ASIO_INCLUDE ${CMAKE_BINARY_DIR}/asio-include)
file(MAKE_DIRECTORY ${TARNWICK_ASIO_INCLUDE})
foreach(entry asio.hpp asio)
  if(NOT EXISTS ${TARNWICK_ASIO_INCLUDE}/${entry})
    file(CREATE_LINK /usr/include/${entry} ${TARNWICK_ASIO_INCLUDE}/${entry} SYMBOLIC)
  endif()
endforeach()

set(TARNWICK_WINE /usr/lib/wine/wine64)
set(TARNWICK_WINESERVER /usr/lib/wine/wineserver)
set(TARNWICK_WINEPREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
# Every Wine process of this build runs in its own prefix, never the user's ~/.wine, and
# without Wine's own messages, which would land on the program's standard error.
set(TARNWICK_WINE_ENV WINEPREFIX=${TARNWICK_WINEPREFIX} WINEDEBUG=-all)

# The system libraries and settings of every Windows target, on an interface target.
function(tarnwick_windows_core target)
  # windows.h must come in lean, or Asio's winsock2.h clashes with its winsock.h.
  target_compile_definitions(${target} INTERFACE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00
                             UNICODE _UNICODE)
  target_include_directories(${target} SYSTEM INTERFACE ${TARNWICK_ASIO_INCLUDE})
  target_link_libraries(${target} INTERFACE winhttp bcrypt crypt32 shell32 ole32 uuid ws2_32
                        mswsock)
endfunction()

function(tarnwick_windows_gtest)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  if(NOT TARGET GTest::gtest)
    add_library(GTest::gtest ALIAS gtest)
    add_library(GTest::gtest_main ALIAS gtest_main)
  endif()
endfunction()

# A new prefix takes Wine many seconds to build, and the services it starts then keep the
# standard streams of the first process open: whoever reads that process's output would
# wait forever. So the prefix is built once, by a step whose streams lead nowhere, before
# the test programs are first run (test discovery runs them right after linking).
set(TARNWICK_WINE_WARM_SCRIPT ${CMAKE_BINARY_DIR}/wine-warm.sh)
file(WRITE ${TARNWICK_WINE_WARM_SCRIPT} "#!/bin/sh
export WINEPREFIX='${TARNWICK_WINEPREFIX}' WINEDEBUG=-all
'${TARNWICK_WINESERVER}' -p </dev/null >/dev/null 2>&1
'${TARNWICK_WINE}' wineboot </dev/null >/dev/null 2>&1
if [ \"$1\" = stop ]; then '${TARNWICK_WINESERVER}' -k </dev/null >/dev/null 2>&1; fi
exit 0
")
file(CHMOD ${TARNWICK_WINE_WARM_SCRIPT} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
     GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/wine-prefix.stamp
  COMMAND ${TARNWICK_WINE_WARM_SCRIPT} stop
  COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/wine-prefix.stamp
  COMMENT "Building the Wine prefix of the tests"
  VERBATIM)
add_custom_target(wine_prefix DEPENDS ${CMAKE_BINARY_DIR}/wine-prefix.stamp)

# ctest keeps one Wine server up for the whole run (each test program then starts in a
# fraction of a second) and stops it, with every process of the prefix, at the end. Without
# it each Wine process would start a server of its own when none runs, with that process's
# limits: a test that lowers the open-file limit would leave every later test a server that
# runs out of descriptors. Called once testing is set up (include(CTest)).
set(TARNWICK_TEST_FIXTURE FIXTURES_REQUIRED wine)
function(tarnwick_windows_test_fixture)
  add_test(NAME wine.start COMMAND ${TARNWICK_WINE_WARM_SCRIPT})
  add_test(NAME wine.stop COMMAND ${CMAKE_COMMAND} -E env ${TARNWICK_WINE_ENV}
                                  ${TARNWICK_WINESERVER} -k)
  set_tests_properties(wine.start PROPERTIES FIXTURES_SETUP wine TIMEOUT 120)
  set_tests_properties(wine.stop PROPERTIES FIXTURES_CLEANUP wine)
endfunction()

# Now and then (about once in a few hundred starts on a busy machine) a Wine process ends
# with a failure before the program has printed a byte. A test program always prints before
# it tests anything, so such a start is run once more, and says so; a program that fails
# before printing twice in a row fails its test as before.
set(TARNWICK_WINE_RUN_SCRIPT ${CMAKE_BINARY_DIR}/wine-run.sh)
file(WRITE ${TARNWICK_WINE_RUN_SCRIPT} "#!/bin/sh
export WINEPREFIX='${TARNWICK_WINEPREFIX}' WINEDEBUG=-all
out=$(mktemp) || exit 1
trap 'rm -f \"$out\"' EXIT
for try in 1 2; do
  '${TARNWICK_WINE}' \"$@\" >\"$out\"
  status=$?
  if [ $status -eq 0 ] || [ -s \"$out\" ] || [ $try -eq 2 ]; then
    cat \"$out\"
    exit $status
  fi
  echo \"wine-run.sh: $1 ended with status $status before printing anything; running it once more\" >&2
done
")
file(CHMOD ${TARNWICK_WINE_RUN_SCRIPT} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
     GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

function(tarnwick_windows_tests target)
  set_property(TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR ${TARNWICK_WINE_RUN_SCRIPT})
  add_dependencies(${target} wine_prefix)
endfunction()
