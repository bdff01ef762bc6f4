# The code editor drawn with syntax colours, a selection and a gutter mark.
tessan_display_test(app_basic_editor_code_editor_screenshot_test NAME "app/basic/editor/display/code_editor_screenshot"
  SOURCE "${CMAKE_CURRENT_SOURCE_DIR}/app/basic/editor/display/code_editor_screenshot_test.cpp"
  LIBRARIES tessan_code_editor LABELS app/basic/editor)
