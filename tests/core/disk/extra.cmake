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
  LABELS "real;core/disk"
  TIMEOUT 600
  ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0;UBSAN_OPTIONS=print_stacktrace=1")
