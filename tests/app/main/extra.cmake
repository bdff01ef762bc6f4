# The program as assembled, driven in a real OpenGL window; it runs the
# models, so it reads the firmware ("real").
tessan_display_test(app_main_assembly_test NAME "app/main/assembly" SHADERS SCREEN 1920x1080 TIMEOUT 600
  SOURCE "${CMAKE_CURRENT_SOURCE_DIR}/app/main/display/assembly_test.cpp"
  LIBRARIES tessan_assembly LABELS real app/main)

# The workbench under the keyboard and the pointer: text fields that own
# their keys, focus, every pop-up opened by its click, docked windows.
tessan_display_test(app_main_workbench_test NAME "app/main/workbench" SHADERS SCREEN 1920x1080 TIMEOUT 600
  SOURCE "${CMAKE_CURRENT_SOURCE_DIR}/app/main/display/workbench_test.cpp"
  LIBRARIES tessan_assembly LABELS real app/main)

# The program on a Linux desktop: its file dialog and places, its words, its
# windows at their first size on a small display, controls that stay put.
tessan_display_test(app_main_desktop_test NAME "app/main/desktop" SHADERS SCREEN 1920x1080 TIMEOUT 600
  SOURCE "${CMAKE_CURRENT_SOURCE_DIR}/app/main/display/desktop_test.cpp"
  LIBRARIES tessan_assembly LABELS real app/main)

# Saving through the file dialog: a file already there is asked about, and
# what the machine writes while the dialog is up is saved with the disk.
tessan_display_test(app_main_saving_test NAME "app/main/saving" SHADERS SCREEN 1920x1080 TIMEOUT 600
  SOURCE "${CMAKE_CURRENT_SOURCE_DIR}/app/main/display/saving_test.cpp"
  LIBRARIES tessan_assembly LABELS real app/main)
