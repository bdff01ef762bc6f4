# The program as assembled, driven in a real OpenGL window; it runs the
# models, so it reads the firmware ("real").
tessan_display_test(app_main_assembly_test NAME "app/main/assembly" SHADERS SCREEN 1920x1080 TIMEOUT 600
  SOURCE "${CMAKE_CURRENT_SOURCE_DIR}/app/main/display/assembly_test.cpp"
  LIBRARIES tessan_assembly LABELS real app/main)
