# The BASIC window drawn on a running machine in a real OpenGL window under a
# virtual X server, labelled "display" and "real".
find_program(TESSAN_XVFB_RUN xvfb-run)
add_executable(app_basic_window_display_test "${CMAKE_CURRENT_SOURCE_DIR}/app/basic/window/display/basic_window_display_test.cpp")
target_link_libraries(app_basic_window_display_test PRIVATE tessan_basic_window tessan_test_support GTest::gtest_main)
tessan_strict_warnings(app_basic_window_display_test)
if(TESSAN_XVFB_RUN)
  set(_launch "${TESSAN_XVFB_RUN}" -a -s "-screen 0 1280x1024x24")
else()
  set(_launch "")
endif()
add_test(NAME "app/basic/window/display" COMMAND ${_launch} "$<TARGET_FILE:app_basic_window_display_test>")
set_tests_properties("app/basic/window/display" PROPERTIES LABELS "display;real;app/basic/window" TIMEOUT 300
                     RESOURCE_LOCK xvfb
                     ENVIRONMENT "LIBGL_ALWAYS_SOFTWARE=1;TESSAN_SCREENSHOT_DIR=${CMAKE_CURRENT_BINARY_DIR}/screenshots")
