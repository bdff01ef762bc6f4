# The renderer's tests open an OpenGL window: one program run under a virtual
# X server with Mesa's software renderer, labelled "display".
find_program(TESSAN_XVFB_RUN xvfb-run)
add_executable(app_screen_screen_renderer_test "${CMAKE_CURRENT_SOURCE_DIR}/app/screen/display/screen_renderer_test.cpp")
target_link_libraries(app_screen_screen_renderer_test PRIVATE tessan_screen_gl tessan_platform tessan_machine
                      tessan_test_support GTest::gtest_main)
target_compile_definitions(app_screen_screen_renderer_test PRIVATE
  TESSAN_SOURCE_RESOURCES_DIR="${PROJECT_SOURCE_DIR}/resources")
if(TESSAN_XVFB_RUN)
  set(_launch "${TESSAN_XVFB_RUN}" -a -s "-screen 0 1280x1024x24")
else()
  set(_launch "")
endif()
add_test(NAME "app/screen/screen_renderer" COMMAND ${_launch} "$<TARGET_FILE:app_screen_screen_renderer_test>")
set_tests_properties("app/screen/screen_renderer" PROPERTIES LABELS "display;real;app/screen" TIMEOUT 600
                     ENVIRONMENT "LIBGL_ALWAYS_SOFTWARE=1;TESSAN_SCREENSHOT_DIR=${CMAKE_CURRENT_BINARY_DIR}/screenshots")
