# tessary_embed(OUTPUT file.cpp INPUT data SYMBOL name)
# Turns a file into a C++ source that defines
#   extern const unsigned char name[]; extern const std::size_t name_size;
# at build time, re-run whenever the input changes.
function(tessary_embed)
  cmake_parse_arguments(ARG "" "OUTPUT;INPUT;SYMBOL" "" ${ARGN})
  add_custom_command(
    OUTPUT "${ARG_OUTPUT}"
    COMMAND "${CMAKE_COMMAND}" -DINPUT=${ARG_INPUT} -DOUTPUT=${ARG_OUTPUT} -DSYMBOL=${ARG_SYMBOL}
            -P "${CMAKE_SOURCE_DIR}/cmake/EmbedFile.cmake"
    DEPENDS "${ARG_INPUT}" "${CMAKE_SOURCE_DIR}/cmake/EmbedFile.cmake"
    COMMENT "Packing ${ARG_INPUT}"
    VERBATIM)
endfunction()
