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
  set_target_properties(${name} PROPERTIES QM_HEADER_FOLDER ${folder} QM_HEADER_BASE ${base})
endfunction()

# qm_add_test(<name> SOURCES ... [LIBS ...] [TSAN])
# One GoogleTest executable, registered with ctest. TSAN marks it as a concurrency test
# that the ThreadSanitizer pass of scripts/test builds and runs as well.
function(qm_add_test name)
  cmake_parse_arguments(ARG "TSAN" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest qm_test_main Threads::Threads)
  target_precompile_headers(${name} REUSE_FROM qm_test_headers)
  qm_unity_check_code(${name})
  set(labels ${ARG_LABELS})
  if(ARG_TSAN)
    list(APPEND labels tsan)
    set_property(GLOBAL APPEND PROPERTY QM_TSAN_TESTS ${name})
  endif()
  set_property(GLOBAL APPEND PROPERTY QM_ALL_TESTS ${name})
  # llvmpipe draws on the calling thread: its rasteriser threads, still running at exit, make
  # LeakSanitizer's stop-the-world crash after a passing GL test. Images are the same either way.
  # Each suite is one ctest test (cmake/QmTestSuites.cmake), listed when ctest starts.
  set(list ${CMAKE_CURRENT_BINARY_DIR}/${name}_suites.cmake)
  file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${name}_include.cmake CONTENT
"if(EXISTS [==[$<TARGET_FILE:${name}>]==])
  if(NOT EXISTS [==[${list}]==] OR NOT [==[${list}]==] IS_NEWER_THAN [==[$<TARGET_FILE:${name}>]==] OR
     NOT [==[${list}]==] IS_NEWER_THAN [==[${PROJECT_SOURCE_DIR}/cmake/QmTestSuites.cmake]==])
    set(PROGRAM [==[$<TARGET_FILE:${name}>]==])
    set(NAME [==[${name}]==])
    set(OUT [==[${list}]==])
    set(LABELS [==[${labels}]==])
    set(ENVIRONMENT LP_NUM_THREADS=0)
    set(FOLDER [==[${CMAKE_CURRENT_BINARY_DIR}]==])
    include([==[${PROJECT_SOURCE_DIR}/cmake/QmTestSuites.cmake]==])
  endif()
  include([==[${list}]==])
else()
  add_test(${name}_NOT_BUILT ${name}_NOT_BUILT)
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_CURRENT_BINARY_DIR}/${name}_include.cmake)
endfunction()

# qm_unity_check_code(<target>): in the sanitizer builds a test or benchmark program is compiled in
# batches of its files, which then parse and instantiate what they share once (a third less
# compile time). A file whose helpers clash with another's is left out by
# SKIP_UNITY_BUILD_INCLUSION. GCC takes a batch's files for headers, whose types are not to hold
# the unnamed namespace's: GoogleTest's fixtures do.
function(qm_unity_check_code target)
  if(QM_UNITY_CHECK_CODE)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

# qm_add_benchmark(<name> SOURCES ... [LIBS ...]): a Google Benchmark program, never a test.
function(qm_add_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark Threads::Threads)
  qm_unity_check_code(${name})
endfunction()

function(qm_finish_test_targets)
  get_property(tsan GLOBAL PROPERTY QM_TSAN_TESTS)
  if(tsan)
    add_custom_target(tsan_tests DEPENDS ${tsan})
  else()
    add_custom_target(tsan_tests)
  endif()
endfunction()

function(_qm_collect_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    _qm_collect_targets(${subdir} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# qm_add_layout_check(): writes every library and program of the tree, with its folder, sources
# and links as CMake holds them, to layout.txt, and adds the layout_check step that
# scripts/check_layout runs on it (once it has passed its own self-test) before any of them is
# built, so a violation stops every build. New targets need no edit here.
function(qm_add_layout_check)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  _qm_collect_targets(${PROJECT_SOURCE_DIR} targets)
  set(text "repo\t${PROJECT_SOURCE_DIR}\nbuild\t${CMAKE_BINARY_DIR}\n")
  set(checked)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      continue()
    endif()
    list(APPEND checked ${target})
    get_target_property(source_dir ${target} SOURCE_DIR)
    string(APPEND text "target\t${target}\t${type}\t${source_dir}\n")
    get_target_property(folder ${target} QM_HEADER_FOLDER)
    if(folder)
      get_target_property(base ${target} QM_HEADER_BASE)
      string(APPEND text "folder\t${target}\t${folder}\t${base}\n")
    endif()
    get_target_property(provides ${target} QM_PROVIDES_HEADERS)
    if(provides)
      string(REPLACE ";" "\t" provides "${provides}")
      string(APPEND text "provides\t${target}\t${provides}\n")
    endif()
    get_target_property(sources ${target} SOURCES)
    foreach(source IN LISTS sources)
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir} NORMALIZE)
      string(APPEND text "source\t${target}\t${source}\n")
    endforeach()
    get_target_property(links ${target} LINK_LIBRARIES)
    foreach(link IN LISTS links)
      if(link)
        string(APPEND text "link\t${target}\t${link}\n")
      endif()
    endforeach()
    get_target_property(interface ${target} INTERFACE_LINK_LIBRARIES)
    foreach(link IN LISTS interface)
      if(link)
        string(APPEND text "interface\t${target}\t${link}\n")
      endif()
    endforeach()
  endforeach()
  file(WRITE ${CMAKE_BINARY_DIR}/layout.txt "${text}")
  add_custom_target(layout_check ALL
    COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/scripts/check_layout --self-test
    COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/scripts/check_layout ${CMAKE_BINARY_DIR}/layout.txt
    COMMENT "Checking the library boundaries"
    VERBATIM)
  foreach(target IN LISTS checked)
    add_dependencies(${target} layout_check)
  endforeach()
endfunction()
