# nimbo_gamebench: the game start with the demo game loader under Wine, run
# by bench/game-bench.sh. A plain program that prints its measurements as JSON.
if(NOT TARGET nimbo_game OR NOT TARGET nimbo_demo_loader)
  message(STATUS "nimbo_gamebench: skipped (needs nimbo_game and the demo game loader)")
  return()
endif()
add_executable(nimbo_gamebench ${CMAKE_CURRENT_LIST_DIR}/GameBench.cpp)
target_link_libraries(nimbo_gamebench PRIVATE nimbo_game)
add_dependencies(nimbo_gamebench nimbo_demo_loader)
if(NIMBO_LOADING_RC)
  nimbo_embed_loading_animation(nimbo_gamebench)
endif()
