# Installation on a freedesktop desktop (cmake --install) and the Debian package (make package):
# the program, its desktop entry, its icon in the hicolor theme and its AppStream metainfo.
include(GNUInstallDirs)

set(TSIFMIG_HOMEPAGE_URL "https://tsifmig.example.org/" CACHE STRING
    "The program's web site, named by the package and the AppStream metainfo")
set(TSIFMIG_APPSTREAM_ID "org.example.tsifmig" CACHE STRING
    "The program's AppStream component id, a reversed domain name")
set(TSIFMIG_PACKAGE_CONTACT "Цифмиг <tsifmig@example.org>" CACHE STRING
    "Maintainer of the Debian package")
set(TSIFMIG_RELEASE_DATE 2026-12-18)
# The program's licence, an SPDX identifier, and its text (by default packaging/licenses/ holds
# it under that name). The bundled fonts keep their own licences.
set(TSIFMIG_LICENSE "MIT" CACHE STRING "The program's licence, an SPDX identifier")
set(TSIFMIG_LICENSE_FILE "" CACHE FILEPATH
    "The text of the program's licence (default: packaging/licenses/<TSIFMIG_LICENSE>.txt)")

# The screenshot is published on the web site beside the program's other pages.
string(REGEX REPLACE "/+$" "" tsifmig_homepage "${TSIFMIG_HOMEPAGE_URL}")
set(TSIFMIG_SCREENSHOT_URL "${tsifmig_homepage}/screenshots/main-window.png")

set(TSIFMIG_DESKTOP_ENTRY ${PROJECT_SOURCE_DIR}/packaging/tsifmig.desktop)
set(TSIFMIG_METAINFO ${PROJECT_BINARY_DIR}/${TSIFMIG_APPSTREAM_ID}.metainfo.xml)
configure_file(${PROJECT_SOURCE_DIR}/packaging/tsifmig.metainfo.xml.in ${TSIFMIG_METAINFO}
    @ONLY)

# The package's copyright file, in Debian's machine-readable format: the program under its
# licence, with that licence's text, and each bundled font under its own.
set(tsifmig_license_file "${TSIFMIG_LICENSE_FILE}")
if(NOT tsifmig_license_file)
    set(tsifmig_license_file ${PROJECT_SOURCE_DIR}/packaging/licenses/${TSIFMIG_LICENSE}.txt)
endif()
if(NOT EXISTS "${tsifmig_license_file}")
    message(FATAL_ERROR "No text for the licence ${TSIFMIG_LICENSE} at ${tsifmig_license_file}: "
                        "give it with -DTSIFMIG_LICENSE_FILE=")
endif()
file(READ "${tsifmig_license_file}" tsifmig_license_text)
string(STRIP "${tsifmig_license_text}" tsifmig_license_text)
# A field's continuation lines start with a space; an empty one is " .".
string(REGEX REPLACE "\n[ \t]*\n" "\n.\n" tsifmig_license_text "${tsifmig_license_text}")
string(REGEX REPLACE "\n[ \t]*\n" "\n.\n" tsifmig_license_text "${tsifmig_license_text}")
string(REPLACE "\n" "\n " tsifmig_license_text " ${tsifmig_license_text}")
string(SUBSTRING ${TSIFMIG_RELEASE_DATE} 0 4 tsifmig_copyright_year)
set(TSIFMIG_COPYRIGHT ${PROJECT_BINARY_DIR}/copyright)
configure_file(${PROJECT_SOURCE_DIR}/packaging/copyright.in ${TSIFMIG_COPYRIGHT} @ONLY)

install(TARGETS tsifmig RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${TSIFMIG_DESKTOP_ENTRY} DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${TSIFMIG_METAINFO} DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/resources/icons/hicolor
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)
# The fonts are compiled into the program; their licences travel with it.
file(GLOB tsifmig_font_licences ${PROJECT_SOURCE_DIR}/resources/fonts/LICENSE-*.txt)
install(FILES ${tsifmig_font_licences} DESTINATION ${CMAKE_INSTALL_DOCDIR}/fonts)
install(FILES ${TSIFMIG_COPYRIGHT} DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tsifmig)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${TSIFMIG_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "trainer for the visual memory of numbers")
set(CPACK_PACKAGE_DESCRIPTION "Цифмиг flashes a random number of 1 to 10 digits, 1 to 5 times\n\
for 20 to 900 ms each; the user types what was seen and learns whether it\n\
was right. Russian interface.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION education)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${TSIFMIG_HOMEPAGE_URL}")
# The libraries the program links come from dpkg-shlibdeps; Qt's X11 platform plugin is loaded
# at run time, so no link names it.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
# Qt's own texts (the entries' context menus) in Russian; without it they stay English. On a
# Wayland desktop, Qt's Wayland platform: the compositor then says when each showing was on the
# screen, which Xwayland tells only roughly.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-translations-l10n, qt6-wayland")
include(CPack)
