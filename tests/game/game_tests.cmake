# Wine tests of the game start: the loader package against the loopback web
# server, the game host in a real main window with the demo game loader.
if(NOT TARGET nimbo_launcher_core OR NOT TARGET web_tests)
  return()
endif()

# An embedded loader package: a compressed container of a known text, made
# at configure time (header: magic, the zlib marker, the unpacked size).
set(GAME_TEST_DIR ${CMAKE_CURRENT_BINARY_DIR}/game_fixtures)
file(MAKE_DIRECTORY ${GAME_TEST_DIR})
execute_process(COMMAND ${NIMBO_PYTHON3} -c "
import struct, zlib, sys
body = b'embedded loader package ' * 40
head = bytes([0xF7,0xF4,0xE4,0xC8,0xCA,0xD7,0xD5,0xC2, 0xD4,0xD4,0xC2,0xC3,0xE1,0xCE,0xCB,0xC2])
open(sys.argv[1], 'wb').write(head + struct.pack('<I', len(body)) + zlib.compress(body))
open(sys.argv[2], 'wb').write(body)
" ${GAME_TEST_DIR}/package.bin ${GAME_TEST_DIR}/package.txt)
file(WRITE ${GAME_TEST_DIR}/game_fixtures.rc "GAMELOADER.PKG NIMBORES \"${GAME_TEST_DIR}/package.bin\"\n")

include(${NIMBO_TESTS_DIR}/fixtures/client/client_fixture.cmake)
include(${NIMBO_TESTS_DIR}/fixtures/plugins/plugin_fixtures.cmake)

file(GLOB GAME_TEST_SOURCES CONFIGURE_DEPENDS ${NIMBO_TESTS_DIR}/game/*Test.cpp)
set(game_rc ${GAME_TEST_DIR}/game_fixtures.rc)
nimbo_test(game_tests SOURCES ${GAME_TEST_SOURCES} ${NIMBO_TESTS_DIR}/game/GameSupport.cpp ${NIMBO_TESTS_DIR}/ui/UiTestSupport.cpp
  ${NIMBO_TESTS_DIR}/Web/WebTestSupport.cpp ${game_rc} LIBS nimbo_launcher_core crypt32 FUNCTIONAL)
target_compile_definitions(game_tests PRIVATE NIMBO_UI_SHOT_DIR=L"Z:${CMAKE_BINARY_DIR}/ui-screenshots"
  NIMBO_PACKAGE_TEXT="Z:${GAME_TEST_DIR}/package.txt" NIMBO_TEST_PLUGIN_CLSID=u"${NIMBO_TEST_PLUGIN_CLSID}"
  NIMBO_TEST_PLUGIN_TYPELIB=u"${NIMBO_TEST_PLUGIN_TYPELIB}")
if(NIMBO_LOADING_RC)
  nimbo_embed_loading_animation(game_tests)
endif()
add_dependencies(game_tests client_standin plugin_fixtures)
if(TARGET nimbo_demo_loader)
  add_dependencies(game_tests nimbo_demo_loader)
endif()
if(TARGET nimbo_demo_loader_norender)
  add_dependencies(game_tests nimbo_demo_loader_norender)
endif()
set_tests_properties(game_tests PROPERTIES FIXTURES_REQUIRED web_server
                     ENVIRONMENT "NIMBO_TEST_SERVER_PORT_FILE=Z:${NIMBO_WEB_PORT_FILE};NIMBO_TEST_SERVER_REQUIRED=1")
