# The drive windows, the platter and the save states window on a running IIe,
# so it reads the firmware and a disk ("real").
tessan_display_test(app_media_media_windows_test NAME "app/media/display/media_windows"
  SOURCE "${CMAKE_CURRENT_SOURCE_DIR}/app/media/display/media_windows_test.cpp"
  LIBRARIES tessan_media tessan_states LABELS real app/media)
