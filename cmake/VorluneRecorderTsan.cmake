# A second, small build tree: the recorder and its concurrency test compiled with
# ThreadSanitizer. It builds only the framework modules the processor needs.

find_package(GTest REQUIRED)
include(GoogleTest)
include(${PROJECT_SOURCE_DIR}/cmake/VorluneTesting.cmake)
enable_testing()

set(tsan_flags -fsanitize=thread -fno-omit-frame-pointer -g -O1)

# The framework's image codecs come from the system on Debian.
pkg_check_modules(VORLUNE_IMAGE_LIBS REQUIRED IMPORTED_TARGET libpng libjpeg zlib)

add_library(vorlune_tsan_processor STATIC
    source/processor/BlockPeak.cpp
    source/processor/WebViewPluginAudioProcessor.cpp
    source/editor/Base64TextStream.cpp
    source/editor/EncoderThreads.cpp
    source/editor/FlacFrameNumbers.cpp
    source/editor/HugePages.cpp
    source/editor/Md5.cpp
    source/editor/ParallelFlacEncoder.cpp
    source/editor/RecordingExport.cpp
    source/editor/RecordingExporter.cpp
    source/editor/TakeReader.cpp)
vorlune_apply_identity(vorlune_tsan_processor)
target_include_directories(vorlune_tsan_processor PUBLIC source)
target_compile_definitions(vorlune_tsan_processor PUBLIC
    JUCE_WEB_BROWSER=0 JUCE_USE_CURL=0 JUCE_USE_OGGVORBIS=0 JUCE_STANDALONE_APPLICATION=0)
target_compile_options(vorlune_tsan_processor PUBLIC ${tsan_flags})
target_link_options(vorlune_tsan_processor PUBLIC ${tsan_flags})
target_link_libraries(vorlune_tsan_processor
    PRIVATE juce::juce_audio_processors juce::juce_audio_formats
    PUBLIC PkgConfig::VORLUNE_IMAGE_LIBS PkgConfig::FLAC)

add_executable(vorlune_recorder_tsan_tests
    tests/processor/RecorderConcurrencyTest.cpp
    tests/support/TestMain.cpp)
vorlune_use_modules_of(vorlune_recorder_tsan_tests vorlune_tsan_processor)
target_include_directories(vorlune_recorder_tsan_tests PRIVATE tests)
target_link_libraries(vorlune_recorder_tsan_tests PRIVATE GTest::gtest)
gtest_discover_tests(vorlune_recorder_tsan_tests
    PROPERTIES TIMEOUT 600 ENVIRONMENT "TSAN_OPTIONS=halt_on_error=1:exitcode=66"
        ENVIRONMENT_MODIFICATION "${VORLUNE_TEST_ENVIRONMENT_MODIFICATION}")
