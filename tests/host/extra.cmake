# The lock tests once more on the classic-lock fallback: the test build's
# open-file locks answer EINVAL, as on a file system that refuses them.
if(FILEWARD_TEST_HOOKS)  # the setting is honoured only there
  gtest_discover_tests(fw_host_tests TEST_PREFIX "host." TEST_SUFFIX "/ClassicLocks"
                       TEST_FILTER "HostLock*" DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT 900 LABELS "host"
                                  ENVIRONMENT "FILEWARD_TEST_NO_OFD_LOCKS=1")
endif()
