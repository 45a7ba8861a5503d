# Web transfer tests (tests/Web) with the loopback HTTP servers they talk to.
# ctest starts the server natively as a fixture, with Debian's nginx beside it
# (its configuration, pid file and logs under web-nginx/ in the build tree),
# so the Windows build (run under Wine) reaches the same servers on 127.0.0.1. The tests find its port in
# the file named by NIMBO_TEST_SERVER_PORT_FILE; without it they skip.
file(GLOB NIMBO_WEB_TEST_SOURCES CONFIGURE_DEPENDS ${NIMBO_TESTS_DIR}/Web/*Test.cpp)
if(NOT NIMBO_WEB_TEST_SOURCES)
  return()
endif()

nimbo_test(web_tests SOURCES ${NIMBO_WEB_TEST_SOURCES} ${NIMBO_TESTS_DIR}/Web/WebTestSupport.cpp LIBS nimbo_platform
           FUNCTIONAL)

find_program(NIMBO_PYTHON3 NAMES python3 REQUIRED)
set(NIMBO_WEB_SERVER ${NIMBO_TESTS_DIR}/servers/web_server.py)
set(NIMBO_WEB_PORT_FILE ${CMAKE_BINARY_DIR}/web-server.port)

add_test(NAME web_server_start
         COMMAND ${NIMBO_PYTHON3} ${NIMBO_WEB_SERVER} --daemon --port-file ${NIMBO_WEB_PORT_FILE} --lifetime 900
                 --nginx ${CMAKE_BINARY_DIR}/web-nginx)
add_test(NAME web_server_stop COMMAND ${NIMBO_PYTHON3} ${NIMBO_WEB_SERVER} --stop --port-file ${NIMBO_WEB_PORT_FILE})
set_tests_properties(web_server_start PROPERTIES FIXTURES_SETUP web_server TIMEOUT 60 LABELS functional)
set_tests_properties(web_server_stop PROPERTIES FIXTURES_CLEANUP web_server TIMEOUT 60 LABELS functional)

set(port_file_for_test ${NIMBO_WEB_PORT_FILE})
if(NIMBO_WINDOWS)
  set(port_file_for_test "Z:${NIMBO_WEB_PORT_FILE}")
endif()
set_tests_properties(web_tests PROPERTIES FIXTURES_REQUIRED web_server
                     ENVIRONMENT "NIMBO_TEST_SERVER_PORT_FILE=${port_file_for_test};NIMBO_TEST_SERVER_REQUIRED=1")
