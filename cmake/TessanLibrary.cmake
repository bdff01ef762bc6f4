# One static library per layer. Sources are picked up from the layer's folder
# so that adding a chip never means editing a shared list.
function(tessan_layer_library name)
  cmake_parse_arguments(ARG "" "" "DEPENDS" ${ARGN})
  file(GLOB _sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  if(NOT _sources)
    # A layer that has no code yet still has to exist for the layers above it.
    set(_stub "${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp")
    file(WRITE "${_stub}" "// This layer has no sources yet.\n")
    set(_sources "${_stub}")
  endif()
  add_library(${name} STATIC ${_sources})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}")
  target_link_libraries(${name} PUBLIC ${ARG_DEPENDS})
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  # Extra wiring a layer needs (generated sources, options) lives beside it.
  if(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/layer.cmake")
    include("${CMAKE_CURRENT_SOURCE_DIR}/layer.cmake")
  endif()
endfunction()
