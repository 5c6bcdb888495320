# Installation and the Debian package: the programs into bin/, the
# manual pages (compressed, as Debian keeps them) into share/man/man1/, the
# examples into share/doc/tovak/examples/; `cpack -G DEB` builds the package.
# The tests at the end check the install tree, the package's file list, its
# install and removal in a throwaway root, and the examples.
include(GNUInstallDirs)

# The package version is the program's own version ("F 1.16" gives 1.16),
# read from the header that defines VersionText.
set(TOVAK_PACKAGE_VERSION "")
foreach(header common/version.h run/driver.h)
  if(TOVAK_PACKAGE_VERSION STREQUAL "" AND EXISTS ${CMAKE_SOURCE_DIR}/${header})
    file(STRINGS ${CMAKE_SOURCE_DIR}/${header} TOVAK_VERSION_LINE REGEX "VersionText\\[\\] = \"F [0-9.]+\"")
    string(REGEX REPLACE ".*\"F ([0-9.]+)\".*" "\\1" TOVAK_PACKAGE_VERSION "${TOVAK_VERSION_LINE}")
  endif()
endforeach()
if(NOT TOVAK_PACKAGE_VERSION MATCHES "^[0-9]+(\\.[0-9]+)*$")
  message(WARNING "VersionText not found: the package gets version 0.0")
  set(TOVAK_PACKAGE_VERSION 0.0)
endif()

set(TOVAK_MAN_PAGES tovak.1 tovak-compress.1 tovak-post.1)
set(TOVAK_MAN_GZ)
foreach(page ${TOVAK_MAN_PAGES})
  add_custom_command(
    OUTPUT ${CMAKE_BINARY_DIR}/man/${page}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND gzip -9 -n -c ${CMAKE_SOURCE_DIR}/man/${page} > ${CMAKE_BINARY_DIR}/man/${page}.gz
    DEPENDS ${CMAKE_SOURCE_DIR}/man/${page}
    VERBATIM)
  list(APPEND TOVAK_MAN_GZ ${CMAKE_BINARY_DIR}/man/${page}.gz)
endforeach()
add_custom_target(tovak_man ALL DEPENDS ${TOVAK_MAN_GZ})

install(TARGETS tovak tovak-post RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# Debian's ncompress owns /usr/bin/compress: the signature-store compressor
# is installed as tovak-compress (the build tree keeps the short name).
install(PROGRAMS $<TARGET_FILE:compress> DESTINATION ${CMAKE_INSTALL_BINDIR} RENAME tovak-compress)
install(FILES ${TOVAK_MAN_GZ} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples
        USE_SOURCE_PERMISSIONS)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tovak)
set(CPACK_PACKAGE_VERSION ${TOVAK_PACKAGE_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "batch mail processor for FidoNet-style networks")
set(CPACK_PACKAGE_DESCRIPTION
    "tovak tosses arriving mail packets into message areas, drops duplicate echomail, forwards echomail to downlinks, routes netmail, and packs outbound mail for a mailer such as binkd. tovak-post writes a message for it to send, tovak-compress rebuilds its signature store.")
set(CPACK_PACKAGE_CONTACT "tovak maintainers <tovak@localhost>")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "tovak maintainers <tovak@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION mail)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "binkd, zip, unzip")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)

add_test(NAME install_and_package
         COMMAND ${CMAKE_SOURCE_DIR}/tests/install_test.sh ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR})
set_tests_properties(install_and_package PROPERTIES TIMEOUT 900 RUN_SERIAL TRUE SKIP_RETURN_CODE 77)
add_test(NAME examples_load
         COMMAND ${CMAKE_SOURCE_DIR}/tests/examples_test.sh $<TARGET_FILE:tovak> ${CMAKE_SOURCE_DIR})
# Both end with 77 (skipped) when a checker they need is not installed.
set_tests_properties(examples_load PROPERTIES TIMEOUT 120 SKIP_RETURN_CODE 77)
add_test(NAME manual_lint COMMAND ${CMAKE_SOURCE_DIR}/tests/manual_test.sh ${CMAKE_SOURCE_DIR})
set_tests_properties(manual_lint PROPERTIES SKIP_RETURN_CODE 77)
# The README's quick start followed on Debian's paths in a temporary root: a
# node and a hub from the examples, a first message carried by binkd. It
# installs into the root and listens on a port, so it runs alone.
add_test(NAME quickstart_debian
         COMMAND ${CMAKE_SOURCE_DIR}/tests/quickstart_test.sh ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR})
set_tests_properties(quickstart_debian PROPERTIES TIMEOUT 300 RUN_SERIAL TRUE SKIP_RETURN_CODE 77)
