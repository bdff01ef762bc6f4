# The platform stand-ins are the only code that talks to SDL2, OpenGL and
# libpng; the renderer above them draws with OpenGL too, so GL stays public.
find_package(PNG REQUIRED)
target_link_libraries(${name} PUBLIC SDL2::SDL2 OpenGL::GL PNG::PNG)
