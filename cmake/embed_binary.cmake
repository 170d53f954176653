# Embeds one binary file (the caption font) into a target as a function
# `std::span<const unsigned char> NAME()` in bq::embedded. Included from
# src/CMakeLists.txt it defines bq_embed_binary; run with -P it writes the file.
if(CMAKE_SCRIPT_MODE_FILE)
  file(READ "${INPUT}" hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  # Lines of 32 bytes keep the generated file readable by tools.
  string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){32})" "\\1\n" bytes "${bytes}")
  set(content "// Generated from ${INPUT}; do not edit.\n#include <span>\n\nnamespace bq::embedded {\n\nnamespace {\nconst unsigned char data[${size}] = {\n${bytes}\n};\n}  // namespace\n\nstd::span<const unsigned char> ${NAME}() {\n  return {data, sizeof data};\n}\n\n}  // namespace bq::embedded\n")
  if(EXISTS "${OUTPUT}")
    file(READ "${OUTPUT}" old)
    if(old STREQUAL content)
      return()
    endif()
  endif()
  file(WRITE "${OUTPUT}" "${content}")
  return()
endif()

function(bq_embed_binary target name input)
  if(NOT EXISTS ${input})
    message(FATAL_ERROR "${input} is missing (scripts/setup installs it)")
  endif()
  set(output ${CMAKE_CURRENT_BINARY_DIR}/embedded_${name}.cpp)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${input} -DNAME=${name} -DOUTPUT=${output}
            -P ${CMAKE_SOURCE_DIR}/cmake/embed_binary.cmake
    DEPENDS ${input} ${CMAKE_SOURCE_DIR}/cmake/embed_binary.cmake
    COMMENT "Embedding ${name}"
    VERBATIM)
  target_sources(${target} PRIVATE ${output})
endfunction()
