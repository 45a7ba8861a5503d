# The demo game loader DLL on its own, under Wine: its exports, the calls it
# logs, the scene it draws (saved as demo-screenshots/demo-loader.png) and
# the digest text written next to it at build time.
if(NOT TARGET nimbo_demo_loader)
  return()
endif()
nimbo_test(demo_loader_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/DemoLoaderTest.cpp LIBS nimbo_platform gdiplus gdi32
           user32 FUNCTIONAL)
add_dependencies(demo_loader_tests nimbo_demo_loader nimbo_demo_loader_norender)
target_compile_definitions(demo_loader_tests PRIVATE NIMBO_DEMO_SHOT_DIR=L"Z:${CMAKE_BINARY_DIR}/demo-screenshots")
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/demo-screenshots)

# The whole main job, walked by scripts/demo on a display of its own: the
# deployed launcher against the demo platform, from the entry page through
# the game to the exit question. Each stage must be reached in its bound.
if(TARGET launcher_deployed AND TARGET nimbo_demo_driver)
  add_test(NAME demo_walk COMMAND ${PROJECT_SOURCE_DIR}/scripts/demo --no-build)
  set_tests_properties(demo_walk PROPERTIES LABELS functional TIMEOUT 240 RESOURCE_LOCK own_wine_prefix
                       ENVIRONMENT "DISPLAY=;NIMBO_DEMO_BUILD=${CMAKE_BINARY_DIR};NIMBO_DEMO_OUT=${CMAKE_BINARY_DIR}/demo-walk")
endif()

# The end-to-end flows (tests/e2e/test_flows.py): the deployed launcher under
# Wine against the demo platform, asserted from its log lines, its windows
# and the platform's requests; its own display and Wine prefix in the build.
if(TARGET launcher_deployed AND TARGET nimbo_demo_driver AND TARGET nimbo_demo_loader)
  find_program(NIMBO_PYTHON3 NAMES python3 REQUIRED)
  add_test(NAME e2e_flows COMMAND ${NIMBO_PYTHON3} ${PROJECT_SOURCE_DIR}/tests/e2e/test_flows.py)
  set_tests_properties(e2e_flows PROPERTIES LABELS functional TIMEOUT 480 RESOURCE_LOCK own_wine_prefix
                       ENVIRONMENT "DISPLAY=;NIMBO_E2E_BUILD=${CMAKE_BINARY_DIR};NIMBO_E2E_OUT=${CMAKE_BINARY_DIR}/e2e-out")
endif()

# The launcher's services end to end (tests/e2e/test_services.py): the
# self-update chain, a preload pack installed and merged, the plug-in offer
# at a confirmed exit. A Wine prefix and evidence folder of its own, so it
# can run beside e2e_flows.
if(TARGET launcher_deployed AND TARGET nimbo_demo_driver AND TARGET nimbo_demo_loader AND TARGET nimbo-tool
   AND TARGET plugin_setup_fixture)
  find_program(NIMBO_PYTHON3 NAMES python3 REQUIRED)
  add_test(NAME e2e_services COMMAND ${NIMBO_PYTHON3} ${PROJECT_SOURCE_DIR}/tests/e2e/test_services.py)
  set_tests_properties(e2e_services PROPERTIES LABELS functional TIMEOUT 480 RESOURCE_LOCK own_wine_prefix
                       ENVIRONMENT "DISPLAY=;NIMBO_E2E_BUILD=${CMAKE_BINARY_DIR};NIMBO_E2E_OUT=${CMAKE_BINARY_DIR}/e2e-services-out;NIMBO_E2E_WINEPREFIX=${CMAKE_BINARY_DIR}/e2e-services-wineprefix")
endif()
