# The profiler drawn in a real OpenGL window under a virtual X server,
# labelled "display"; it profiles a II Plus booting DOS, so it reads the firmware ("real").
find_program(TESSAN_XVFB_RUN xvfb-run)
add_executable(app_profiler_screenshot_test "${CMAKE_CURRENT_SOURCE_DIR}/app/profiler/display/profiler_screenshot_test.cpp")
target_link_libraries(app_profiler_screenshot_test PRIVATE tessan_profiler tessan_test_support GTest::gtest_main)
tessan_strict_warnings(app_profiler_screenshot_test)
if(TESSAN_XVFB_RUN)
  set(_launch "${TESSAN_XVFB_RUN}" -a -s "-screen 0 1600x1200x24")
else()
  set(_launch "")
endif()
add_test(NAME "app/profiler/screenshot" COMMAND ${_launch} "$<TARGET_FILE:app_profiler_screenshot_test>")
set_tests_properties("app/profiler/screenshot" PROPERTIES LABELS "display;real;app/profiler" TIMEOUT 300
                     RESOURCE_LOCK xvfb
                     ENVIRONMENT "LIBGL_ALWAYS_SOFTWARE=1;TESSAN_SCREENSHOT_DIR=${CMAKE_CURRENT_BINARY_DIR}/screenshots")
