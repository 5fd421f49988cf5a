# cmake --install of this build into a scratch prefix gives both programs,
# both manual pages and both bash completions.
add_test(NAME e2e.Install.ProgramsAndManualPages
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/e2e/install_check.sh ${CMAKE_BINARY_DIR})
set_tests_properties(e2e.Install.ProgramsAndManualPages PROPERTIES RESOURCE_LOCK build_install LABELS e2e TIMEOUT 300)
# cpack -G DEB: the package holds exactly what cmake --install installs,
# declares the libraries it needs, and is clean under lintian.
add_test(NAME e2e.Install.DebianPackageHoldsTheInstall
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/e2e/deb_check.sh ${CMAKE_BINARY_DIR})
set_tests_properties(e2e.Install.DebianPackageHoldsTheInstall PROPERTIES RESOURCE_LOCK build_install LABELS e2e TIMEOUT 300)
# The nightly upkeep job: its systemd units verify on a staged /usr install,
# and its crontab line runs on a sample installation under cron's PATH.
add_test(NAME e2e.Install.NightlyJobVerifiesAndRuns
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/e2e/upkeep_job_check.sh ${CMAKE_BINARY_DIR})
set_tests_properties(e2e.Install.NightlyJobVerifiesAndRuns PROPERTIES RESOURCE_LOCK build_install LABELS e2e TIMEOUT 300
                     SKIP_RETURN_CODE 77)
# The bash completions of both programs on an installation made by
# fwadmin init.
add_test(NAME e2e.Completion.CommandsOptionsAndAreas
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/e2e/completion_check.sh ${CMAKE_BINARY_DIR})
set_tests_properties(e2e.Completion.CommandsOptionsAndAreas PROPERTIES LABELS e2e TIMEOUT 300)

# fwadmin files: its ZIP is read back with libarchive, its pages with
# libxml2's HTML parser (and in a headless Chromium, found on PATH or
# through FILEWARD_CHROMIUM).
find_package(LibArchive REQUIRED)
find_package(LibXml2 REQUIRED)
target_link_libraries(fw_e2e_tests PRIVATE LibArchive::LibArchive LibXml2::LibXml2)
# The old-binary comparison script, run with this build on both sides.
add_test(NAME e2e.CompareBinaries.SelfTest
         COMMAND bash ${PROJECT_SOURCE_DIR}/tools/compare-binaries.sh --self-test ${CMAKE_BINARY_DIR})
set_tests_properties(e2e.CompareBinaries.SelfTest PROPERTIES LABELS e2e TIMEOUT 120)
