# What cmake --install installs and cpack -G DEB packages (under /usr): the
# two programs, their manual pages (gzipped), their bash completions, the
# nightly upkeep job with its examples, and the Debian package's own files
# (copyright, changelog, lintian overrides). The package holds exactly what
# cmake --install installs.
include(GNUInstallDirs)

set(FILEWARD_MAINTAINER "FileWard Maintainers <fileward@example.org>" CACHE STRING
    "The Maintainer field of the Debian package")
set(FILEWARD_DEB_RELEASE 1 CACHE STRING
    "The Debian revision of the package (the part after the version's dash)")
set(FILEWARD_ENVIRONMENT_FILE /etc/default/fileward CACHE FILEPATH
    "The settings file of the nightly upkeep job (its systemd EnvironmentFile)")

set(fw_docdir ${CMAKE_INSTALL_DATADIR}/doc/fileward)
set(fw_gen ${CMAKE_BINARY_DIR}/packaging)

install(TARGETS fileward fwadmin RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

install(FILES tools/completion/fileward tools/completion/fwadmin
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
configure_file(packaging/copyright.in ${fw_gen}/copyright @ONLY)
install(FILES ${fw_gen}/copyright DESTINATION ${fw_docdir})
install(FILES packaging/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
        RENAME fileward)

# Made at install time, so that cmake --install needs no build step beyond
# the programs: the manual pages and the changelog, gzipped at the highest
# compression without a name or time stamp in the header (the same bytes
# from every build of the same sources), and the nightly upkeep job: one
# script that runs the steps, started by a systemd service and timer or by
# a crontab line, all reading one settings file. The job's files name the programs by the full paths of the prefix they are
# installed under (cron's PATH has no /usr/local/bin), so they are made at
# install time, when that prefix is known: cmake --install --prefix DIR gives
# DIR's paths, cpack the package's /usr. Each install makes its own copies,
# so that installs into different prefixes may run at once.
find_program(FILEWARD_GZIP gzip REQUIRED)
set(fw_gzip_in
    ${CMAKE_SOURCE_DIR}/doc/fileward.1
    ${CMAKE_SOURCE_DIR}/doc/fwadmin.1
    ${CMAKE_SOURCE_DIR}/packaging/changelog)
set(fw_examples_in
    ${CMAKE_SOURCE_DIR}/doc/examples/fileward-upkeep.service.in
    ${CMAKE_SOURCE_DIR}/doc/examples/fileward-upkeep.timer.in
    ${CMAKE_SOURCE_DIR}/doc/examples/fileward-upkeep.crontab.in
    ${CMAKE_SOURCE_DIR}/doc/examples/fileward.default.in)
install(CODE "
  function(fw_full_dir out dir)
    if(IS_ABSOLUTE \"\${dir}\")
      set(\${out} \"\${dir}\" PARENT_SCOPE)
    else()
      set(\${out} \"\${CMAKE_INSTALL_PREFIX}/\${dir}\" PARENT_SCOPE)
    endif()
  endfunction()
  fw_full_dir(FILEWARD_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
  fw_full_dir(fw_libexecdir \"${CMAKE_INSTALL_LIBEXECDIR}\")
  fw_full_dir(FILEWARD_DOCDIR \"${fw_docdir}\")
  set(FILEWARD_UPKEEP \"\${fw_libexecdir}/fileward/fileward-upkeep\")
  set(FILEWARD_ENVIRONMENT_FILE \"${FILEWARD_ENVIRONMENT_FILE}\")
  string(MD5 fw_key \"\$ENV{DESTDIR}|\${CMAKE_INSTALL_PREFIX}\")
  set(fw_out \"${fw_gen}/installed-\${fw_key}\")
  configure_file(\"${CMAKE_SOURCE_DIR}/doc/examples/fileward-upkeep.in\" \"\${fw_out}/fileward-upkeep\" @ONLY)
  set(fw_examples)
  foreach(in ${fw_examples_in})
    get_filename_component(name \"\${in}\" NAME_WLE)
    configure_file(\"\${in}\" \"\${fw_out}/examples/\${name}\" @ONLY)
    list(APPEND fw_examples \"\${fw_out}/examples/\${name}\")
  endforeach()
  file(MAKE_DIRECTORY \"\${fw_out}/gz\")
  foreach(in ${fw_gzip_in})
    get_filename_component(name \"\${in}\" NAME)
    if(name STREQUAL \"changelog\")
      set(name changelog.Debian)
    endif()
    execute_process(COMMAND \"${FILEWARD_GZIP}\" -9nc \"\${in}\"
                    OUTPUT_FILE \"\${fw_out}/gz/\${name}.gz\" RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR \"gzip failed on \${in}\")
    endif()
  endforeach()
  fw_full_dir(fw_mandir \"${CMAKE_INSTALL_MANDIR}\")
  file(INSTALL DESTINATION \"\${fw_mandir}/man1\" TYPE FILE FILES
       \"\${fw_out}/gz/fileward.1.gz\" \"\${fw_out}/gz/fwadmin.1.gz\")
  file(INSTALL DESTINATION \"\${FILEWARD_DOCDIR}\" TYPE FILE FILES \"\${fw_out}/gz/changelog.Debian.gz\")
  file(INSTALL DESTINATION \"\${fw_libexecdir}/fileward\" TYPE PROGRAM FILES \"\${fw_out}/fileward-upkeep\")
  file(INSTALL DESTINATION \"\${FILEWARD_DOCDIR}/examples\" TYPE FILE FILES \${fw_examples})
")

# cpack -G DEB in the build folder: a Debian package of what cmake --install
# installs, under /usr, its binaries stripped (the debug symbols stay in the
# build).
set(CPACK_PACKAGE_NAME fileward)
set(CPACK_PACKAGE_VENDOR "FileWard")
set(CPACK_PACKAGE_CONTACT "${FILEWARD_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${FILEWARD_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "directory maintenance for Vantor BBS file areas")
file(READ ${CMAKE_SOURCE_DIR}/packaging/description CPACK_PACKAGE_DESCRIPTION)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${FILEWARD_DEB_RELEASE})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
find_program(FILEWARD_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(FILEWARD_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libarchive13, libc6, libnettle8, libstdc++6, libgcc-s1, zlib1g")
endif()
include(CPack)
