# vesk_add_gtest(<target> SOURCES <files...> LIBS <libs...>)
# One GoogleTest executable; every test case shows up in ctest on its own.
# Tests run headless, with a fixed time zone, and may run in parallel.
include(GoogleTest)

set(VESK_TEST_ENV
    "QT_QPA_PLATFORM=offscreen"
    "TZ=Europe/Moscow"
    "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1"
    "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/lsan.supp:print_suppressions=0"
    "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")

function(vesk_add_gtest target)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${target}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "${VESK_TEST_ENV}" TIMEOUT 120)
endfunction()
