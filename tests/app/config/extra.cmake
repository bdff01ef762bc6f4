# The display settings' window and the picture it sets up.
tessan_display_test(app_config_display_screenshot_test NAME "app/config/display_screenshot" SHADERS
  SOURCE "${CMAKE_CURRENT_SOURCE_DIR}/app/config/display/display_screenshot_test.cpp"
  LIBRARIES tessan_config tessan_screen_gl LABELS app/config)
