# One CTest test per GoogleTest suite, for the sanitizer trees.
#
# A sanitized test program is slow to start (its instrumented globals are
# registered, and the leak check at exit scans them), so starting it once per
# test spent most of the sanitizer stage's time on starts. Here each suite runs
# in one process (--gtest_filter=Suite.*): the tests of a suite already share a
# fixture, and suites still run apart from each other, so a test that leaves
# process-wide state behind (a signal disposition, say) cannot reach another
# suite. The suites are listed after each build, as gtest_discover_tests does.
function(tessary_add_suite_tests target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "TIMEOUT" "")
  set(listed "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND "${CMAKE_COMMAND}" -D "EXECUTABLE=$<TARGET_FILE:${target}>" -D "OUTPUT=${listed}"
            -D "TIMEOUT=${arg_TIMEOUT}" -D "WORKING_DIRECTORY=${CMAKE_CURRENT_BINARY_DIR}"
            -P "${CMAKE_SOURCE_DIR}/cmake/ListSuites.cmake"
    BYPRODUCTS "${listed}"
    VERBATIM)
  file(WRITE "${include_file}"
    "if(EXISTS \"${listed}\")\n"
    "  include(\"${listed}\")\n"
    "else()\n"
    "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
