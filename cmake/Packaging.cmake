# The Debian package (cpack -G DEB in the build folder): the program, the feed tool, the codec
# library, the menu entry, the icon, the manual pages, the AppStream metadata, the copyright file and
# the changelog; whatever has an install rule, and nothing else. Configure with
# -DKICKVANE_DEB_BUILDFLAGS=ON (the package preset does) for Debian's hardened build flags.
set(KICKVANE_PACKAGE_MAINTAINER "Kickvane developers <maintainers@kickvane.org>"
    CACHE STRING "Maintainer field of the Debian package")

# The package's version comes from the top entry of its changelog, whose upstream part must be the
# project's version: a new version needs a changelog entry.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/data/debian/changelog)
file(STRINGS ${PROJECT_SOURCE_DIR}/data/debian/changelog kickvane_changelog_top LIMIT_COUNT 1)
if(NOT kickvane_changelog_top MATCHES "^kickvane \\(([^ ()]+)-([^- ()]+)\\) ")
    message(FATAL_ERROR "data/debian/changelog does not start with \"kickvane (VERSION-REVISION) ...\"")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
    message(FATAL_ERROR "data/debian/changelog's top entry is for ${CMAKE_MATCH_1}, the project is "
                        "${PROJECT_VERSION}: add an entry for ${PROJECT_VERSION}")
endif()
set(CPACK_DEBIAN_PACKAGE_RELEASE ${CMAKE_MATCH_2})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kickvane)
set(CPACK_PACKAGE_VENDOR Kickvane)
set(CPACK_PACKAGE_CONTACT "${KICKVANE_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "football match statistics in Simplified Chinese")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "Kickvane fetches a list of football matches from its data server and shows,\n"
    "for a chosen match, both team logos, ratings, coloured recent-results strings\n"
    "and season statistics. The window is in Simplified Chinese.\n"
    "\n"
    "The package also holds kickvane-feed, the companion tool that serves,\n"
    "publishes and checks match feeds.")
# The program looks for its codec library under the prefix it was built for, so the package
# installs there too (configure with -DCMAKE_INSTALL_PREFIX=/usr for a system package).
set(CPACK_PACKAGING_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${KICKVANE_HOMEPAGE}")
# Shared-library dependencies come from dpkg-shlibdeps; the window's labels need the CJK font.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-wqy-zenhei")

include(CPack)
