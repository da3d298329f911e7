# Helpers that turn folders into targets, so that adding a source or a test file never needs a
# CMakeLists edit.

# tavik_add_library(NAME DIR [NOMOC] [EXCLUDE sub ...]); NOMOC for libraries without Qt.
# A static library of every .cpp/.c under DIR (minus the excluded sub-folders); an interface
# library while the folder has no sources yet. Sets TAVIK_LIB_SCOPE_<NAME> to PUBLIC or INTERFACE.
function(tavik_add_library name dir)
  cmake_parse_arguments(ARG "NOMOC" "" "EXCLUDE" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
    "${CMAKE_SOURCE_DIR}/${dir}/*.cpp" "${CMAKE_SOURCE_DIR}/${dir}/*.c")
  file(GLOB_RECURSE headers CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/${dir}/*.h")
  foreach(sub IN LISTS ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "^${CMAKE_SOURCE_DIR}/${dir}/${sub}/")
    list(FILTER headers EXCLUDE REGEX "^${CMAKE_SOURCE_DIR}/${dir}/${sub}/")
  endforeach()
  if(sources)
    add_library(${name} STATIC ${sources} ${headers})
    target_include_directories(${name} PUBLIC "${CMAKE_SOURCE_DIR}/src")
    if(ARG_NOMOC)
      set_target_properties(${name} PROPERTIES AUTOMOC OFF)
    endif()
    set(TAVIK_LIB_SCOPE_${name} PUBLIC PARENT_SCOPE)
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE "${CMAKE_SOURCE_DIR}/src")
    set(TAVIK_LIB_SCOPE_${name} INTERFACE PARENT_SCOPE)
  endif()
endfunction()

# tavik_test_executable(TARGET): links a test executable at a fixed address. A test pass starts
# the executables several hundred times (once per suite or case); as position-independent
# executables each start would first apply their millions of data relocations (most of them the
# sanitizers' check records), dirtying every data page. Fixed-address executables have them
# resolved once, by the linker. The application itself stays position-independent.
check_linker_flag(CXX -no-pie TAVIK_HAVE_NO_PIE)
function(tavik_test_executable target)
  if(TAVIK_HAVE_NO_PIE)
    target_link_options(${target} PRIVATE -no-pie)
  endif()
endfunction()

# tavik_add_tests(DIR LIBS... [QT] [PCH kind] [WIDGETS_PCH kind])
# One test executable per folder under tests/DIR that holds .cpp files directly. Files whose
# name contains "Interop" or "Integration" go into a second executable labelled "integration"
# (they start real peers and services, and are skipped in the sanitizer pass; not built with
# TAVIK_BUILD_INTEGRATION_TESTS off). A folder named Support becomes a library linked into every
# test executable of DIR; tests/Common (temporary folders, child processes, real peers such as
# sshd) is linked into all of them. The executables share the precompiled header set PCH, those
# under a UI folder WIDGETS_PCH.
function(tavik_add_tests dir)
  cmake_parse_arguments(ARG "QT" "PCH;WIDGETS_PCH" "LIBS" ${ARGN})
  set(root "${CMAKE_SOURCE_DIR}/tests/${dir}")
  file(GLOB_RECURSE all CONFIGURE_DEPENDS "${root}/*.cpp")
  set(support_lib "")
  set(support_sources ${all})
  list(FILTER support_sources INCLUDE REGEX "^${root}/Support/")
  list(FILTER all EXCLUDE REGEX "^${root}/Support/")
  string(REPLACE "/" "_" base "${dir}")
  if(support_sources)
    set(support_lib "${base}_test_support")
    add_library(${support_lib} STATIC ${support_sources})
    if(NOT ARG_QT)
      set_target_properties(${support_lib} PROPERTIES AUTOMOC OFF)
    endif()
    target_include_directories(${support_lib} PUBLIC "${root}" "${CMAKE_SOURCE_DIR}/tests")
    target_link_libraries(${support_lib} PUBLIC ${ARG_LIBS} GTest::gtest GTest::gmock)
  endif()
  set(dirs "")
  foreach(f IN LISTS all)
    get_filename_component(d "${f}" DIRECTORY)
    list(APPEND dirs "${d}")
  endforeach()
  list(REMOVE_DUPLICATES dirs)
  foreach(d IN LISTS dirs)
    file(GLOB files CONFIGURE_DEPENDS "${d}/*.cpp")
    file(RELATIVE_PATH rel "${CMAKE_SOURCE_DIR}/tests" "${d}")
    string(REGEX REPLACE "[^A-Za-z0-9]+" "_" exe "${rel}")
    set(unit ${files})
    set(integ ${files})
    list(FILTER unit EXCLUDE REGEX "(Interop|Integration)[^/]*\\.cpp$")
    list(FILTER integ INCLUDE REGEX "(Interop|Integration)[^/]*\\.cpp$")
    foreach(kind unit integ)
      if(NOT ${kind} OR (kind STREQUAL "integ" AND NOT TAVIK_BUILD_INTEGRATION_TESTS))
        continue()
      endif()
      if(kind STREQUAL "unit")
        set(target "${exe}_tests")
      else()
        set(target "${exe}_integration_tests")
      endif()
      add_executable(${target} ${${kind}})
      tavik_test_executable(${target})
      target_include_directories(${target} PRIVATE "${CMAKE_SOURCE_DIR}/tests" "${d}")
      target_link_libraries(${target} PRIVATE ${support_lib} ${ARG_LIBS} tavik_test_common GTest::gtest GTest::gmock)
      target_compile_definitions(${target} PRIVATE
        TAVIK_SOURCE_DIR="${CMAKE_SOURCE_DIR}" TAVIK_FIXTURES_DIR="${CMAKE_SOURCE_DIR}/tests/fixtures")
      if(ARG_QT)
        target_sources(${target} PRIVATE "${CMAKE_SOURCE_DIR}/tests/QtTestMain.cpp")
        target_link_libraries(${target} PRIVATE Qt6::Widgets Qt6::Test)
      else()
        target_link_libraries(${target} PRIVATE GTest::gtest_main)
        set_target_properties(${target} PROPERTIES AUTOMOC OFF)
      endif()
      if(ARG_WIDGETS_PCH AND rel MATCHES "(^|/)UI(/|$)")
        tavik_precompile_headers(${target} ${ARG_WIDGETS_PCH})
      elseif(ARG_PCH)
        tavik_precompile_headers(${target} ${ARG_PCH})
      endif()
      get_target_property(automoc ${target} AUTOMOC)
      if(automoc)
        # A test's Q_OBJECT classes live in its sources, whose moc output they include themselves:
        # the collected moc file is all but empty, and loading the precompiled headers into it took
        # several seconds per executable.
        set_source_files_properties("${CMAKE_CURRENT_BINARY_DIR}/${target}_autogen/mocs_compilation.cpp"
          TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
      endif()
      if(kind STREQUAL "unit")
        tavik_add_test_suites(${target} LABELS unit)
      else()
        tavik_add_test_suites(${target} LABELS integration EACH_CASE)
      endif()
    endforeach()
  endforeach()
endfunction()
