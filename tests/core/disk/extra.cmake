# Sanitizer runs over damaged inputs, each over its own copy of the disk sources.
file(GLOB _disk_sources CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/core/disk/*.cpp")

# The image loaders over thousands of damaged copies of the sample disks.
tessan_sanitized_test(core_disk_fuzz_loaders "${CMAKE_CURRENT_SOURCE_DIR}/core/disk/fuzz_loaders.cpp"
  core/disk/FuzzLoaders.DamagedCopiesOfTheSampleDisks "real;slow;core/disk" 600 ${_disk_sources})
# The 3.5-inch drive and the IWM: damaged disks, state blocks cut anywhere,
# register accesses in any order, tracks of any content.
tessan_sanitized_test(core_disk_fuzz_iwm "${CMAKE_CURRENT_SOURCE_DIR}/core/disk/fuzz_iwm.cpp"
  core/disk/FuzzIwm.DamagedDisksStatesAndTracks "real;slow;core/disk" 900 ${_disk_sources})
# The DOS 3.3 and ProDOS walks over damaged catalogs and directories.
tessan_sanitized_test(core_disk_fuzz_filesystems "${CMAKE_CURRENT_SOURCE_DIR}/core/disk/fuzz_filesystems.cpp"
  core/disk/FuzzFilesystems.DamagedCatalogsAndDirectories "real;slow;core/disk" 600 ${_disk_sources})
