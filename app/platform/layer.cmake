# The platform stand-ins are the only code that talks to SDL2, OpenGL and
# libpng; the renderer above them draws with OpenGL too, so GL stays public.
find_package(PNG REQUIRED)
target_link_libraries(${name} PUBLIC SDL2::SDL2 OpenGL::GL PNG::PNG)
# Full screen on X without a window manager is done by hand.
find_package(X11)
if(X11_FOUND)
  target_link_libraries(${name} PRIVATE X11::X11)
  target_compile_definitions(${name} PRIVATE TESSAN_HAVE_X11)
endif()
