# The two deliverables (VST3 plug-in and standalone application) and the shared
# code target they are built from. The shared code target compiles the framework
# once; the tests link it too.

juce_add_plugin(VorluneTranscriptionPlugin
    PRODUCT_NAME            "${VORLUNE_PRODUCT_NAME}"
    COMPANY_NAME            "${VORLUNE_COMPANY_NAME}"
    COMPANY_WEBSITE         "${VORLUNE_COMPANY_WEBSITE}"
    VERSION                 "${VORLUNE_VERSION}"
    BUNDLE_ID               "${VORLUNE_BUNDLE_ID}"
    PLUGIN_MANUFACTURER_CODE "${VORLUNE_MANUFACTURER_CODE}"
    PLUGIN_CODE             "${VORLUNE_PLUGIN_CODE}"
    FORMATS                 VST3 Standalone
    VST3_CATEGORIES         ${VORLUNE_VST3_CATEGORIES}
    IS_SYNTH                FALSE
    NEEDS_MIDI_INPUT        FALSE
    NEEDS_MIDI_OUTPUT       TRUE
    IS_MIDI_EFFECT          FALSE
    EDITOR_WANTS_KEYBOARD_FOCUS TRUE
    NEEDS_WEB_BROWSER       TRUE
    NEEDS_WEBVIEW2          TRUE
    COPY_PLUGIN_AFTER_BUILD FALSE)

target_sources(VorluneTranscriptionPlugin PRIVATE
    source/processor/BlockPeak.cpp
    source/processor/WebViewPluginAudioProcessor.cpp
    source/processor/WebViewPluginAudioProcessorWrapper.cpp
    source/editor/ArgumentText.cpp
    source/editor/Base64TextStream.cpp
    source/editor/EncoderThreads.cpp
    source/editor/FallbackPage.cpp
    source/editor/FileReplacement.cpp
    source/editor/FlacFrameNumbers.cpp
    source/editor/HugePages.cpp
    source/editor/Md5.cpp
    source/editor/MidiDragOut.cpp
    source/editor/PageOrigin.cpp
    source/editor/PageTrust.cpp
    source/editor/ParallelFlacEncoder.cpp
    source/editor/RecordingExport.cpp
    source/editor/RecordingExporter.cpp
    source/editor/SinglePageBrowser.cpp
    source/editor/StandaloneHost.cpp
    source/editor/TakeReader.cpp
    source/editor/WebClientUrl.cpp
    source/editor/WebViewPluginAudioProcessorEditor.cpp
    source/editor/WebsiteAddress.cpp)

target_include_directories(VorluneTranscriptionPlugin PUBLIC source)

# The script that PageTrust hands to the browser, compiled in as a raw string
# literal (one literal stays well below MSVC's limit of 16380 bytes).
set(vorlune_page_trust_script "${PROJECT_SOURCE_DIR}/source/editor/PageTrust.js")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${vorlune_page_trust_script}")
file(READ "${vorlune_page_trust_script}" VORLUNE_PAGE_TRUST_SCRIPT)
string(LENGTH "${VORLUNE_PAGE_TRUST_SCRIPT}" vorlune_page_trust_script_length)
if(vorlune_page_trust_script_length GREATER 16000 OR VORLUNE_PAGE_TRUST_SCRIPT MATCHES "\\)vorlune_js")
    message(FATAL_ERROR "${vorlune_page_trust_script} does not fit in one raw string literal")
endif()
file(CONFIGURE OUTPUT "${CMAKE_BINARY_DIR}/generated/editor/PageTrustScript.h"
    CONTENT "// Made by the build from source/editor/PageTrust.js.\n#pragma once\n\nstatic constexpr const char pageTrustScript[] = R\"vorlune_js(@VORLUNE_PAGE_TRUST_SCRIPT@)vorlune_js\";\n"
    @ONLY)
target_include_directories(VorluneTranscriptionPlugin PUBLIC "${CMAKE_BINARY_DIR}/generated")

vorlune_apply_identity(VorluneTranscriptionPlugin)

target_compile_definitions(VorluneTranscriptionPlugin PUBLIC ${VORLUNE_JUCE_DEFINITIONS})

target_link_libraries(VorluneTranscriptionPlugin
    PRIVATE
        juce::juce_audio_utils
        juce::juce_audio_formats
        juce::juce_gui_extra
        juce::juce_recommended_warning_flags
    PUBLIC
        juce::juce_recommended_config_flags)

if(UNIX AND NOT APPLE)
    target_link_libraries(VorluneTranscriptionPlugin PUBLIC PkgConfig::FLAC)
endif()
