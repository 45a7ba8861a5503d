# nimbo_pagebench: the built-in page engine against the loopback web server,
# run under Wine by bench/page-engine-bench.sh. A plain program that prints its
# measurements as JSON.
if(NOT TARGET nimbo_web)
  message(STATUS "nimbo_pagebench: skipped (needs the web library)")
  return()
endif()
add_executable(nimbo_pagebench ${CMAKE_CURRENT_LIST_DIR}/PageEngineBench.cpp)
target_link_libraries(nimbo_pagebench PRIVATE nimbo_web)
