# cmake -DSOURCE_DIR=<checkout> -DTEMPLATE=<BuildNumber.cpp.in> -DOUTPUT=<BuildNumber.cpp> -P TavikBuildNumber.cmake
# Writes the build number into OUTPUT: TAVIK_BUILD_NUMBER from the environment, else the number of
# commits of the checkout's HEAD (and that commit), else nothing. OUTPUT is rewritten only when it
# changed.
set(number "$ENV{TAVIK_BUILD_NUMBER}")
set(commit "")
if(number STREQUAL "")
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${SOURCE_DIR}" rev-parse --verify HEAD
      OUTPUT_VARIABLE commit RESULT_VARIABLE status OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(status EQUAL 0 AND commit MATCHES "^[0-9a-f]+$")
      execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${SOURCE_DIR}" rev-list --count "${commit}"
        OUTPUT_VARIABLE number RESULT_VARIABLE status OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    endif()
    if(NOT status EQUAL 0)
      set(number "")
      set(commit "")
    endif()
  endif()
endif()
# It goes into a string literal and a label: nothing that could end the one or surprise the other.
if(NOT number MATCHES "^[0-9A-Za-z._-]*$")
  message(WARNING "TAVIK_BUILD_NUMBER is ignored: only letters, digits, '.', '_' and '-' may form it")
  set(number "")
  set(commit "")
endif()
configure_file("${TEMPLATE}" "${OUTPUT}" @ONLY)
