# cmake --install of this build into a scratch prefix gives both programs
# and both manual pages.
add_test(NAME e2e.Install.ProgramsAndManualPages
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/e2e/install_check.sh ${CMAKE_BINARY_DIR})
set_tests_properties(e2e.Install.ProgramsAndManualPages PROPERTIES LABELS e2e TIMEOUT 300)
