# The compiled-in identity of the product: names, version, codes, sizes, limits
# and the web client's address. Everything the code knows about who it is comes
# from here, as compile definitions (see vorlune_apply_identity).

set(VORLUNE_PRODUCT_NAME          "Vorlune Transcription Plugin")
set(VORLUNE_COMPANY_NAME          "Vorlune GmbH")
set(VORLUNE_VERSION               "1.1.0")
set(VORLUNE_MANUFACTURER_CODE     "Manu")
set(VORLUNE_PLUGIN_CODE           "Ojw8")
set(VORLUNE_VST3_CATEGORIES       "Fx")
set(VORLUNE_BUNDLE_ID             "com.vorlune.transcriptionplugin")
set(VORLUNE_MAX_RECORDING_SECONDS 930)
set(VORLUNE_EDITOR_WIDTH          640)
set(VORLUNE_EDITOR_HEIGHT         900)

set(VORLUNE_COMPANY_WEBSITE "https://vorlune.example"
    CACHE STRING "The vendor's web address, as the VST3 factory reports it")

# Scheme, host and optional port of the vendor's web client; the client itself
# lives at this origin plus "/client". The default is the stand-in web client
# that the project serves on loopback for development and tests.
set(VORLUNE_WEB_CLIENT_ORIGIN "http://127.0.0.1:47651"
    CACHE STRING "Origin of the web client shown in the editor (scheme://host[:port])")

if(NOT VORLUNE_WEB_CLIENT_ORIGIN MATCHES "^https?://[^/?#]+$")
    message(FATAL_ERROR "VORLUNE_WEB_CLIENT_ORIGIN must be scheme://host[:port], got '${VORLUNE_WEB_CLIENT_ORIGIN}'")
endif()

set(VORLUNE_WEB_CLIENT_URL "${VORLUNE_WEB_CLIENT_ORIGIN}/client")

# The folder whose "Assets/webviewplugin-gui-fallback.html" the browser's resource
# root serves. Stored in the program as base64 of the absolute path.
set(VORLUNE_FALLBACK_ROOT "${CMAKE_CURRENT_LIST_DIR}/../fallback"
    CACHE PATH "Folder holding Assets/webviewplugin-gui-fallback.html")
get_filename_component(vorlune_fallback_root_absolute "${VORLUNE_FALLBACK_ROOT}" ABSOLUTE)
include(${CMAKE_CURRENT_LIST_DIR}/VorluneBase64.cmake)
vorlune_base64(VORLUNE_FALLBACK_ROOT_BASE64 "${vorlune_fallback_root_absolute}")

# Hands the identity to a target's sources.
function(vorlune_apply_identity target)
    target_compile_definitions(${target} PUBLIC
        VORLUNE_PRODUCT_NAME="${VORLUNE_PRODUCT_NAME}"
        VORLUNE_VERSION="${VORLUNE_VERSION}"
        VORLUNE_MAX_RECORDING_SECONDS=${VORLUNE_MAX_RECORDING_SECONDS}
        VORLUNE_EDITOR_WIDTH=${VORLUNE_EDITOR_WIDTH}
        VORLUNE_EDITOR_HEIGHT=${VORLUNE_EDITOR_HEIGHT}
        VORLUNE_WEB_CLIENT_URL="${VORLUNE_WEB_CLIENT_URL}"
        VORLUNE_FALLBACK_ROOT_BASE64="${VORLUNE_FALLBACK_ROOT_BASE64}")
endfunction()
