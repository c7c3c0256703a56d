# brisko_library(<target> [DEPS <libs>...])
# One library per folder, made of every .cpp in the folder that calls it.
# A folder without sources yet becomes an INTERFACE library.
function(brisko_library target)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(srcs)
    add_library(${target} STATIC ${srcs})
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  else()
    add_library(${target} INTERFACE)
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# brisko_test(<target> DIR <dir> DEPS <libs>...)
# One GoogleTest executable per test folder, run by ctest.
function(brisko_test target)
  cmake_parse_arguments(ARG "" "DIR" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${ARG_DIR}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(${target} ${srcs})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${target} PRIVATE
    BRISKO_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    BRISKO_CORPUS_DIR="${BRISKO_CORPUS_DIR}"
    BRISKO_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()

# GCC 12 reports the growth of a std::vector at -O2 as a buffer overflow,
# and at -O3 a std::string assignment as an overlapping copy (false
# -Wstringop-overflow and -Wrestrict positives from inlined library code);
# those stay visible as warnings but do not fail the build.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options(-Wno-error=stringop-overflow -Wno-error=restrict)
endif()

# brisko_soname(<library file> <var>)
# The soname of a shared library, for loading it by name at run time.
function(brisko_soname lib var)
  execute_process(COMMAND ${CMAKE_OBJDUMP} -p ${lib} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
  string(REGEX MATCH "SONAME +([^ \n]+)" m "${dump}")
  if(NOT rc EQUAL 0 OR NOT CMAKE_MATCH_1)
    message(FATAL_ERROR "no soname found in ${lib}")
  endif()
  set(${var} ${CMAKE_MATCH_1} PARENT_SCOPE)
endfunction()
