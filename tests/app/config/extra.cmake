# The display settings' window and the picture it sets up, in a real OpenGL
# window under a virtual X server, labelled "display".
find_program(TESSAN_XVFB_RUN xvfb-run)
add_executable(app_config_display_screenshot_test "${CMAKE_CURRENT_SOURCE_DIR}/app/config/display/display_screenshot_test.cpp")
target_link_libraries(app_config_display_screenshot_test PRIVATE tessan_config tessan_screen_gl tessan_test_support
                      GTest::gtest_main)
target_compile_definitions(app_config_display_screenshot_test PRIVATE
  TESSAN_SOURCE_RESOURCES_DIR="${PROJECT_SOURCE_DIR}/resources")
tessan_strict_warnings(app_config_display_screenshot_test)
if(TESSAN_XVFB_RUN)
  set(_launch "${TESSAN_XVFB_RUN}" -a -s "-screen 0 1280x1024x24")
else()
  set(_launch "")
endif()
add_test(NAME "app/config/display_screenshot" COMMAND ${_launch} "$<TARGET_FILE:app_config_display_screenshot_test>")
set_tests_properties("app/config/display_screenshot" PROPERTIES LABELS "display;app/config" TIMEOUT 300
                     RESOURCE_LOCK xvfb
                     ENVIRONMENT "LIBGL_ALWAYS_SOFTWARE=1;TESSAN_SCREENSHOT_DIR=${CMAKE_CURRENT_BINARY_DIR}/screenshots")
