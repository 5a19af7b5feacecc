# The Windows zip, from the cross build: cpack --config <build>/CPackConfig.cmake. The Debian
# package is built from debian/ (dpkg-buildpackage), as a distribution would build it.
if(NOT WIN32)
  return()
endif()

set(CPACK_PACKAGE_NAME clipin)
set(CPACK_PACKAGE_VENDOR "${CLIPIN_AUTHORS}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "put standard input on the clipboard, then run a command")
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_GENERATOR "")
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_FILE_NAME clipin-${PROJECT_VERSION}-win32)
# Notepad and Explorer know these by their extensions.
install(FILES README.md DESTINATION .)
install(FILES LICENSE DESTINATION . RENAME LICENSE.txt)

include(CPack)
