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
  set_tests_properties(demo_walk PROPERTIES LABELS functional TIMEOUT 240
                       ENVIRONMENT "DISPLAY=;NIMBO_DEMO_BUILD=${CMAKE_BINARY_DIR};NIMBO_DEMO_OUT=${CMAKE_BINARY_DIR}/demo-walk")
endif()
