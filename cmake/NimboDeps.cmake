# Third-party libraries. Natively they come from Debian's -dev packages; for
# Windows the bootstrap builds them into NIMBO_DEPS_PREFIX (see scripts/bootstrap).

if(NIMBO_WINDOWS)
  if(NOT NIMBO_DEPS_PREFIX)
    if(DEFINED ENV{NIMBO_DEPS})
      set(NIMBO_DEPS_PREFIX "$ENV{NIMBO_DEPS}/x86_64-w64-mingw32")
    else()
      set(NIMBO_DEPS_PREFIX "$ENV{HOME}/.cache/nimbo-deps/x86_64-w64-mingw32")
    endif()
  endif()
endif()

# GoogleTest from Debian's sources, so both targets build it the same way.
function(nimbo_add_googletest)
  if(TARGET gtest)
    return()
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/_googletest EXCLUDE_FROM_ALL)
  foreach(t gtest gtest_main gmock gmock_main)
    if(TARGET ${t})
      target_compile_options(${t} PRIVATE -w)
    endif()
  endforeach()
endfunction()

# LuaJIT: Debian's natively, the bootstrap's static build for Windows.
if(NIMBO_WINDOWS)
  add_library(nimbo::luajit STATIC IMPORTED GLOBAL)
  set_target_properties(nimbo::luajit PROPERTIES
    IMPORTED_LOCATION "${NIMBO_DEPS_PREFIX}/lib/libluajit-5.1.a"
    INTERFACE_INCLUDE_DIRECTORIES "${NIMBO_DEPS_PREFIX}/include/luajit-2.1")
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(LUAJIT REQUIRED IMPORTED_TARGET GLOBAL luajit)
  add_library(nimbo::luajit ALIAS PkgConfig::LUAJIT)
endif()

# zlib: Debian's natively, libz-mingw-w64-dev for Windows (static).
if(NIMBO_WINDOWS)
  find_library(NIMBO_ZLIB_LIBRARY NAMES libz.a z REQUIRED)
  add_library(nimbo::zlib STATIC IMPORTED GLOBAL)
  set_target_properties(nimbo::zlib PROPERTIES IMPORTED_LOCATION "${NIMBO_ZLIB_LIBRARY}")
else()
  find_package(ZLIB REQUIRED)
  add_library(nimbo::zlib ALIAS ZLIB::ZLIB)
endif()

# The LZMA SDK's C sources as Debian's lzma-dev ships them, compiled into the
# project. That SDK release has no multi-threaded match finder, so the encoder
# is single-threaded (_7ZIP_ST).
set(NIMBO_LZMA_SDK_DIR /usr/include/lzma CACHE PATH "LZMA SDK C sources")
add_library(nimbo_lzma STATIC
  ${NIMBO_LZMA_SDK_DIR}/LzFind.c
  ${NIMBO_LZMA_SDK_DIR}/LzmaDec.c
  ${NIMBO_LZMA_SDK_DIR}/LzmaEnc.c)
target_compile_definitions(nimbo_lzma PUBLIC _7ZIP_ST)
target_include_directories(nimbo_lzma SYSTEM PUBLIC ${NIMBO_LZMA_SDK_DIR})
target_compile_options(nimbo_lzma PRIVATE -w)
set_target_properties(nimbo_lzma PROPERTIES POSITION_INDEPENDENT_CODE ON)

# libcurl: Debian's (OpenSSL) natively; the bootstrap's static build with
# Schannel TLS and zlib for Windows.
if(NIMBO_WINDOWS)
  add_library(nimbo::curl STATIC IMPORTED GLOBAL)
  set_target_properties(nimbo::curl PROPERTIES
    IMPORTED_LOCATION "${NIMBO_DEPS_PREFIX}/lib/libcurl.a"
    INTERFACE_INCLUDE_DIRECTORIES "${NIMBO_DEPS_PREFIX}/include"
    INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB
    INTERFACE_LINK_LIBRARIES "nimbo::zlib;bcrypt;advapi32;crypt32;secur32;ws2_32")
else()
  find_package(CURL REQUIRED)
  add_library(nimbo::curl ALIAS CURL::libcurl)
endif()

# minizip (zip packages): Debian's libminizip-dev natively; the bootstrap's
# static build for Windows. Included as <minizip/unzip.h>.
if(NIMBO_WINDOWS)
  add_library(nimbo::minizip STATIC IMPORTED GLOBAL)
  set_target_properties(nimbo::minizip PROPERTIES
    IMPORTED_LOCATION "${NIMBO_DEPS_PREFIX}/lib/libminizip.a"
    INTERFACE_INCLUDE_DIRECTORIES "${NIMBO_DEPS_PREFIX}/include"
    INTERFACE_LINK_LIBRARIES nimbo::zlib)
else()
  find_path(NIMBO_MINIZIP_INCLUDE_DIR minizip/unzip.h REQUIRED)
  find_library(NIMBO_MINIZIP_LIBRARY NAMES minizip REQUIRED)
  add_library(nimbo::minizip UNKNOWN IMPORTED GLOBAL)
  set_target_properties(nimbo::minizip PROPERTIES
    IMPORTED_LOCATION "${NIMBO_MINIZIP_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${NIMBO_MINIZIP_INCLUDE_DIR}"
    INTERFACE_LINK_LIBRARIES nimbo::zlib)
endif()

# RapidJSON (header-only, Debian's rapidjson-dev) for both targets. The Windows
# build must not see the rest of /usr/include, so it gets a folder of its own
# in the build tree holding only a link to the library's headers.
find_path(NIMBO_RAPIDJSON_HEADERS rapidjson/reader.h PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
add_library(nimbo::rapidjson INTERFACE IMPORTED GLOBAL)
if(NIMBO_WINDOWS)
  set(NIMBO_RAPIDJSON_ROOT ${CMAKE_BINARY_DIR}/_rapidjson/include)
  file(MAKE_DIRECTORY ${NIMBO_RAPIDJSON_ROOT})
  file(CREATE_LINK ${NIMBO_RAPIDJSON_HEADERS}/rapidjson ${NIMBO_RAPIDJSON_ROOT}/rapidjson SYMBOLIC)
  set_target_properties(nimbo::rapidjson PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${NIMBO_RAPIDJSON_ROOT})
else()
  set_target_properties(nimbo::rapidjson PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${NIMBO_RAPIDJSON_HEADERS})
endif()
