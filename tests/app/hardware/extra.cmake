# The hardware windows drawn on a running machine in a real OpenGL window
# under a virtual X server, labelled "display".
find_program(TESSAN_XVFB_RUN xvfb-run)
add_executable(app_hardware_screenshot_test "${CMAKE_CURRENT_SOURCE_DIR}/app/hardware/display/hardware_screenshot_test.cpp")
target_link_libraries(app_hardware_screenshot_test PRIVATE tessan_hardware tessan_machine tessan_platform
                      tessan_test_support GTest::gtest_main)
tessan_strict_warnings(app_hardware_screenshot_test)
if(TESSAN_XVFB_RUN)
  set(_launch "${TESSAN_XVFB_RUN}" -a -s "-screen 0 1280x1024x24")
else()
  set(_launch "")
endif()
add_test(NAME "app/hardware/screenshots" COMMAND ${_launch} "$<TARGET_FILE:app_hardware_screenshot_test>")
set_tests_properties("app/hardware/screenshots" PROPERTIES LABELS "display;real;app/hardware" TIMEOUT 300
                     RESOURCE_LOCK xvfb
                     ENVIRONMENT "LIBGL_ALWAYS_SOFTWARE=1;TESSAN_SCREENSHOT_DIR=${CMAKE_CURRENT_BINARY_DIR}/screenshots")
