# Included by ctest before its tests, when a test program is newer than its list: lists the
# program's GoogleTest cases and writes one ctest test per suite into OUT, which runs that suite's
# cases in one process. A process per case spent more on the sanitizers' start and exit than most
# cases take. The suite's output names each case and shows a failing one's messages; one case
# alone: the program with --gtest_filter. Takes PROGRAM (its file), NAME (the target), LABELS,
# ENVIRONMENT and FOLDER (the working folder).
execute_process(COMMAND ${PROGRAM} --gtest_list_tests
                OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status
                WORKING_DIRECTORY ${FOLDER})
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --gtest_list_tests failed (${status}):\n${listing}${errors}")
endif()

string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(text "")
set(suite "")
set(cases 0)
macro(_qm_add_suite)
  if(NOT suite STREQUAL "" AND cases GREATER 0)
    set(test "${suite} (${NAME})")
    # The cost orders a first run, which has no times yet: suites of many cases start early.
    string(APPEND text "add_test([==[${test}]==] [==[${PROGRAM}]==] [==[--gtest_filter=${suite}.*]==])\n"
           "set_tests_properties([==[${test}]==] PROPERTIES WORKING_DIRECTORY [==[${FOLDER}]==] "
           "ENVIRONMENT [==[${ENVIRONMENT}]==] LABELS [==[${LABELS}]==] COST ${cases})\n")
  endif()
endmacro()
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #][^ ]*)\\.")
    _qm_add_suite()
    set(suite "${CMAKE_MATCH_1}")
    set(cases 0)
  elseif(line MATCHES "^  [^ ]")
    math(EXPR cases "${cases} + 1")
  endif()
endforeach()
_qm_add_suite()
file(WRITE ${OUT} "${text}")
