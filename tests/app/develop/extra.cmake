# The Build window drawn with a failed build and with no project.
tessan_display_test(app_develop_build_window_test NAME "app/develop/display/build_window"
  SOURCE "${CMAKE_CURRENT_SOURCE_DIR}/app/develop/display/build_window_test.cpp"
  LIBRARIES tessan_develop LABELS app/develop)
