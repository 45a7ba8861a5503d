# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (posix threads).
# Test executables run under Wine through scripts/wine-run.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(NIMBO_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${NIMBO_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${NIMBO_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${NIMBO_MINGW_TRIPLE}-windres)

if(DEFINED ENV{NIMBO_DEPS})
  set(_nimbo_deps "$ENV{NIMBO_DEPS}/${NIMBO_MINGW_TRIPLE}")
else()
  set(_nimbo_deps "$ENV{HOME}/.cache/nimbo-deps/${NIMBO_MINGW_TRIPLE}")
endif()
set(CMAKE_FIND_ROOT_PATH /usr/${NIMBO_MINGW_TRIPLE} ${_nimbo_deps})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

get_filename_component(_nimbo_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR "${_nimbo_root}/scripts/wine-run")
