# Dear ImGui (docking branch) with its SDL2 and OpenGL 3 backends, built as one
# static library from the source folder beside the repository. The folder is
# read in place and never copied in.
find_package(SDL2 REQUIRED)
find_package(OpenGL REQUIRED)

set(_default_imgui "${CMAKE_SOURCE_DIR}/../shared/imgui-docking")
if(DEFINED ENV{TESSAN_IMGUI_DIR})
  set(_default_imgui "$ENV{TESSAN_IMGUI_DIR}")
endif()
set(TESSAN_IMGUI_DIR "${_default_imgui}" CACHE PATH "Folder holding the Dear ImGui source (docking branch)")
if(DEFINED ENV{TESSAN_IMGUI_DIR})
  set(TESSAN_IMGUI_DIR "$ENV{TESSAN_IMGUI_DIR}" CACHE PATH "" FORCE)
endif()
get_filename_component(TESSAN_IMGUI_DIR "${TESSAN_IMGUI_DIR}" ABSOLUTE)
if(NOT EXISTS "${TESSAN_IMGUI_DIR}/imgui.h" OR NOT EXISTS "${TESSAN_IMGUI_DIR}/backends/imgui_impl_sdl2.cpp")
  message(FATAL_ERROR "No Dear ImGui source at ${TESSAN_IMGUI_DIR}: set TESSAN_IMGUI_DIR to the docking branch's folder")
endif()
message(STATUS "Dear ImGui from ${TESSAN_IMGUI_DIR}")

add_library(tessan_imgui STATIC
  "${TESSAN_IMGUI_DIR}/imgui.cpp"
  "${TESSAN_IMGUI_DIR}/imgui_draw.cpp"
  "${TESSAN_IMGUI_DIR}/imgui_tables.cpp"
  "${TESSAN_IMGUI_DIR}/imgui_widgets.cpp"
  "${TESSAN_IMGUI_DIR}/backends/imgui_impl_sdl2.cpp"
  "${TESSAN_IMGUI_DIR}/backends/imgui_impl_opengl3.cpp")
# Its headers are someone else's: included as system headers so that our
# warning flags judge only our code.
target_include_directories(tessan_imgui SYSTEM PUBLIC "${TESSAN_IMGUI_DIR}" "${TESSAN_IMGUI_DIR}/backends")
target_compile_definitions(tessan_imgui PUBLIC IMGUI_DEFINE_MATH_OPERATORS)
target_compile_options(tessan_imgui PRIVATE -w)
target_link_libraries(tessan_imgui PUBLIC SDL2::SDL2 OpenGL::GL ${CMAKE_DL_LIBS})
set_target_properties(tessan_imgui PROPERTIES POSITION_INDEPENDENT_CODE ON)
