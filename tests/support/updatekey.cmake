# Makes the key of the test program built with an update key (cmake -P): a new private key in
# KEY_FILE, made by the signing tool SIGN_TOOL, and from TEMPLATE the header HEADER that holds its
# public key, as the program's build makes it from UPDATE_PUBLIC_KEY.
file(REMOVE "${KEY_FILE}")
execute_process(COMMAND "${SIGN_TOOL}" generate "${KEY_FILE}"
                OUTPUT_VARIABLE UPDATE_PUBLIC_KEY OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE result)
if(NOT result EQUAL 0 OR NOT UPDATE_PUBLIC_KEY MATCHES "^[A-Za-z0-9+/]+=$")
    message(FATAL_ERROR "update-sign made no key: ${result} ${UPDATE_PUBLIC_KEY}")
endif()
configure_file("${TEMPLATE}" "${HEADER}" @ONLY)
