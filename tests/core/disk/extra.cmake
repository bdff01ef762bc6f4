# The disk loaders run over thousands of damaged copies of the sample disks
# with the address and undefined-behaviour sanitizers. The disk sources are
# compiled once more for this program alone, so the sanitizers see inside
# them while the libraries everyone links stay uninstrumented.
set(_disk_sources
  disk_image.cpp
  disk_file_kind.cpp
  gcr.cpp
  dsk_disk_image.cpp
  woz_disk_image.cpp
  woz_disk_image_export.cpp
  disk_converter.cpp)
list(TRANSFORM _disk_sources PREPEND "${PROJECT_SOURCE_DIR}/core/disk/")
set(_fuzz_target core_disk_fuzz_loaders)
add_executable(${_fuzz_target} "${CMAKE_CURRENT_SOURCE_DIR}/core/disk/fuzz_loaders.cpp" ${_disk_sources})
target_include_directories(${_fuzz_target} PRIVATE "${PROJECT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
target_link_libraries(${_fuzz_target} PRIVATE tessan_test_support GTest::gtest_main)
target_compile_options(${_fuzz_target} PRIVATE
  -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
target_link_options(${_fuzz_target} PRIVATE -fsanitize=address,undefined)
add_test(NAME core/disk/FuzzLoaders.DamagedCopiesOfTheSampleDisks COMMAND ${_fuzz_target})
set_tests_properties(core/disk/FuzzLoaders.DamagedCopiesOfTheSampleDisks PROPERTIES
  LABELS "real;slow;core/disk"
  TIMEOUT 600
  SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]"
  ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0;UBSAN_OPTIONS=print_stacktrace=1")

# The 3.5-inch drive and the IWM: damaged disks, state blocks cut anywhere,
# register accesses in any order, tracks of any content. Skips (not passes)
# without the sample disks.
set(_iwm_fuzz_sources
  disk_image.cpp gcr.cpp dsk_disk_image.cpp woz_disk_image.cpp woz_disk_image_export.cpp
  disk_controller.cpp iwm.cpp sony_drive.cpp gcr35.cpp track_analysis.cpp disk_overview.cpp)
list(TRANSFORM _iwm_fuzz_sources PREPEND "${PROJECT_SOURCE_DIR}/core/disk/")
add_executable(core_disk_fuzz_iwm "${CMAKE_CURRENT_SOURCE_DIR}/core/disk/fuzz_iwm.cpp" ${_iwm_fuzz_sources})
target_include_directories(core_disk_fuzz_iwm PRIVATE "${PROJECT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
target_link_libraries(core_disk_fuzz_iwm PRIVATE tessan_core tessan_test_support GTest::gtest_main)
target_compile_options(core_disk_fuzz_iwm PRIVATE
  -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
target_link_options(core_disk_fuzz_iwm PRIVATE -fsanitize=address,undefined)
add_test(NAME core/disk/FuzzIwm.DamagedDisksStatesAndTracks COMMAND core_disk_fuzz_iwm)
set_tests_properties(core/disk/FuzzIwm.DamagedDisksStatesAndTracks PROPERTIES
  LABELS "real;slow;core/disk"
  TIMEOUT 900
  SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]"
  ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0;UBSAN_OPTIONS=print_stacktrace=1")

# The DOS 3.3 and ProDOS walks over damaged catalogs and directories.
set(_fs_sources dos33.cpp prodos.cpp prodos_write.cpp gcr.cpp disk_converter.cpp disk_image.cpp dsk_disk_image.cpp
  woz_disk_image.cpp woz_disk_image_export.cpp)
list(TRANSFORM _fs_sources PREPEND "${PROJECT_SOURCE_DIR}/core/disk/")
set(_fs_target core_disk_fuzz_filesystems)
add_executable(${_fs_target} "${CMAKE_CURRENT_SOURCE_DIR}/core/disk/fuzz_filesystems.cpp" ${_fs_sources})
target_include_directories(${_fs_target} PRIVATE "${PROJECT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
target_link_libraries(${_fs_target} PRIVATE tessan_test_support GTest::gtest_main)
target_compile_options(${_fs_target} PRIVATE
  -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
target_link_options(${_fs_target} PRIVATE -fsanitize=address,undefined)
add_test(NAME core/disk/FuzzFilesystems.DamagedCatalogsAndDirectories COMMAND ${_fs_target})
set_tests_properties(core/disk/FuzzFilesystems.DamagedCatalogsAndDirectories PROPERTIES
  LABELS "real;core/disk"
  TIMEOUT 600
  ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0;UBSAN_OPTIONS=print_stacktrace=1")
