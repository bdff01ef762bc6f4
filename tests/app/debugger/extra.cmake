# The console, the soft switches and the CPU debugger drawn on running
# machines, so they read the firmware ("real").
tessan_display_test(app_debugger_console_screenshot_test NAME "app/debugger/display/console_screenshot"
  SOURCE "${CMAKE_CURRENT_SOURCE_DIR}/app/debugger/display/console_screenshot_test.cpp"
  LIBRARIES tessan_debugger LABELS real app/debugger)
tessan_display_test(app_debugger_cpu_debugger_screenshot_test NAME "app/debugger/display/cpu_debugger_screenshot"
  SOURCE "${CMAKE_CURRENT_SOURCE_DIR}/app/debugger/display/cpu_debugger_screenshot_test.cpp"
  LIBRARIES tessan_debugger LABELS real app/debugger)
