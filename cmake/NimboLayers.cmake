# One library per engine layer, with an include root of its own (see the
# layer notes in the root CMakeLists.txt).

set(NIMBO_LAYER_ROOTS ${CMAKE_BINARY_DIR}/layer-roots)

# nimbo_layer_include_root(target name folder): the target's headers are seen
# as "<name>/..." by the target and by everything that links it, and nothing
# else of the source tree is.
function(nimbo_layer_include_root target name folder)
  set(root ${NIMBO_LAYER_ROOTS}/${target})
  file(MAKE_DIRECTORY ${root})
  file(CREATE_LINK ${folder} ${root}/${name} SYMBOLIC)
  target_include_directories(${target} PUBLIC ${root})
endfunction()

# nimbo_add_layer(target name folder): a static library of folder/*.cpp and
# the sources of the running system's half (folder/win32 or folder/posix).
function(nimbo_add_layer target name folder)
  if(NIMBO_WINDOWS)
    set(half win32)
  else()
    set(half posix)
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${folder}/*.cpp ${folder}/${half}/*.cpp)
  add_library(${target} STATIC ${sources})
  nimbo_layer_include_root(${target} ${name} ${folder})
endfunction()
