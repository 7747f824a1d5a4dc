include_guard(GLOBAL)

# qm_add_test(<name> SOURCES ... [LIBS ...] [TSAN])
# One GoogleTest executable, registered with ctest. TSAN marks it as a concurrency test
# that the ThreadSanitizer pass of scripts/test builds and runs as well.
function(qm_add_test name)
  cmake_parse_arguments(ARG "TSAN" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  set(labels ${ARG_LABELS})
  if(ARG_TSAN)
    list(APPEND labels tsan)
    set_property(GLOBAL APPEND PROPERTY QM_TSAN_TESTS ${name})
  endif()
  set_property(GLOBAL APPEND PROPERTY QM_ALL_TESTS ${name})
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
                       PROPERTIES LABELS "${labels}"
                       WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endfunction()

# qm_add_benchmark(<name> SOURCES ... [LIBS ...]): a Google Benchmark program, never a test.
function(qm_add_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark Threads::Threads)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/benchmarks)
endfunction()

function(qm_finish_test_targets)
  get_property(tsan GLOBAL PROPERTY QM_TSAN_TESTS)
  if(tsan)
    add_custom_target(tsan_tests DEPENDS ${tsan})
  else()
    add_custom_target(tsan_tests)
  endif()
endfunction()
