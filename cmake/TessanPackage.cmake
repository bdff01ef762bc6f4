# The Debian package: everything the install rules put in place, under /usr.
# Its dependencies are the run-time packages of the libraries the build links
# (SDL2, OpenGL, libpng, X11) with the versions their symbols need, the fonts
# it draws with, and the freedesktop tools it opens help, files and editors
# through.
set(CPACK_PACKAGE_NAME "tessan")
set(CPACK_PACKAGE_VENDOR "Tessan")
set(CPACK_PACKAGE_CONTACT "Tessan developers <tessan@localhost>")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Apple II family emulator with a programmer's workbench")
set(CPACK_PACKAGE_DESCRIPTION
    "Tessan emulates the Apple II Plus, the enhanced Apple IIe, the Apple IIc and the Apple IIgs, with a CPU debugger, monitor console, memory viewer, profiler, hardware inspectors, an Applesoft BASIC window and a project runner for cc65 programs.")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "otherosfs")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libc6 (>= 2.35), libgcc-s1 (>= 4.0), libstdc++6 (>= 11), libsdl2-2.0-0 (>= 2.0.18), libgl1, libopengl0, libpng16-16 (>= 1.6.2-1), libx11-6, zlib1g, fonts-dejavu-core, xdg-utils")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libgl1-mesa-dri, shared-mime-info, desktop-file-utils")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "cc65")
include(CPack)
