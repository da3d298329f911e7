# Run by ctest (see TavikTestSuites.cmake) with tavik_suites_exe, _prefix, _labels, _timeout, _dir
# and _each_case set: adds one test per suite the executable lists, or one per case.
#
# No skip expression is set: a suite whose output shows skipped cases may also hold a failed one, and
# ctest would then report the whole suite skipped. A skipped case shows in the suite's output.

if(NOT EXISTS "${tavik_suites_exe}")
  add_test("${tavik_suites_prefix}_NOT_BUILT" "${tavik_suites_exe}")
  set_tests_properties("${tavik_suites_prefix}_NOT_BUILT" PROPERTIES LABELS "${tavik_suites_labels}")
  return()
endif()

if(tavik_suites_each_case)
  set(tavik_suites_list "${tavik_suites_dir}/${tavik_suites_prefix}_cases.txt")
else()
  set(tavik_suites_list "${tavik_suites_dir}/${tavik_suites_prefix}_suites.txt")
endif()
if(NOT EXISTS "${tavik_suites_list}" OR "${tavik_suites_exe}" IS_NEWER_THAN "${tavik_suites_list}")
  execute_process(COMMAND "${tavik_suites_exe}" --gtest_list_tests
    WORKING_DIRECTORY "${tavik_suites_dir}" TIMEOUT 120
    RESULT_VARIABLE tavik_suites_rc OUTPUT_VARIABLE tavik_suites_out ERROR_VARIABLE tavik_suites_err)
  if(NOT tavik_suites_rc EQUAL 0)
    file(REMOVE "${tavik_suites_list}")
    # A test that fails with the listing's own output, so the run says what went wrong.
    add_test("${tavik_suites_prefix}_NOT_LISTED" "${tavik_suites_exe}" --gtest_list_tests)
    set_tests_properties("${tavik_suites_prefix}_NOT_LISTED" PROPERTIES LABELS "${tavik_suites_labels}")
    return()
  endif()
  # Suite lines start in the first column ("Suite.", "Prefix/Suite.", "Typed/0.  # TypeParam = T").
  string(REPLACE ";" "\\;" tavik_suites_out "${tavik_suites_out}")
  string(REPLACE "\n" ";" tavik_suites_lines "${tavik_suites_out}")
  # Cases are indented under their suite ("  Case", "  Case/0  # GetParam() = 1").
  set(tavik_suites "")
  foreach(line IN LISTS tavik_suites_lines)
    if(line MATCHES "^([A-Za-z_][A-Za-z0-9_/]*)\\.( +#.*)?$")
      set(tavik_suites_current "${CMAKE_MATCH_1}")
      if(NOT tavik_suites_each_case AND NOT tavik_suites_current MATCHES "(^|/)DISABLED_")
        list(APPEND tavik_suites "${tavik_suites_current}.*")
      endif()
    elseif(tavik_suites_each_case AND line MATCHES "^  ([A-Za-z0-9_/]+)( +#.*)?$")
      set(tavik_suites_case "${tavik_suites_current}.${CMAKE_MATCH_1}")
      # gtest skips a disabled case; a filter that names it would run nothing and pass.
      if(NOT tavik_suites_case MATCHES "(^|[./])DISABLED_")
        list(APPEND tavik_suites "${tavik_suites_case}")
      endif()
    endif()
  endforeach()
  file(WRITE "${tavik_suites_list}" "${tavik_suites}")
endif()

file(READ "${tavik_suites_list}" tavik_suites)
if(tavik_suites STREQUAL "")
  add_test("${tavik_suites_prefix}_NO_TESTS" "${tavik_suites_exe}" --gtest_list_tests)
  set_tests_properties("${tavik_suites_prefix}_NO_TESTS" PROPERTIES WILL_FAIL TRUE LABELS "${tavik_suites_labels}")
  return()
endif()
foreach(filter IN LISTS tavik_suites)
  string(REGEX REPLACE "\\.\\*$" "" name "${tavik_suites_prefix}.${filter}")
  add_test("${name}" "${tavik_suites_exe}" "--gtest_filter=${filter}")
  set_tests_properties("${name}" PROPERTIES
    WORKING_DIRECTORY "${tavik_suites_dir}" LABELS "${tavik_suites_labels}" TIMEOUT "${tavik_suites_timeout}")
endforeach()
