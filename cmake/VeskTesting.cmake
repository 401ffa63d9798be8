# vesk_add_gtest(<target> [QT] [SERIAL] SOURCES <files...> LIBS <libs...>)
# One GoogleTest program; every test case shows up in ctest on its own. The program's
# main fixes the time zone, chooses a headless Qt platform and builds in the sanitizer
# settings; QT gives it one QApplication. Tests may run in parallel; SERIAL runs the
# program's tests alone, for tests that measure time on the steady clock.
include(GoogleTest)

set(VESK_TESTING_DIR ${PROJECT_SOURCE_DIR}/testing)

function(vesk_add_gtest target)
  cmake_parse_arguments(ARG "QT;SERIAL" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES} ${VESK_TESTING_DIR}/TestDefaults.cpp)
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock)
  if(ARG_QT)
    find_package(Qt5 REQUIRED COMPONENTS Widgets)
    target_sources(${target} PRIVATE ${VESK_TESTING_DIR}/QtGTestMain.cpp)
    target_link_libraries(${target} PRIVATE Qt5::Widgets)
  else()
    target_sources(${target} PRIVATE ${VESK_TESTING_DIR}/GTestMain.cpp)
  endif()
  set(properties TIMEOUT 120)
  if(ARG_SERIAL)
    list(APPEND properties RUN_SERIAL TRUE)
  endif()
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST PROPERTIES ${properties})
endfunction()
