# Dear ImGui with its SDL2 and OpenGL 3 backends, built as one static library
# from the source tree that scripts/fetch-imgui.sh caches outside the
# repository. A configure on a machine that has no copy yet fetches it.
find_package(SDL2 REQUIRED)
find_package(OpenGL REQUIRED)

set(TESSAN_IMGUI_DIR "" CACHE PATH "Folder holding the unpacked Dear ImGui source (fetched when empty)")
if(NOT TESSAN_IMGUI_DIR OR NOT EXISTS "${TESSAN_IMGUI_DIR}/imgui.h")
  execute_process(
    COMMAND "${PROJECT_SOURCE_DIR}/scripts/fetch-imgui.sh"
    OUTPUT_VARIABLE _imgui_dir
    OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE _imgui_result)
  if(NOT _imgui_result EQUAL 0 OR NOT EXISTS "${_imgui_dir}/imgui.h")
    message(FATAL_ERROR "Dear ImGui could not be fetched (scripts/fetch-imgui.sh failed)")
  endif()
  set(TESSAN_IMGUI_DIR "${_imgui_dir}" CACHE PATH "Folder holding the unpacked Dear ImGui source (fetched when empty)" FORCE)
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
