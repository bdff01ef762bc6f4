# The memory viewer drawn on a running IIe, so it reads the firmware ("real").
tessan_display_test(app_memory_screenshot_test NAME "app/memory/screenshot" SCREEN 1600x1200
  SOURCE "${CMAKE_CURRENT_SOURCE_DIR}/app/memory/display/memory_screenshot_test.cpp"
  LIBRARIES tessan_memory LABELS real app/memory)
