# Wine tests of the web windows: the browser container's answers, the
# built-in page engine against the loopback web server, the browser windows
# and the page bridge.
if(NOT TARGET nimbo_launcher_core OR NOT TARGET web_tests)
  return()
endif()

file(GLOB BROWSER_TEST_SOURCES CONFIGURE_DEPENDS ${NIMBO_TESTS_DIR}/browser/*Test.cpp)
file(GLOB BROWSER_TEST_SUPPORT CONFIGURE_DEPENDS ${NIMBO_TESTS_DIR}/browser/*Support.cpp)
nimbo_test(browser_tests SOURCES ${BROWSER_TEST_SOURCES} ${BROWSER_TEST_SUPPORT} ${NIMBO_TESTS_DIR}/ui/UiTestSupport.cpp
  ${NIMBO_TESTS_DIR}/Web/WebTestSupport.cpp ${NIMBO_TESTS_DIR}/game/GameSupport.cpp LIBS nimbo_launcher_core FUNCTIONAL)
target_compile_definitions(browser_tests PRIVATE NIMBO_UI_SHOT_DIR=L"Z:${CMAKE_BINARY_DIR}/ui-screenshots")
if(TARGET nimbo_demo_loader)
  add_dependencies(browser_tests nimbo_demo_loader)
endif()
set_tests_properties(browser_tests PROPERTIES FIXTURES_REQUIRED web_server
                     ENVIRONMENT "NIMBO_TEST_SERVER_PORT_FILE=Z:${NIMBO_WEB_PORT_FILE};NIMBO_TEST_SERVER_REQUIRED=1")
