# tavik_add_test_suites(TARGET LABELS label... [EACH_CASE])
# One ctest test per test suite of the GoogleTest executable TARGET, named "TARGET.Suite" and
# running the executable with a filter of that suite. A pass starts each executable once per suite
# instead of once per case: a unit test case spent most of its time starting the process (in a
# sanitizer build mapping its shadow memory, then starting Qt), and the cases of one suite already
# share their fixture. EACH_CASE keeps one test per case ("TARGET.Suite.Case"), for cases that start
# real peers: they cost far more than a process start, and each stays bounded and retried alone.
# The tests are listed when ctest starts, again only after the executable changed.
set(TAVIK_TEST_SUITES_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/TavikTestSuitesList.cmake")

function(tavik_add_test_suites target)
  cmake_parse_arguments(ARG "EACH_CASE" "" "LABELS" ${ARGN})
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
  file(GENERATE OUTPUT "${include_file}" CONTENT
"set(tavik_suites_exe \"$<TARGET_FILE:${target}>\")
set(tavik_suites_prefix \"${target}\")
set(tavik_suites_labels \"${ARG_LABELS}\")
set(tavik_suites_timeout 600)
set(tavik_suites_dir \"${CMAKE_CURRENT_BINARY_DIR}\")
set(tavik_suites_each_case ${ARG_EACH_CASE})
include(\"${TAVIK_TEST_SUITES_SCRIPT}\")
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
