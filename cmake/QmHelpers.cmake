include_guard(GLOBAL)

# qm_add_library(<name> <sources>...)
# A static library made of one folder. Its include root is a folder in the build tree holding
# links to that folder's headers only, under the path people include them by ("core/log.h"): a
# target sees a library's headers only by linking it, and a subfolder (another library) stays out.
# BASE names the tree the folder's path is taken from (src/ unless given).
function(qm_add_library name)
  cmake_parse_arguments(ARG "" "BASE" "" ${ARGN})
  if(NOT ARG_BASE)
    set(ARG_BASE ${PROJECT_SOURCE_DIR}/src)
  endif()
  add_library(${name} STATIC ${ARG_UNPARSED_ARGUMENTS})
  file(RELATIVE_PATH folder ${ARG_BASE} ${CMAKE_CURRENT_SOURCE_DIR})
  file(RELATIVE_PATH base ${PROJECT_SOURCE_DIR} ${ARG_BASE})
  set(root ${CMAKE_BINARY_DIR}/include/${name})
  file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  file(REMOVE_RECURSE ${root})
  file(MAKE_DIRECTORY ${root}/${folder})
  foreach(header IN LISTS headers)
    get_filename_component(header_name ${header} NAME)
    file(CREATE_LINK ${header} ${root}/${folder}/${header_name} SYMBOLIC)
  endforeach()
  target_include_directories(${name} PUBLIC ${root})
  # Log lines name a header by its place in the repository, not by its link.
  target_compile_options(${name} PUBLIC -ffile-prefix-map=${root}/=${base}/)
  set_target_properties(${name} PROPERTIES QM_HEADER_FOLDER ${folder})
endfunction()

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
