# vesk_add_gtest(<target> [QT] [SERIAL] [TIMEOUT <seconds>] SOURCES <files...> LIBS <libs...>)
# One GoogleTest program; every test case shows up in ctest on its own. The program's
# main fixes the time zone, chooses a headless Qt platform and builds in the sanitizer
# settings; QT gives it one QApplication. Tests may run in parallel; SERIAL runs the
# program's tests alone, for tests that measure time on the steady clock. TIMEOUT (default
# 300 s) is each test's limit, for tests that wait on whole programs: only a bound for a
# failure, it leaves a test that takes seconds on an idle machine room beside a parallel build.
include(GoogleTest)

set(VESK_TESTING_DIR ${PROJECT_SOURCE_DIR}/testing)

function(vesk_add_gtest target)
  cmake_parse_arguments(ARG "QT;SERIAL" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES} ${VESK_TESTING_DIR}/TestDefaults.cpp)
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock)
  if(ARG_QT)
    find_package(Qt5 REQUIRED COMPONENTS Widgets)
    target_sources(${target} PRIVATE ${VESK_TESTING_DIR}/QtGTestMain.cpp)
    target_link_libraries(${target} PRIVATE Qt5::Widgets)
  else()
    target_sources(${target} PRIVATE ${VESK_TESTING_DIR}/GTestMain.cpp)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  set(properties TIMEOUT ${ARG_TIMEOUT})
  if(ARG_SERIAL)
    list(APPEND properties RUN_SERIAL TRUE)
  endif()
  # The list is asked of each program when ctest starts; a loaded machine can take more than
  # the default 5 s for a program built with the sanitizers. Parameterised tests are named by
  # their name generators alone; the printed parameter is left out of the ctest name.
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 NO_PRETTY_VALUES
                       PROPERTIES ${properties})
endfunction()
