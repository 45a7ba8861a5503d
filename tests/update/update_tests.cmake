# Wine tests of the updates: the download requests and the self-update chain
# in process against the loopback web server; the signature rule on the
# signed copies of launcher.exe that tests/launcher/core_tests.cmake makes.
if(NOT TARGET nimbo_update OR NOT TARGET web_tests)
  return()
endif()

nimbo_test(update_tests SOURCES ${NIMBO_TESTS_DIR}/update/RequestSlotTest.cpp ${NIMBO_TESTS_DIR}/update/SelfUpdateTest.cpp
  ${NIMBO_TESTS_DIR}/update/ServerInfoTest.cpp
  ${NIMBO_TESTS_DIR}/Web/WebTestSupport.cpp LIBS nimbo_update)
if(TARGET launcher_signed_copies)
  add_dependencies(update_tests launcher_signed_copies)
endif()
set_tests_properties(update_tests PROPERTIES FIXTURES_REQUIRED web_server
                     ENVIRONMENT "NIMBO_TEST_SERVER_PORT_FILE=Z:${NIMBO_WEB_PORT_FILE};NIMBO_TEST_SERVER_REQUIRED=1")

# The real chain: launcher.exe started in temporary folders, three processes
# per update, copy-step processes killed at random points.
if(TARGET launcher)
  nimbo_test(update_chain_tests SOURCES ${NIMBO_TESTS_DIR}/update/UpdateChainTest.cpp
    ${NIMBO_TESTS_DIR}/Web/WebTestSupport.cpp LIBS nimbo_platform FUNCTIONAL)
  add_dependencies(update_chain_tests launcher)
  set_tests_properties(update_chain_tests PROPERTIES FIXTURES_REQUIRED web_server
                       ENVIRONMENT "NIMBO_TEST_SERVER_PORT_FILE=Z:${NIMBO_WEB_PORT_FILE};NIMBO_TEST_SERVER_REQUIRED=1")
endif()
