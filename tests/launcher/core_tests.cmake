# Wine tests of the launcher core against real frame windows; the skins are
# the window-layer tests' (tests/ui/ui_tests.cmake draws them).
if(NOT TARGET nimbo_launcher_core OR NOT TARGET ui_test_skins)
  return()
endif()
file(GLOB CORE_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/Launcher*ApiTest.cpp)
nimbo_test(launcher_core_tests SOURCES ${CORE_TEST_SOURCES} ${UI_SKIN_DIR}/ui_skins.rc LIBS nimbo_launcher_core FUNCTIONAL)
add_dependencies(launcher_core_tests ui_test_skins)
