# A Debian package of what `cmake --install` lays out: `cpack -G DEB` in a build directory gives
# zarn_<version>_<arch>.deb. Its library dependencies are computed from the program itself
# (dpkg-shlibdeps, from dpkg-dev), so it installs with `apt-get install ./zarn_*.deb`.

# Name, summary, description and home page come from the AppStream metadata, so the package
# and the software centres describe the program in the same words.
set(_metainfo "${PROJECT_SOURCE_DIR}/desktop/com.zarn.client.metainfo.xml")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_metainfo}")
file(READ "${_metainfo}" _metainfo_text)
string(REGEX MATCH "<summary>([^<]*)</summary>" _ "${_metainfo_text}")
set(_summary "${CMAKE_MATCH_1}")
string(REGEX MATCH "<description>[ \n]*<p>([^<]*)</p>" _ "${_metainfo_text}")
string(REGEX REPLACE "[ \n]+" " " _description "${CMAKE_MATCH_1}")
string(STRIP "${_description}" _description)
string(REGEX MATCH "<url type=\"homepage\">([^<]*)</url>" _ "${_metainfo_text}")
set(_homepage "${CMAKE_MATCH_1}")
string(REGEX MATCH "<developer[^>]*>[ \n]*<name>([^<]*)</name>" _ "${_metainfo_text}")
set(_developer "${CMAKE_MATCH_1}")
if(NOT _summary OR NOT _description OR NOT _homepage OR NOT _developer)
  message(FATAL_ERROR "Packaging: summary, description, home page or developer missing from ${_metainfo}")
endif()

set(ZARN_PACKAGE_MAINTAINER "${_developer} <packages@zarn.example.com>" CACHE STRING
    "Maintainer field of the Debian package (name <address>)")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zarn)
set(CPACK_PACKAGE_VENDOR "${_developer}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${_summary}")
set(CPACK_PACKAGE_DESCRIPTION "${_description}")
set(CPACK_PACKAGE_HOMEPAGE_URL "${_homepage}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The program is built with debug information; the package ships it without.
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ZARN_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Not libraries the program links, but what it talks to at run time: a Secret Service (the keyring
# holds the key's secret) and the desktop's handler for opening links.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring, xdg-utils")

# A build that takes WebDriver or trusts the test authority (whose key lies in the build tree)
# must never pass for the program: its package has a name and description of its own, and takes
# the real one's place only by removing it.
if(ZARN_AUTOMATION OR ZARN_TEST_CA)
  set(CPACK_PACKAGE_NAME zarn-test-build)
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${_summary} (test build, not for use)")
  set(CPACK_PACKAGE_DESCRIPTION "A test build of Zarn: it can be driven by WebDriver and trusts a test \
certificate authority besides the built-in roots. Not for use with real keys.")
  set(CPACK_DEBIAN_PACKAGE_CONFLICTS zarn)
endif()

include(CPack)
