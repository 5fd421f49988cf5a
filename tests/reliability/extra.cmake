# Stand-in for a live BBS node, started by the live-node tests beside the
# program. The tests also run the program and the installation builder.
add_executable(fw_node_standin ${CMAKE_CURRENT_SOURCE_DIR}/reliability/node_standin.cpp)
target_link_libraries(fw_node_standin PRIVATE fw_directory)
# A node between writing a long description and linking it.
add_executable(fw_chain_standin ${CMAKE_CURRENT_SOURCE_DIR}/reliability/chain_standin.cpp)
target_link_libraries(fw_chain_standin PRIVATE fw_directory)
if(TARGET fw_reliability_tests)
  add_dependencies(fw_reliability_tests fw_node_standin fw_chain_standin fileward fwadmin)
  target_compile_definitions(fw_reliability_tests PRIVATE
    FW_NODE_STANDIN="$<TARGET_FILE:fw_node_standin>"
    FW_CHAIN_STANDIN="$<TARGET_FILE:fw_chain_standin>")
endif()
# Concurrent runs and live nodes once more on the classic-lock fallback (see
# host/extra.cmake); the programs they start inherit the setting.
if(FILEWARD_TEST_HOOKS)  # the setting is honoured only there
  gtest_discover_tests(fw_reliability_tests TEST_PREFIX "reliability." TEST_SUFFIX "/ClassicLocks"
                       TEST_FILTER "OneNodeRuns.*:PeerLocks.*:Ticks/LiveNodesAtTick.*:ImportBesideLiveNodes.*" DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT 900 LABELS "reliability"
                                  ENVIRONMENT "FILEWARD_TEST_NO_OFD_LOCKS=1")
endif()
