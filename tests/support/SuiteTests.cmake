# Run by ctest before it runs the tests (see qv_add_test): lists the cases
# of one test program and writes a ctest file with one test per suite, all
# of the suite's cases run in one process. Starting a process costs the
# sanitizers' set-up and leak check and, for windowed programs, an X
# server; for most cases that cost more than the case itself. The suites
# named in ISOLATED keep a process per case (they change what a process
# can hold only once).
#
#     cmake -D TEST_EXECUTABLE=... -D TEST_EXECUTOR=... -D TEST_RUNNER=... -D TEST_WORKING_DIR=...
#           -D PROGRAM=... -D ISOLATED=... -D TEST_ENVIRONMENT=...
#           -D CASE_TIMEOUT=... -D CTEST_FILE=... -P SuiteTests.cmake
#
# Each test runs the program under TEST_RUNNER (RunTestProgram.cc), inside
# TEST_EXECUTOR (a virtual display) when there is one.
#
# CASE_TIMEOUT is the limit each case's program holds it to (it aborts,
# naming the case); ctest's limits sit above it, so that the program's own
# watch, which names the case, ends a hang first.
cmake_minimum_required(VERSION 3.25)

# A command line of ctest's file language, each argument bracketed so that
# names with any characters stay one argument.
function(qv_quoted out)
    set(text "")
    foreach(arg IN LISTS ARGN)
        string(APPEND text " [==[${arg}]==]")
    endforeach()
    set(${out} "${text}" PARENT_SCOPE)
endfunction()

execute_process(
    COMMAND ${TEST_EXECUTOR} "${TEST_EXECUTABLE}" --gtest_list_tests
    WORKING_DIRECTORY "${TEST_WORKING_DIR}"
    TIMEOUT 60
    OUTPUT_VARIABLE listing
    RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "Listing the cases of ${TEST_EXECUTABLE} failed (${result}):\n${listing}")
endif()

# Suites in order, each with its cases.
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites "")
foreach(line IN LISTS lines)
    if(line STREQUAL "")
        continue()
    endif()
    if(NOT line MATCHES "^  ")
        string(REGEX REPLACE "\\.( *#.*)?$" "" suite "${line}")
        list(APPEND suites "${suite}")
        string(MAKE_C_IDENTIFIER "${suite}" key)
        set(cases_${key} "")
    else()
        string(STRIP "${line}" case)
        string(REGEX REPLACE " +#.*" "" case "${case}")
        list(APPEND cases_${key} "${case}")
    endif()
endforeach()

set(script "")
# One bracketed argument: the list's semicolons stay its separators.
set(properties " ENVIRONMENT [==[${TEST_ENVIRONMENT}]==]")
math(EXPR isolated_timeout "${CASE_TIMEOUT} + 30")
foreach(suite IN LISTS suites)
    string(MAKE_C_IDENTIFIER "${suite}" key)
    list(LENGTH cases_${key} count)
    if(suite IN_LIST ISOLATED)
        foreach(case IN LISTS cases_${key})
            qv_quoted(name "${suite}.${case}")
            qv_quoted(command ${TEST_EXECUTOR} "${TEST_RUNNER}" "${TEST_EXECUTABLE}" "--gtest_filter=${suite}.${case}")
            string(APPEND script "add_test(${name}${command})\n")
            string(APPEND script "set_tests_properties(${name} PROPERTIES WORKING_DIRECTORY [==[${TEST_WORKING_DIR}]==]"
                " TIMEOUT ${isolated_timeout}${properties})\n")
        endforeach()
    else()
        # Each case keeps its own time limit within its suite's.
        math(EXPR timeout "${CASE_TIMEOUT} + 30 * ${count}")
        qv_quoted(name "${PROGRAM}.${suite}")
        qv_quoted(command ${TEST_EXECUTOR} "${TEST_RUNNER}" "${TEST_EXECUTABLE}" "--gtest_filter=${suite}.*")
        string(APPEND script "add_test(${name}${command})\n")
        string(APPEND script "set_tests_properties(${name} PROPERTIES WORKING_DIRECTORY [==[${TEST_WORKING_DIR}]==]"
            " TIMEOUT ${timeout}${properties})\n")
    endif()
endforeach()
file(WRITE "${CTEST_FILE}" "${script}")
