# The drive windows, the platter and the save states window on a running IIe,
# so it reads the firmware and a disk ("real").
tessan_display_test(app_media_media_windows_test NAME "app/media/display/media_windows"
  SOURCE "${CMAKE_CURRENT_SOURCE_DIR}/app/media/display/media_windows_test.cpp"
  LIBRARIES tessan_media tessan_states LABELS real app/media)
# The disk inspector on WOZ images, in the drive window and on its own.
tessan_display_test(app_media_disk_inspector_screenshot_test NAME "app/media/display/disk_inspector_screenshot"
  SOURCE "${CMAKE_CURRENT_SOURCE_DIR}/app/media/display/disk_inspector_screenshot_test.cpp"
  LIBRARIES tessan_media LABELS real app/media)
