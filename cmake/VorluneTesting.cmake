# Test executables link the plug-in's shared code target and compile with its
# definitions, so they test exactly what the deliverables ship.

function(vorlune_add_unit_tests target)
    add_executable(${target} ${ARGN} ${PROJECT_SOURCE_DIR}/tests/support/TestMain.cpp)
    vorlune_use_modules_of(${target} VorluneTranscriptionPlugin)
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    target_link_libraries(${target} PRIVATE GTest::gtest)
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()
