# brisko_warnings: the warning flags every target of the project builds with,
# linked PRIVATE so they never reach a consumer. BRISKO_WERROR (CI) makes
# them errors; a user's build only reports them.
add_library(brisko_warnings INTERFACE)
target_compile_options(brisko_warnings INTERFACE -Wall -Wextra $<$<BOOL:${BRISKO_WERROR}>:-Werror>)
# GCC 12 reports some inlined std::vector and std::string copies as overflows
# or overlaps it cannot rule out (false -Wstringop-overflow and -Wrestrict
# positives from library code); those stay warnings even in CI.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(brisko_warnings INTERFACE -Wno-error=stringop-overflow -Wno-error=restrict)
endif()

# brisko_library(<target> [DEPS <libs>...] [PRIVATE_DEPS <libs>...])
# One library per folder, made of every .cpp in the folder that calls it.
# DEPS are the libraries its headers expose; PRIVATE_DEPS those only its
# sources use. A folder without sources yet becomes an INTERFACE library.
function(brisko_library target)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(srcs)
    add_library(${target} STATIC ${srcs})
    target_link_libraries(${target} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS} brisko_warnings)
  else()
    add_library(${target} INTERFACE)
    target_link_libraries(${target} INTERFACE ${ARG_DEPS} ${ARG_PRIVATE_DEPS})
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
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} brisko_warnings GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${target} PRIVATE
    BRISKO_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    BRISKO_CORPUS_DIR="${BRISKO_CORPUS_DIR}"
    BRISKO_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()
