include(GoogleTest)

# brandwake_all: the program with its compiler, viewer and data, ready in build/bin.
add_custom_target(brandwake_all)
# bw_fuzzers: every fuzzer (BRANDWAKE_FUZZ builds).
add_custom_target(bw_fuzzers)

# bw_add_test(NAME SOURCES files... LIBS libs... [LABELS labels...])
# A GoogleTest executable registered with CTest; label "unit" unless told otherwise.
# Unit tests also run under AddressSanitizer and UBSan in CI.
function(bw_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  # Fixtures more than one group's tests use.
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
                       WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/tests
                       PROPERTIES LABELS "${T_LABELS}")
endfunction()

# bw_add_fuzzer(NAME SOURCES files... LIBS libs...): built only with BRANDWAKE_FUZZ.
function(bw_add_fuzzer name)
  if(NOT BRANDWAKE_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  add_dependencies(bw_fuzzers ${name})
endfunction()

# bw_add_bench(NAME SOURCES files... LIBS libs...): a Google Benchmark program in build/bench.
function(bw_add_bench name)
  if(NOT BRANDWAKE_BENCH OR NOT benchmark_FOUND)
    return()
  endif()
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()

# bw_add_subdirs(): add every child folder that has a CMakeLists.txt.
macro(bw_add_subdirs)
  file(GLOB _bw_children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
       ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT _bw_children)
  foreach(_bw_child ${_bw_children})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${_bw_child}/CMakeLists.txt)
      add_subdirectory(${_bw_child})
    endif()
  endforeach()
endmacro()
