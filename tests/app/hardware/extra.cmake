# The hardware windows drawn on a running machine.
tessan_display_test(app_hardware_screenshot_test NAME "app/hardware/screenshots"
  SOURCE "${CMAKE_CURRENT_SOURCE_DIR}/app/hardware/display/hardware_screenshot_test.cpp"
  LIBRARIES tessan_hardware tessan_machine tessan_platform LABELS real app/hardware)
