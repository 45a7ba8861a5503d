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
