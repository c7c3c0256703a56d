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

# brisko_control_code(<target>): the target is control code (see
# BRISKO_SMALL_CONTROL_CODE), optimised for size in optimised builds.
function(brisko_control_code target)
  if(BRISKO_SMALL_CONTROL_CODE)
    target_compile_options(${target} PRIVATE $<$<CONFIG:Release,RelWithDebInfo>:-Os>)
  endif()
endfunction()

# brisko_static_cxx_runtime(<target>): links the C++ runtime into the
# target (see BRISKO_STATIC_CXX_RUNTIME), without its demangler.
function(brisko_static_cxx_runtime target)
  target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/cmake/NoDemangler.cpp)
  target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc -Wl,--wrap=__cxa_demangle)
endfunction()

# brisko_library(<target> [CONTROL] [DEPS <libs>...] [PRIVATE_DEPS <libs>...])
# One library per folder, made of every .cpp in the folder that calls it.
# DEPS are the libraries its headers expose; PRIVATE_DEPS those only its
# sources use; CONTROL marks it control code. A folder without sources yet
# becomes an INTERFACE library.
function(brisko_library target)
  cmake_parse_arguments(ARG "CONTROL" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(srcs)
    add_library(${target} STATIC ${srcs})
    # The warnings are the build's own: an installed library carries none of them.
    target_link_libraries(${target} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS} $<BUILD_INTERFACE:brisko_warnings>)
    if(ARG_CONTROL)
      brisko_control_code(${target})
    endif()
  else()
    add_library(${target} INTERFACE)
    target_link_libraries(${target} INTERFACE ${ARG_DEPS} ${ARG_PRIVATE_DEPS})
  endif()
endfunction()

# brisko_test(<target> DIR <dir> DEPS <libs>... [DAEMON <files>...])
# One GoogleTest executable per test folder, run by ctest. The files named
# under DAEMON (tests that talk to a real sound server) build a second
# executable, <target>_daemon, with the folder's support sources (the .cpp
# files not ending in Test.cpp); its tests carry the ctest label "daemon".
function(brisko_test target)
  cmake_parse_arguments(ARG "" "DIR" "DEPS;DAEMON" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${ARG_DIR}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  set(daemon_srcs)
  foreach(f ${ARG_DAEMON})
    list(REMOVE_ITEM srcs ${ARG_DIR}/${f})
    list(APPEND daemon_srcs ${ARG_DIR}/${f})
  endforeach()
  _brisko_test_executable(${target} "" ${srcs})
  if(daemon_srcs)
    set(support ${srcs})
    list(FILTER support EXCLUDE REGEX "Test\\.cpp$")
    _brisko_test_executable(${target}_daemon daemon ${daemon_srcs} ${support})
  endif()
endfunction()

function(_brisko_test_executable target labels)
  add_executable(${target} ${ARGN})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} brisko_warnings GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${target} PRIVATE
    BRISKO_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    BRISKO_CORPUS_DIR="${BRISKO_CORPUS_DIR}"
    BRISKO_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
  set(props TIMEOUT 300)
  if(labels)
    list(APPEND props LABELS ${labels})
  endif()
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()

# brisko_e2e_script(<script>)
# A shell test of the built programs (tests/e2e): run as e2e.<name> with the
# brisko program as its argument, labelled "e2e" and "daemon" (they play
# through the real sound stack: a private PulseAudio daemon or ALSA). The
# corpus folder of the configuration comes as BRISKO_CORPUS_DIR_CONFIGURED:
# a BRISKO_CORPUS_DIR of the environment at test time wins over it.
function(brisko_e2e_script script)
  get_filename_component(n ${script} NAME_WE)
  add_test(NAME e2e.${n} COMMAND bash ${script} $<TARGET_FILE:brisko>)
  # A script that exits 77 was skipped (one that needs the shared corpus, without it).
  set_tests_properties(e2e.${n} PROPERTIES TIMEOUT 600 LABELS "e2e;daemon" SKIP_RETURN_CODE 77
    ENVIRONMENT "BRISKO_SOURCE_DIR=${CMAKE_SOURCE_DIR};BRISKO_CORPUS_DIR_CONFIGURED=${BRISKO_CORPUS_DIR}")
endfunction()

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
