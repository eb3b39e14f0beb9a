# vorlune_base64(<out-var> <text>): standard base64 (RFC 4648, "=" padding) of a
# text's bytes, in plain CMake so that every platform's build computes it alike.
function(vorlune_base64 out text)
    set(alphabet "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")
    string(HEX "${text}" hex)
    string(LENGTH "${hex}" hexLength)
    math(EXPR numBytes "${hexLength} / 2")
    set(result "")
    set(i 0)

    while(i LESS numBytes)
        set(group 0)
        set(count 0)

        foreach(k RANGE 2)
            math(EXPR index "${i} + ${k}")
            math(EXPR group "${group} * 256")

            if(index LESS numBytes)
                math(EXPR offset "${index} * 2")
                string(SUBSTRING "${hex}" ${offset} 2 byteHex)
                math(EXPR group "${group} + 0x${byteHex}")
                math(EXPR count "${count} + 1")
            endif()
        endforeach()

        foreach(shift 18 12 6 0)
            math(EXPR charIndex "(${group} >> ${shift}) & 63")
            string(SUBSTRING "${alphabet}" ${charIndex} 1 char)
            string(APPEND result "${char}")
        endforeach()

        if(count EQUAL 1)
            string(REGEX REPLACE "..$" "==" result "${result}")
        elseif(count EQUAL 2)
            string(REGEX REPLACE ".$" "=" result "${result}")
        endif()

        math(EXPR i "${i} + 3")
    endwhile()

    set(${out} "${result}" PARENT_SCOPE)
endfunction()
