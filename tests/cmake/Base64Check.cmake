# Run with "cmake -P": compares vorlune_base64 with the system's base64 command
# for texts of every padding length and for a path holding non-ASCII UTF-8.
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/VorluneBase64.cmake)

set(input "${CMAKE_CURRENT_BINARY_DIR}/base64-check-input")
set(failures 0)

foreach(text IN ITEMS "" "f" "fo" "foo" "foob" "fooba" "~~~???" "/tmp/Über ordner" "ÿþ€ 🎵")
    file(WRITE "${input}" "${text}")
    execute_process(COMMAND base64 -w0 INPUT_FILE "${input}"
        OUTPUT_VARIABLE expected RESULT_VARIABLE result)

    if(NOT result EQUAL 0)
        message(FATAL_ERROR "base64 -w0 failed (${result}) for '${text}'")
    endif()

    vorlune_base64(actual "${text}")

    if(NOT actual STREQUAL expected)
        message(SEND_ERROR "vorlune_base64('${text}') is '${actual}', base64 -w0 gives '${expected}'")
        math(EXPR failures "${failures} + 1")
    endif()
endforeach()

file(REMOVE "${input}")

if(failures GREATER 0)
    message(FATAL_ERROR "vorlune_base64 differs from base64 -w0 for ${failures} text(s)")
endif()
