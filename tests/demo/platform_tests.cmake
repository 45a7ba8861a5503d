# The demo platform (demo/platform/server.py) and the default launcher script
# (resources/default/launcher.lua), checked with the launcher's own readers in
# the native nimbo-tool: page scanner, server-data parser, digests, block-list
# reader and script host. Native builds only: the tool runs here directly.
if(NIMBO_WINDOWS OR NOT TARGET nimbo-tool)
  return()
endif()
find_program(NIMBO_PYTHON3 NAMES python3 REQUIRED)
add_test(NAME demo_platform COMMAND ${NIMBO_PYTHON3} ${PROJECT_SOURCE_DIR}/demo/platform/test_server.py)
add_test(NAME default_script COMMAND ${NIMBO_PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/test_default_script.py)
set_tests_properties(demo_platform PROPERTIES LABELS functional TIMEOUT 300
                     ENVIRONMENT "NIMBO_TOOL=$<TARGET_FILE:nimbo-tool>")
set_tests_properties(default_script PROPERTIES LABELS unit TIMEOUT 120
                     ENVIRONMENT "NIMBO_TOOL=$<TARGET_FILE:nimbo-tool>")
