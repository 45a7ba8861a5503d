# Wine tests of the launcher core against real frame windows; the skins are
# the window-layer tests' (tests/ui/ui_tests.cmake draws them) and the demo
# deployment's (resources/demo/demo.cmake).
# The start-up services against the real launcher.exe, started in temporary
# folders, and against copies of it signed at build time by a throw-away test
# CA (sign-launcher.sh; needs openssl and osslsigncode).
if(TARGET nimbo_launcher_core AND TARGET launcher)
  nimbo_test(launcher_services_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/LauncherServicesTest.cpp
             LIBS nimbo_launcher_core crypt32)
  add_dependencies(launcher_services_tests launcher)
  find_program(NIMBO_OPENSSL openssl)
  find_program(NIMBO_OSSLSIGNCODE osslsigncode)
  if(NIMBO_OPENSSL AND NIMBO_OSSLSIGNCODE)
    set(signed_dir ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
    add_custom_command(
      OUTPUT ${signed_dir}/launcher-accepted.exe ${signed_dir}/launcher-other.exe ${signed_dir}/launcher-test-ca.der
      COMMAND ${CMAKE_CURRENT_LIST_DIR}/sign-launcher.sh $<TARGET_FILE:launcher> ${signed_dir}
      DEPENDS launcher ${CMAKE_CURRENT_LIST_DIR}/sign-launcher.sh
      COMMENT "Signing test copies of launcher.exe")
    add_custom_target(launcher_signed_copies DEPENDS ${signed_dir}/launcher-accepted.exe)
    add_dependencies(launcher_services_tests launcher_signed_copies)
  else()
    message(WARNING "launcher_services_tests: openssl or osslsigncode missing; the self-check tests will fail")
  endif()
endif()

if(NOT TARGET nimbo_launcher_core OR NOT TARGET ui_test_skins OR NOT TARGET demo_skins)
  return()
endif()
file(GLOB CORE_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/Launcher*ApiTest.cpp)
nimbo_test(launcher_core_tests SOURCES ${CORE_TEST_SOURCES} ${PROJECT_SOURCE_DIR}/tests/ui/UiTestSupport.cpp
  ${UI_SKIN_DIR}/ui_skins.rc ${DEMO_SKIN_DIR}/demo_skins.rc LIBS nimbo_launcher_core FUNCTIONAL)
add_dependencies(launcher_core_tests ui_test_skins demo_skins)
target_compile_definitions(launcher_core_tests PRIVATE
  NIMBO_UI_SHOT_DIR=L"Z:${CMAKE_BINARY_DIR}/ui-screenshots"
  NIMBO_DEMO_SCRIPT="Z:${PROJECT_SOURCE_DIR}/resources/demo/launcher.lua")
