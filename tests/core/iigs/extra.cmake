# The 65C816 run loop instantiated on the test's own bus is one very large
# function, compiled without GCC's points-to analysis as the machine's own
# run loops are (core/iigs/CMakeLists.txt).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set_source_files_properties("${CMAKE_CURRENT_SOURCE_DIR}/core/iigs/cpu65816_stretch_test.cpp"
    PROPERTIES COMPILE_OPTIONS "-fno-tree-pta")
endif()
