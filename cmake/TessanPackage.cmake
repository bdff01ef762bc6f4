# The Debian package: everything the install rules put in place, under /usr.
# Its dependencies are taken from the built program by dpkg-shlibdeps: the
# packages of the libraries it links, at the versions whose symbols it uses
# (the compiler's C++ library moves with every release). Named by hand is
# only what the program does not link: the GL library SDL loads when it makes
# the window's context, the fonts it draws with, and the freedesktop tools it
# opens help, files and editors through.
set(CPACK_PACKAGE_NAME "tessan")
set(CPACK_PACKAGE_VENDOR "Tessan")
set(CPACK_PACKAGE_CONTACT "${TESSAN_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Apple II family emulator with a programmer's workbench")
# Lines of at most 80 characters, as Debian's control files keep them.
set(CPACK_PACKAGE_DESCRIPTION
    "Tessan emulates the Apple II Plus, the enhanced Apple IIe, the Apple IIc and
the Apple IIgs, with a CPU debugger, monitor console, memory viewer, profiler,
hardware inspectors, an Applesoft BASIC window and a project runner for cc65
programs.")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "otherosfs")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libgl1, fonts-dejavu-core, xdg-utils")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libgl1-mesa-dri, shared-mime-info, desktop-file-utils")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "cc65")
include(CPack)
