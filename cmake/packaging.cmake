# The Debian package: `cpack -G DEB` in a Release build folder, or scripts/package.
# Run-time library dependencies come from dpkg-shlibdeps; only what the program loads
# by name at run time is listed here.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME sarvalon)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Sarvalon developers")
# No home page: the project has none, and a made-up one would mislead. The maintainer's address is
# the builder's, where given (data/CMakeLists.txt).
set(CPACK_PACKAGE_CONTACT "${SARVALON_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "term-list editor with a Russian interface")
set(CPACK_PACKAGE_DESCRIPTION [=[
Sarvalon is a small one-window program for writing down term lists. The user
types or picks a subject and a topic, enters terms one at a time into a list
headed by the topic, removes single entries or clears the whole list, and
saves the list to a plain-text file in the Windows-1251 encoding, one entry
per line.]=])
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION education)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# qtbase_ru.qm gives the standard dialogs their Russian buttons. The font substitutes
# for "MS Sans Serif" are PT Sans, then Liberation Sans; DejaVu Sans, the last one, is
# already pulled in by fontconfig, so listing it would let apt install neither of the
# narrow faces the captions are laid out for. The xcb platform plugin ships in
# libqt6gui6, which dpkg-shlibdeps adds.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-translations-l10n, fonts-paratype | fonts-liberation2")
# The C library's Russian messages give the reason a save failed where a Russian locale is set
# up; without them the program's own Russian texts stand in.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libc-l10n, locales")

# cpack reads this before it packages: a package of an unoptimised build is almost always a mistake.
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/CPackProjectConfig.cmake)
file(CONFIGURE OUTPUT ${CPACK_PROJECT_CONFIG_FILE} @ONLY CONTENT [=[
if(NOT "@CMAKE_BUILD_TYPE@" STREQUAL "Release")
    message(WARNING "packaging a '@CMAKE_BUILD_TYPE@' build; scripts/package makes a Release one")
endif()
]=])

include(CPack)
