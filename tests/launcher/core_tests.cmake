# Wine tests of the launcher core against real frame windows; the skins are
# the window-layer tests' (tests/ui/ui_tests.cmake draws them) and the demo
# deployment's (resources/demo/demo.cmake).
if(NOT TARGET nimbo_launcher_core OR NOT TARGET ui_test_skins OR NOT TARGET demo_skins)
  return()
endif()
file(GLOB CORE_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/Launcher*ApiTest.cpp)
nimbo_test(launcher_core_tests SOURCES ${CORE_TEST_SOURCES} ${PROJECT_SOURCE_DIR}/tests/ui/UiTestSupport.cpp
  ${UI_SKIN_DIR}/ui_skins.rc ${DEMO_SKIN_DIR}/demo_skins.rc LIBS nimbo_launcher_core FUNCTIONAL)
add_dependencies(launcher_core_tests ui_test_skins demo_skins)
target_compile_definitions(launcher_core_tests PRIVATE
  NIMBO_UI_SHOT_DIR=L"Z:${CMAKE_BINARY_DIR}/ui-screenshots"
  NIMBO_DEMO_SCRIPT="Z:${PROJECT_SOURCE_DIR}/resources/demo/launcher.lua")
