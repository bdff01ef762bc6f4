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
# An installed program finds its resources from where it was installed: the
# data folder, relative to the program's folder, whatever the prefix.
file(RELATIVE_PATH _installed_resources "${CMAKE_INSTALL_FULL_BINDIR}" "${CMAKE_INSTALL_FULL_DATADIR}/tessan")
target_compile_definitions(${name} PRIVATE TESSAN_INSTALLED_RESOURCES="${_installed_resources}")
