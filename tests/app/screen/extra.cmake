# The renderer's tests: the screen drawn by the shader into an OpenGL window.
tessan_display_test(app_screen_screen_renderer_test NAME "app/screen/screen_renderer" SHADERS TIMEOUT 600
  SOURCE "${CMAKE_CURRENT_SOURCE_DIR}/app/screen/display/screen_renderer_test.cpp"
  LIBRARIES tessan_screen_gl tessan_platform tessan_machine LABELS real app/screen)
