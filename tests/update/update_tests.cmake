# Wine tests of the updates: the download requests against the loopback web
# server.
if(NOT TARGET nimbo_update OR NOT TARGET web_tests)
  return()
endif()

nimbo_test(update_tests SOURCES ${NIMBO_TESTS_DIR}/update/RequestSlotTest.cpp ${NIMBO_TESTS_DIR}/update/ServerInfoTest.cpp
  ${NIMBO_TESTS_DIR}/Web/WebTestSupport.cpp LIBS nimbo_update)
set_tests_properties(update_tests PROPERTIES FIXTURES_REQUIRED web_server
                     ENVIRONMENT "NIMBO_TEST_SERVER_PORT_FILE=Z:${NIMBO_WEB_PORT_FILE};NIMBO_TEST_SERVER_REQUIRED=1")
