# The program's own open and save panels.
tessan_display_test(app_ui_file_dialog_screenshot_test NAME "app/ui/display/file_dialog_screenshot"
  SOURCE "${CMAKE_CURRENT_SOURCE_DIR}/app/ui/display/file_dialog_screenshot_test.cpp"
  LIBRARIES tessan_ui LABELS app/ui)
# The theme's widgets, and the equalizer window drawn with them.
tessan_display_test(app_ui_widgets_screenshot_test NAME "app/ui/display/widgets_screenshot"
  SOURCE "${CMAKE_CURRENT_SOURCE_DIR}/app/ui/display/widgets_screenshot_test.cpp"
  LIBRARIES tessan_controller LABELS app/ui)
