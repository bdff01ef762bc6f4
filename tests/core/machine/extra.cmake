# The save-state loader over damaged states, with the address and
# undefined-behaviour sanitizers: the machine, disk and card sources are
# compiled once more for this program alone. Skips without its sample disk.
file(GLOB _state_fuzz_sources CONFIGURE_DEPENDS
  "${PROJECT_SOURCE_DIR}/core/machine/*.cpp"
  "${PROJECT_SOURCE_DIR}/core/disk/*.cpp"
  "${PROJECT_SOURCE_DIR}/core/cards/*.cpp")
add_executable(core_machine_fuzz_state "${CMAKE_CURRENT_SOURCE_DIR}/core/machine/fuzz_state.cpp" ${_state_fuzz_sources})
target_include_directories(core_machine_fuzz_state PRIVATE "${PROJECT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
target_link_libraries(core_machine_fuzz_state PRIVATE tessan_core tessan_test_support GTest::gtest_main)
target_compile_options(core_machine_fuzz_state PRIVATE
  -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
target_link_options(core_machine_fuzz_state PRIVATE -fsanitize=address,undefined)
tessan_strict_warnings(core_machine_fuzz_state)
add_test(NAME core/machine/FuzzState.DamagedStatesOfRunningMachines COMMAND core_machine_fuzz_state)
set_tests_properties(core/machine/FuzzState.DamagedStatesOfRunningMachines PROPERTIES
  LABELS "real;slow;core/machine"
  TIMEOUT 1200
  SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]"
  ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0;UBSAN_OPTIONS=print_stacktrace=1")
