# vesk_add_gtest(<target> [QT] SOURCES <files...> LIBS <libs...>)
# One GoogleTest program; every test case shows up in ctest on its own. The program's
# main fixes the time zone, chooses a headless Qt platform and builds in the sanitizer
# settings; QT gives it one QApplication. Tests may run in parallel.
include(GoogleTest)

set(VESK_TESTING_DIR ${PROJECT_SOURCE_DIR}/testing)

function(vesk_add_gtest target)
  cmake_parse_arguments(ARG "QT" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES} ${VESK_TESTING_DIR}/TestDefaults.cpp)
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock)
  if(ARG_QT)
    find_package(Qt5 REQUIRED COMPONENTS Widgets)
    target_sources(${target} PRIVATE ${VESK_TESTING_DIR}/QtGTestMain.cpp)
    target_link_libraries(${target} PRIVATE Qt5::Widgets)
  else()
    target_sources(${target} PRIVATE ${VESK_TESTING_DIR}/GTestMain.cpp)
  endif()
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST PROPERTIES TIMEOUT 120)
endfunction()
