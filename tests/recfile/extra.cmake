# Worker program of the multi-process record engine tests.
add_executable(fw_recfile_worker ${CMAKE_CURRENT_SOURCE_DIR}/recfile/worker_main.cpp)
target_link_libraries(fw_recfile_worker PRIVATE fw_directory)
if(TARGET fw_recfile_tests)
  add_dependencies(fw_recfile_tests fw_recfile_worker)
  target_compile_definitions(fw_recfile_tests PRIVATE
    FW_RECFILE_WORKER="$<TARGET_FILE:fw_recfile_worker>")
endif()
# The lock tests once more on the classic-lock fallback (see host/extra.cmake).
if(FILEWARD_TEST_HOOKS)  # the setting is honoured only there
  gtest_discover_tests(fw_recfile_tests TEST_PREFIX "recfile." TEST_SUFFIX "/ClassicLocks"
                       TEST_FILTER "RecordLock.*:MultiProcess.*:HeldRegion.*" DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT 900 LABELS "recfile"
                                  ENVIRONMENT "FILEWARD_TEST_NO_OFD_LOCKS=1")
endif()
