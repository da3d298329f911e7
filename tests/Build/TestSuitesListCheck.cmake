# Run with cmake -P and -DSCRIPT=<TavikTestSuitesList.cmake> -DWORK=<empty folder>: feeds the listing
# script a fake test executable and checks the tests ctest then knows, in both modes and when the
# listing fails.

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
set(exe "${WORK}/fake_tests")
file(WRITE "${exe}" [=[#!/bin/sh
if [ "$1" = "--gtest_list_tests" ]; then
  [ -n "$FAKE_LIST_FAILS" ] && { echo "cannot start" >&2; exit 3; }
  cat <<'LIST'
Running main() from gtest_main.cc
Plain.
  One
  DISABLED_Two
Typed/0.  # TypeParam = int
  Case
Prefix/Param.
  Case/0  # GetParam() = 1
  Case/1  # GetParam() = "a b."
DISABLED_Suite.
  X
LIST
  exit 0
fi
exit 0
]=])
file(CHMOD "${exe}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)

# tests_of(EACH_CASE OUT [var=value...]): the tests ctest lists with the script in that mode, as
# "name|filter" entries; the variables go into the listing's environment.
function(tests_of each_case out)
  set(dir "${WORK}/${each_case}")
  file(REMOVE_RECURSE "${dir}")
  file(MAKE_DIRECTORY "${dir}")
  file(WRITE "${dir}/CTestTestfile.cmake" "
set(tavik_suites_exe \"${exe}\")
set(tavik_suites_prefix fake)
set(tavik_suites_labels unit)
set(tavik_suites_timeout 600)
set(tavik_suites_dir \"${dir}\")
set(tavik_suites_each_case ${each_case})
include(\"${SCRIPT}\")
")
  execute_process(COMMAND ${CMAKE_COMMAND} -E env ${ARGN} ${CMAKE_CTEST_COMMAND} -N -V
    WORKING_DIRECTORY "${dir}" OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
  string(REGEX MATCHALL "Test +#[0-9]+: [^\n]*|Test command: [^\n]*" lines "${listing}")
  set(found "")
  set(command "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^Test command: .* \"--gtest_filter=([^\"]*)\"$")
      set(command "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^Test command: ")
      set(command "")
    elseif(line MATCHES "^Test +#[0-9]+: (.*)$")
      list(APPEND found "${CMAKE_MATCH_1}|${command}")
    endif()
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

function(expect what actual)
  set(wanted ${ARGN})
  if(NOT "${actual}" STREQUAL "${wanted}")
    message(FATAL_ERROR "${what}:\n  got      ${actual}\n  expected ${wanted}")
  endif()
endfunction()

tests_of(FALSE suites)
expect("one test per suite" "${suites}"
  "fake.Plain|Plain.*" "fake.Typed/0|Typed/0.*" "fake.Prefix/Param|Prefix/Param.*")

tests_of(TRUE cases)
expect("one test per case" "${cases}"
  "fake.Plain.One|Plain.One" "fake.Typed/0.Case|Typed/0.Case"
  "fake.Prefix/Param.Case/0|Prefix/Param.Case/0" "fake.Prefix/Param.Case/1|Prefix/Param.Case/1")

# An executable that cannot list leaves a test that fails.
tests_of(FALSE failed FAKE_LIST_FAILS=1)
expect("a listing that fails" "${failed}" "fake_NOT_LISTED|")
