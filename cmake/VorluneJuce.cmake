# Brings in the framework from the unpacked source that scripts/setup fetches,
# and the system libraries it links on Linux.

set(VORLUNE_JUCE_DIR "${PROJECT_SOURCE_DIR}/third_party/juce"
    CACHE PATH "Unpacked JUCE source tree")

if(NOT EXISTS "${VORLUNE_JUCE_DIR}/CMakeLists.txt")
    message(FATAL_ERROR "JUCE not found in ${VORLUNE_JUCE_DIR}: run scripts/setup first")
endif()

find_program(VORLUNE_CCACHE ccache)
if(VORLUNE_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
    # The commands in scripts/ set CCACHE_BASEDIR (scripts/env.sh), so that build
    # trees, other checkouts' included, share cached objects
    set(CMAKE_C_COMPILER_LAUNCHER   "${VORLUNE_CCACHE}")
    set(CMAKE_CXX_COMPILER_LAUNCHER "${VORLUNE_CCACHE}")
endif()

add_subdirectory("${VORLUNE_JUCE_DIR}" "${CMAKE_BINARY_DIR}/juce" EXCLUDE_FROM_ALL)

if(UNIX AND NOT APPLE)
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(FLAC REQUIRED IMPORTED_TARGET flac)
endif()

# The configuration every target of ours compiles the framework with.
set(VORLUNE_JUCE_DEFINITIONS
    JUCE_USE_OGGVORBIS=0
    JUCE_USE_CURL=0
    JUCE_WEB_BROWSER=1
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_REPORT_APP_USAGE=0)

# Lets a target compile against the modules that another target builds,
# without building the modules a second time.
function(vorlune_use_modules_of target owner)
    target_include_directories(${target} PRIVATE $<TARGET_PROPERTY:${owner},INCLUDE_DIRECTORIES>)
    target_compile_definitions(${target} PRIVATE $<TARGET_PROPERTY:${owner},COMPILE_DEFINITIONS>)
    target_compile_features(${target} PRIVATE cxx_std_17)
    target_link_libraries(${target} PRIVATE ${owner})
endfunction()
