# One static library per layer. Sources are picked up from the layer's folder
# so that adding a chip never means editing a shared list.
#
# A layer exports only its own headers: they are linked into an include tree
# of the layer's own under the build folder, at the same relative path as in
# the source tree. A layer sees its own headers and those of the layers it
# depends on, so an include that reaches up the layers fails to compile.
# Extra header folders of a layer (below its own folder) are named with
# HEADER_DIRS; sources of the folder that belong to another target (a
# program's main) are named with EXCLUDE.
option(TESSAN_WERROR "Treat compiler warnings in Tessan's own code as errors" OFF)

function(tessan_strict_warnings target)
  if(TESSAN_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# Gives a library an include tree holding only the headers of its own folder
# (and of the extra folders named, below it), at their paths in the source tree.
function(tessan_export_headers name)
  set(_include_root "${CMAKE_BINARY_DIR}/include/${name}")
  file(REMOVE_RECURSE "${_include_root}")
  foreach(_dir IN ITEMS "." ${ARGN})
    get_filename_component(_abs "${CMAKE_CURRENT_SOURCE_DIR}/${_dir}" ABSOLUTE)
    file(RELATIVE_PATH _rel "${PROJECT_SOURCE_DIR}" "${_abs}")
    file(GLOB _headers CONFIGURE_DEPENDS "${_abs}/*.h")
    file(MAKE_DIRECTORY "${_include_root}/${_rel}")
    foreach(_header IN LISTS _headers)
      get_filename_component(_header_name "${_header}" NAME)
      file(CREATE_LINK "${_header}" "${_include_root}/${_rel}/${_header_name}" SYMBOLIC)
    endforeach()
  endforeach()
  target_include_directories(${name} PUBLIC "${_include_root}")
endfunction()

function(tessan_layer_library name)
  cmake_parse_arguments(ARG "" "" "DEPENDS;HEADER_DIRS;EXCLUDE" ${ARGN})
  file(GLOB _sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  foreach(_excluded IN LISTS ARG_EXCLUDE)
    list(REMOVE_ITEM _sources "${CMAKE_CURRENT_SOURCE_DIR}/${_excluded}")
  endforeach()
  if(NOT _sources)
    # A layer that has no code yet still has to exist for the layers above it.
    set(_stub "${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp")
    file(WRITE "${_stub}" "// This layer has no sources yet.\n")
    set(_sources "${_stub}")
  endif()
  add_library(${name} STATIC ${_sources})

  tessan_export_headers(${name} ${ARG_HEADER_DIRS})

  target_link_libraries(${name} PUBLIC ${ARG_DEPENDS})
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  tessan_strict_warnings(${name})
  # Extra wiring a layer needs (generated sources, options) lives beside it.
  if(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/layer.cmake")
    include("${CMAKE_CURRENT_SOURCE_DIR}/layer.cmake")
  endif()
endfunction()
