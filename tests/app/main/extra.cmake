# The program as assembled, driven in a real OpenGL window under a virtual X
# server, labelled "display"; it runs the models, so it reads the firmware ("real").
find_program(TESSAN_XVFB_RUN xvfb-run)
add_executable(app_main_assembly_test "${CMAKE_CURRENT_SOURCE_DIR}/app/main/display/assembly_test.cpp")
target_link_libraries(app_main_assembly_test PRIVATE tessan_assembly tessan_test_support GTest::gtest_main)
target_compile_definitions(app_main_assembly_test PRIVATE TESSAN_SOURCE_RESOURCES_DIR="${PROJECT_SOURCE_DIR}/resources")
tessan_strict_warnings(app_main_assembly_test)
if(TESSAN_XVFB_RUN)
  set(_launch "${TESSAN_XVFB_RUN}" -a -s "-screen 0 1920x1080x24")
else()
  set(_launch "")
endif()
add_test(NAME "app/main/assembly" COMMAND ${_launch} "$<TARGET_FILE:app_main_assembly_test>")
set_tests_properties("app/main/assembly" PROPERTIES LABELS "display;real;app/main" TIMEOUT 600
                     RESOURCE_LOCK xvfb
                     ENVIRONMENT "LIBGL_ALWAYS_SOFTWARE=1;TESSAN_SCREENSHOT_DIR=${CMAKE_CURRENT_BINARY_DIR}/screenshots")
