# A second build of the profile code over a ROM folder in which most images
# are missing and one has the wrong size, to prove the build still succeeds
# and the models without a system ROM refuse to run.
set(_missing_dir "${CMAKE_CURRENT_BINARY_DIR}/roms_missing")
file(MAKE_DIRECTORY "${_missing_dir}")
string(REPEAT "A" 16384 _iic_rom)
file(WRITE "${_missing_dir}/apple2c.rom" "${_iic_rom}")
file(WRITE "${_missing_dir}/apple2e-enhanced.rom" "too short to be a system ROM")
set(_missing_source "${CMAKE_CURRENT_BINARY_DIR}/roms_missing/roms_data.cpp")
add_custom_command(
  OUTPUT "${_missing_source}"
  COMMAND "${CMAKE_COMMAND}" "-DROM_DIR=${_missing_dir}" "-DOUTPUT=${_missing_source}" -DQUIET=ON
          -P "${PROJECT_SOURCE_DIR}/core/roms/embed_roms.cmake"
  DEPENDS "${PROJECT_SOURCE_DIR}/core/roms/embed_roms.cmake"
          "${PROJECT_SOURCE_DIR}/core/roms/rom_images.cmake"
  VERBATIM)
add_executable(core_roms_missing_test
  "${CMAKE_CURRENT_SOURCE_DIR}/core/roms_missing/roms_missing.cpp"
  "${PROJECT_SOURCE_DIR}/core/machine_profile.cpp"
  "${_missing_source}")
target_include_directories(core_roms_missing_test PRIVATE "${PROJECT_SOURCE_DIR}")
target_link_libraries(core_roms_missing_test PRIVATE GTest::gtest GTest::gtest_main)
gtest_discover_tests(core_roms_missing_test
  TEST_PREFIX "core/"
  DISCOVERY_MODE PRE_TEST
  DISCOVERY_TIMEOUT 60
  PROPERTIES LABELS "core")

# The device round-trip table reaches the cards and the disk controller too.
target_link_libraries(core_device_state_roundtrip_test PRIVATE tessan_cards tessan_disk)
