# The BASIC window drawn on a running machine.
tessan_display_test(app_basic_window_display_test NAME "app/basic/window/display"
  SOURCE "${CMAKE_CURRENT_SOURCE_DIR}/app/basic/window/display/basic_window_display_test.cpp"
  LIBRARIES tessan_basic_window LABELS real app/basic/window)
