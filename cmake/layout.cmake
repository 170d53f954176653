# Folder libraries: every folder below src/ that holds .cpp files becomes the
# static library bq_<folder> (a sub-folder: bq_<folder>_<sub>), and every folder
# below tests/ becomes the test program test_<folder> linked to the library of
# the same name. Dependencies between folders are declared in src/CMakeLists.txt.

function(bq_folder_library dir)
  string(REPLACE "/" "_" name "${dir}")
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${dir}/*.cpp)
  file(GLOB extra CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${dir}/*.c)
  list(APPEND srcs ${extra})
  if(srcs)
    add_library(bq_${name} STATIC ${srcs})
  else()
    add_library(bq_${name} INTERFACE)
  endif()
  get_target_property(kind bq_${name} TYPE)
  if(kind STREQUAL "INTERFACE_LIBRARY")
    target_link_libraries(bq_${name} INTERFACE bq_deps ${ARGN})
  else()
    target_link_libraries(bq_${name} PUBLIC bq_deps ${ARGN})
  endif()
endfunction()

function(bq_folder_tests dir)
  string(REPLACE "/" "_" name "${dir}")
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${dir}/*_test.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(test_${name} ${srcs})
  target_link_libraries(test_${name} PRIVATE bq_${name} bq_test_support GTest::gtest GTest::gmock
    GTest::gtest_main ${ARGN})
  target_compile_definitions(test_${name} PRIVATE
    BQ_SOURCE_DIR="${CMAKE_SOURCE_DIR}" BQ_FIXTURES_DIR="${CMAKE_SOURCE_DIR}/tests/fixtures"
    BQ_BINARY_DIR="${CMAKE_BINARY_DIR}")
  gtest_discover_tests(test_${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()
include(GoogleTest)

# Embeds text files (the page's style sheet and script) into `target` as a
# function `std::string_view name()` in bq::ui, regenerated when a file changes.
function(bq_embed_text target name)
  set(inputs ${ARGN})
  set(output ${CMAKE_CURRENT_BINARY_DIR}/embedded_${name}.cpp)
  string(REPLACE ";" "$<SEMICOLON>" inputs_arg "${inputs}")
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} "-DINPUTS=${inputs_arg}" -DNAME=${name} -DOUTPUT=${output}
            -P ${CMAKE_SOURCE_DIR}/cmake/embed_text.cmake
    DEPENDS ${inputs} ${CMAKE_SOURCE_DIR}/cmake/embed_text.cmake
    COMMENT "Embedding ${name}"
    VERBATIM)
  target_sources(${target} PRIVATE ${output})
endfunction()
