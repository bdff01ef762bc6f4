# Sanitizer runs over damaged inputs: the disk sources are compiled once more
# for these programs alone, with the address and undefined-behaviour
# sanitizers, so the sanitizers see inside them while the libraries everyone
# links stay uninstrumented. Each run skips (never passes) without its sample
# disks.
file(GLOB _disk_sources CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/core/disk/*.cpp")

function(tessan_disk_fuzz target source test_name timeout)
  add_executable(${target} "${CMAKE_CURRENT_SOURCE_DIR}/core/disk/${source}" ${_disk_sources})
  target_include_directories(${target} PRIVATE "${PROJECT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
  target_link_libraries(${target} PRIVATE tessan_core tessan_test_support GTest::gtest_main)
  target_compile_options(${target} PRIVATE
    -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  add_test(NAME core/disk/${test_name} COMMAND ${target})
  set_tests_properties(core/disk/${test_name} PROPERTIES
    LABELS "real;slow;core/disk"
    TIMEOUT ${timeout}
    SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]"
    ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0;UBSAN_OPTIONS=print_stacktrace=1")
endfunction()

# The image loaders over thousands of damaged copies of the sample disks.
tessan_disk_fuzz(core_disk_fuzz_loaders fuzz_loaders.cpp FuzzLoaders.DamagedCopiesOfTheSampleDisks 600)
# The 3.5-inch drive and the IWM: damaged disks, state blocks cut anywhere,
# register accesses in any order, tracks of any content.
tessan_disk_fuzz(core_disk_fuzz_iwm fuzz_iwm.cpp FuzzIwm.DamagedDisksStatesAndTracks 900)
# The DOS 3.3 and ProDOS walks over damaged catalogs and directories.
tessan_disk_fuzz(core_disk_fuzz_filesystems fuzz_filesystems.cpp FuzzFilesystems.DamagedCatalogsAndDirectories 600)
