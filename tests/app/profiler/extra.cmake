# The profiler drawn while a II Plus boots DOS, so it reads the firmware ("real").
tessan_display_test(app_profiler_screenshot_test NAME "app/profiler/screenshot" SCREEN 1600x1200
  SOURCE "${CMAKE_CURRENT_SOURCE_DIR}/app/profiler/display/profiler_screenshot_test.cpp"
  LIBRARIES tessan_profiler LABELS real app/profiler)
