# Test executables link the plug-in's shared code target and compile with its
# definitions, so they test exactly what the deliverables ship.
#
# vorlune_add_unit_tests(<target> <sources>... [PROPERTIES <ctest properties>...])

function(vorlune_add_unit_tests target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "PROPERTIES")

    add_executable(${target} ${arg_UNPARSED_ARGUMENTS} ${PROJECT_SOURCE_DIR}/tests/support/TestMain.cpp)
    vorlune_use_modules_of(${target} VorluneTranscriptionPlugin)
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    target_link_libraries(${target} PRIVATE GTest::gtest)
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300 ${arg_PROPERTIES})
endfunction()
