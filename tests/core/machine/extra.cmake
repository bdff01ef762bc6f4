# The save-state loader over damaged states: the machine, disk and card
# sources are compiled once more for this program alone.
file(GLOB _state_fuzz_sources CONFIGURE_DEPENDS
  "${PROJECT_SOURCE_DIR}/core/machine/*.cpp"
  "${PROJECT_SOURCE_DIR}/core/disk/*.cpp"
  "${PROJECT_SOURCE_DIR}/core/cards/*.cpp")
tessan_sanitized_test(core_machine_fuzz_state "${CMAKE_CURRENT_SOURCE_DIR}/core/machine/fuzz_state.cpp"
  core/machine/FuzzState.DamagedStatesOfRunningMachines "real;slow;core/machine" 1200 ${_state_fuzz_sources})

# The originals' screens are held against pictures read with libpng.
find_package(PNG REQUIRED)
target_link_libraries(core_machine_originals_test PRIVATE PNG::PNG)
