# The packages: a Debian package for Linux, a zip for Windows (from the cross build).
# Both take their version from project() and hold the licence; cpack makes them:
#   cpack --config <build>/CPackConfig.cmake

set(CPACK_PACKAGE_NAME clipin)
set(CPACK_PACKAGE_VENDOR "${CLIPIN_AUTHORS}")
set(CLIPIN_MAINTAINER "${CLIPIN_AUTHORS} <clipin@example.org>" CACHE STRING
    "Maintainer named in the Debian package and its changelog")
set(CPACK_PACKAGE_CONTACT "${CLIPIN_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "put standard input on the clipboard, then run a command")
set(CPACK_PACKAGE_DESCRIPTION
"clipin reads all of its standard input and makes it the clipboard's only
content, as plain text: producer | clipin. Given one argument, it then runs
that command line through the shell once the text is on the clipboard.
It has no options and never keeps its caller waiting.

It uses the Wayland compositor's clipboard where data-control is offered,
else the X11 CLIPBOARD selection, else the terminal's clipboard through the
OSC 52 sequence (inside tmux, tmux's own buffer), chosen at each run.")
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_GENERATOR "")

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME clipin-${PROJECT_VERSION}-win32)
  # Notepad and Explorer know these by their extensions.
  install(FILES README.md DESTINATION .)
  install(FILES LICENSE DESTINATION . RENAME LICENSE.txt)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # Depends comes from the libraries the binary really links, which dpkg-shlibdeps finds,
  # and libwayland-client, which it opens only on Wayland (dlopen, unseen by dpkg-shlibdeps):
  # CPack puts what it finds after this. 1.20 brought wl_proxy_marshal_flags.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libwayland-client0 (>= 1.20)")

  # Debian's copyright file, in its machine-readable form, around our licence text.
  file(READ LICENSE license_text)
  string(STRIP "${license_text}" license_text)
  string(REGEX REPLACE "\n\n" "\n.\n" license_text "${license_text}")
  string(REGEX REPLACE "\n" "\n " license_text "${license_text}")
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: clipin

Files: *
Copyright: ${CLIPIN_COPYRIGHT}
License: Expat
 ${license_text}
")
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

  # The package is its own upstream (a native package), so its changelog is
  # changelog.gz, in Debian's format, dated with the release.
  execute_process(COMMAND date -u -R -d "${CLIPIN_RELEASE_DATE} 12:00"
                  OUTPUT_VARIABLE CLIPIN_CHANGELOG_DATE OUTPUT_STRIP_TRAILING_WHITESPACE
                  COMMAND_ERROR_IS_FATAL ANY)
  configure_file(doc/changelog.in changelog @ONLY)
  clipin_install_gzipped(${CMAKE_CURRENT_BINARY_DIR}/changelog ${CMAKE_INSTALL_DOCDIR})
endif()

include(CPack)
