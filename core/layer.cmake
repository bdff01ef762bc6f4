# The firmware images are embedded from the ROM folder at build time. The
# configure step checks every file and names the ones that will be empty; the
# build regenerates the source whenever an image file changes, and CMake
# reconfigures when files are added to or removed from the folder.
include("${CMAKE_CURRENT_SOURCE_DIR}/roms/rom_images.cmake")

set(_rom_source "${CMAKE_CURRENT_BINARY_DIR}/roms/roms_data.cpp")
set(_rom_inputs "")
list(LENGTH TESSAN_ROM_IMAGES _rom_count)
math(EXPR _rom_last "${_rom_count} - 1")
foreach(_i RANGE 0 ${_rom_last} 3)
  math(EXPR _j "${_i} + 1")
  math(EXPR _k "${_i} + 2")
  list(GET TESSAN_ROM_IMAGES ${_i} _symbol)
  list(GET TESSAN_ROM_IMAGES ${_j} _file)
  list(GET TESSAN_ROM_IMAGES ${_k} _size)
  set(_path "${TESSAN_ROM_DIR}/${_file}")
  if(NOT EXISTS "${_path}" OR IS_DIRECTORY "${_path}")
    message(WARNING "ROM image ${_file} not found in ${TESSAN_ROM_DIR}: roms::${_symbol} will be empty")
    continue()
  endif()
  file(SIZE "${_path}" _actual)
  if(NOT _actual EQUAL _size)
    message(WARNING "ROM image ${_file} is ${_actual} bytes, expected ${_size}: roms::${_symbol} will be empty")
  endif()
  list(APPEND _rom_inputs "${_path}")
endforeach()

if(IS_DIRECTORY "${TESSAN_ROM_DIR}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${TESSAN_ROM_DIR}" ${_rom_inputs})
endif()

add_custom_command(
  OUTPUT "${_rom_source}"
  COMMAND "${CMAKE_COMMAND}" "-DROM_DIR=${TESSAN_ROM_DIR}" "-DOUTPUT=${_rom_source}"
          -P "${CMAKE_CURRENT_SOURCE_DIR}/roms/embed_roms.cmake"
  DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/roms/embed_roms.cmake"
          "${CMAKE_CURRENT_SOURCE_DIR}/roms/rom_images.cmake"
          ${_rom_inputs}
  COMMENT "Embedding firmware images from ${TESSAN_ROM_DIR}"
  VERBATIM)
target_sources(${name} PRIVATE "${_rom_source}")
