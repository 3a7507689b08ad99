# The Debian package (`make package`, PUSHDESK_PACKAGING=ON): what the package holds beside
# the program's own install rules, the manual pages and changelog made at build time, and
# CPack's DEB settings. Other builds never run help2man or need its tools.
include(GNUInstallDirs)

find_program(PUSHDESK_HELP2MAN help2man REQUIRED)
find_program(PUSHDESK_GZIP gzip REQUIRED)
find_program(PUSHDESK_PARSECHANGELOG dpkg-parsechangelog REQUIRED)

set(PUSHDESK_PACKAGE_MAINTAINER "The pushdesk developers <pushdesk@example.org>"
    CACHE STRING "Maintainer field of the Debian package (Name <address>)")

set(packaging_dir ${PROJECT_SOURCE_DIR}/packaging)
set(metainfo_file ${packaging_dir}/io.github.pushdesk.pushdesk.metainfo.xml)

# The changelog and the metainfo name the version as well: a version raised in one place
# only stops here rather than shipping a package that contradicts itself.
execute_process(COMMAND ${PUSHDESK_PARSECHANGELOG} -l ${packaging_dir}/changelog -S Version
                OUTPUT_VARIABLE changelog_version OUTPUT_STRIP_TRAILING_WHITESPACE
                COMMAND_ERROR_IS_FATAL ANY)
if(NOT changelog_version STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "packaging/changelog is at ${changelog_version}, the project at "
                      "${PROJECT_VERSION}: add a changelog entry")
endif()
file(READ ${metainfo_file} metainfo)
string(REGEX MATCH "<release version=\"([^\"]*)\"" _ "${metainfo}")
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "the newest release in ${metainfo_file} is '${CMAKE_MATCH_1}', the "
                      "project at ${PROJECT_VERSION}")
endif()
# Generated pages carry the date of the newest changelog entry, so a rebuild makes the same
# bytes.
execute_process(COMMAND ${PUSHDESK_PARSECHANGELOG} -l ${packaging_dir}/changelog -S Timestamp
                OUTPUT_VARIABLE changelog_timestamp OUTPUT_STRIP_TRAILING_WHITESPACE
                COMMAND_ERROR_IS_FATAL ANY)
set(saved_epoch "$ENV{SOURCE_DATE_EPOCH}")
set(ENV{SOURCE_DATE_EPOCH} ${changelog_timestamp})
string(TIMESTAMP PUSHDESK_PAGE_DATE "%B %Y" UTC)
set(ENV{SOURCE_DATE_EPOCH} "${saved_epoch}")

set(doc_build_dir ${CMAKE_CURRENT_BINARY_DIR}/package-docs)
file(MAKE_DIRECTORY ${doc_build_dir})

add_custom_command(
  OUTPUT ${doc_build_dir}/pushdesk.1.gz
  COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${changelog_timestamp} LC_ALL=C.UTF-8
          bash ${PROJECT_SOURCE_DIR}/scripts/make-manpage.sh $<TARGET_FILE:pushdesk>
          ${packaging_dir}/pushdesk.h2m ${doc_build_dir}/pushdesk.1.gz
  DEPENDS pushdesk ${PROJECT_SOURCE_DIR}/scripts/make-manpage.sh ${packaging_dir}/pushdesk.h2m
  COMMENT "Writing the manual page of pushdesk from its --help"
  VERBATIM)
# The simulator's usage text is for its developers; its page is written by hand.
configure_file(${packaging_dir}/pushdesk-relay-sim.1.in ${doc_build_dir}/pushdesk-relay-sim.1
               @ONLY)
add_custom_command(
  OUTPUT ${doc_build_dir}/pushdesk-relay-sim.1.gz
  COMMAND ${PUSHDESK_GZIP} -9nf ${doc_build_dir}/pushdesk-relay-sim.1
  DEPENDS ${doc_build_dir}/pushdesk-relay-sim.1
  VERBATIM)
# A native package: Debian's changelog is the package's only one, named changelog.gz.
add_custom_command(
  OUTPUT ${doc_build_dir}/changelog.gz
  COMMAND ${CMAKE_COMMAND} -E copy ${packaging_dir}/changelog ${doc_build_dir}/changelog
  COMMAND ${PUSHDESK_GZIP} -9nf ${doc_build_dir}/changelog
  DEPENDS ${packaging_dir}/changelog
  VERBATIM)
add_custom_target(
  pushdesk_package_docs ALL
  DEPENDS ${doc_build_dir}/pushdesk.1.gz ${doc_build_dir}/pushdesk-relay-sim.1.gz
          ${doc_build_dir}/changelog.gz)

# The simulator ships so that the demo runs from the package.
install(TARGETS pushdesk-relay-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${doc_build_dir}/pushdesk.1.gz ${doc_build_dir}/pushdesk-relay-sim.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${metainfo_file} DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${packaging_dir}/copyright ${doc_build_dir}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES "${PROJECT_SOURCE_DIR}/examples/讯桥发帖.xls"
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
if(EXISTS ${packaging_dir}/lintian-overrides)
  install(FILES ${packaging_dir}/lintian-overrides
          DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME pushdesk)
endif()

# The package's description: the first line is the synopsis. dpkg reads a line that starts
# with "." as a control line, so none may.
file(STRINGS ${packaging_dir}/description description_lines)
foreach(line IN LISTS description_lines)
  if(line MATCHES "^[ \t]*\\.")
    message(FATAL_ERROR "packaging/description: a line starts with '.': ${line}")
  endif()
endforeach()
file(READ ${packaging_dir}/description description)
# CPack puts the summary in front of the extended text itself.
string(REGEX MATCH "^([^\n]*)\n(.*)$" _ "${description}")
set(description_summary "${CMAKE_MATCH_1}")
set(description "${CMAKE_MATCH_2}")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pushdesk)
set(CPACK_PACKAGE_VENDOR "The pushdesk developers")
set(CPACK_PACKAGE_CONTACT "${PUSHDESK_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${description_summary}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${PUSHDESK_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "${description}")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt's own words in the window (a notice's 确定, 是, 否) in Chinese, like the rest of it.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-translations-l10n")
# CMake 3.25 writes build paths into a debug package's checksum list: none is made.
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE OFF)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
include(CPack)
