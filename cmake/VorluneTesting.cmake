# How tests are registered. Every test runs with DISPLAY unset: a test that needs
# a window starts its own Xvfb and hands that display to what it starts, so no
# test reaches a display it did not start (nor the desktop of whoever runs them).
#
# Every test also carries VORLUNE_TEST_TREE (this build tree) in its environment,
# which the processes it starts inherit: tests/support/leftover-processes finds by
# it whatever a run left behind.

set(VORLUNE_TEST_ENVIRONMENT_MODIFICATION "DISPLAY=unset:")
set(VORLUNE_TEST_TREE_MARK "VORLUNE_TEST_TREE=${CMAKE_BINARY_DIR}")

# Test executables link the plug-in's shared code target and compile with its
# definitions, so they test exactly what the deliverables ship.
#
# vorlune_add_unit_tests(<target> <sources>... [PRIVATE_NETWORK] [PROPERTIES <ctest properties>...])
#
# Each GoogleTest case becomes a test of its own; with PRIVATE_NETWORK (for tests
# that open windows) the executable is one test, run as vorlune_add_test() runs it.

function(vorlune_add_unit_tests target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "PRIVATE_NETWORK" "" "PROPERTIES")

    add_executable(${target} ${arg_UNPARSED_ARGUMENTS} ${PROJECT_SOURCE_DIR}/tests/support/TestMain.cpp)
    vorlune_use_modules_of(${target} VorluneTranscriptionPlugin)
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    target_link_libraries(${target} PRIVATE GTest::gtest)

    if(arg_PRIVATE_NETWORK)
        vorlune_add_test(${target} PRIVATE_NETWORK TIMEOUT 300 COMMAND $<TARGET_FILE:${target}>)

        if(arg_PROPERTIES)
            set_tests_properties(${target} PROPERTIES ${arg_PROPERTIES})
        endif()
    else()
        gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60
            PROPERTIES TIMEOUT 300 ENVIRONMENT_MODIFICATION ${VORLUNE_TEST_ENVIRONMENT_MODIFICATION}
                ENVIRONMENT ${VORLUNE_TEST_TREE_MARK} ${arg_PROPERTIES})
    endif()
endfunction()

# A test that runs a command.
#
# vorlune_add_test(<name> COMMAND <program> <args>... [PRIVATE_NETWORK]
#                  [WORKING_DIRECTORY <dir>] [TIMEOUT <seconds>] [ENVIRONMENT <NAME=value>...])
#
# PRIVATE_NETWORK: for every test that serves a port (the web client's fixed one
# above all), starts a browser or starts the application. On Linux the command
# runs in a network namespace of its own (tests/support/private-network), so that
# another run of the same tests on the machine never meets it; where there are no
# network namespaces, the tests of one run at least take turns at the port.

function(vorlune_add_test name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "PRIVATE_NETWORK" "WORKING_DIRECTORY;TIMEOUT" "COMMAND;ENVIRONMENT")

    if(NOT arg_COMMAND)
        message(FATAL_ERROR "vorlune_add_test(${name}): no COMMAND")
    endif()

    set(command ${arg_COMMAND})
    set(properties ENVIRONMENT_MODIFICATION ${VORLUNE_TEST_ENVIRONMENT_MODIFICATION})
    set(environment ${VORLUNE_TEST_TREE_MARK} ${arg_ENVIRONMENT})

    if(arg_PRIVATE_NETWORK)
        if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
            list(PREPEND command ${PROJECT_SOURCE_DIR}/tests/support/private-network)
        else()
            list(APPEND properties RESOURCE_LOCK web_client_port)
        endif()
    endif()

    if(NOT arg_WORKING_DIRECTORY)
        set(arg_WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
    endif()

    if(arg_TIMEOUT)
        list(APPEND properties TIMEOUT ${arg_TIMEOUT})
    endif()

    add_test(NAME ${name} COMMAND ${command} WORKING_DIRECTORY ${arg_WORKING_DIRECTORY})
    set_tests_properties(${name} PROPERTIES ${properties})
    # A list, set on its own so that it stays one value.
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${environment}")
endfunction()
