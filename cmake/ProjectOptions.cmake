# Warnings and the helpers every folder uses.

add_library(qhda_warnings INTERFACE)
target_compile_options(qhda_warnings INTERFACE -Wall -Wextra -Wno-missing-field-initializers)
if(QHDA_WERROR)
    target_compile_options(qhda_warnings INTERFACE -Werror)
    # g++ 12 reports std::string members as maybe-uninitialized or overlapping (restrict) at -O3 (known false
    # positive); it stays a warning.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        target_compile_options(qhda_warnings INTERFACE -Wno-error=maybe-uninitialized -Wno-error=restrict)
    endif()
endif()

# qhda_library(NAME SOURCES... [DEPS ...]) : a static library of the project with warnings on.
function(qhda_library name)
    cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PUBLIC_INCLUDE" ${ARGN})
    add_library(${name} STATIC ${ARG_SOURCES} ${ARG_UNPARSED_ARGUMENTS})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE qhda_warnings)
    if(ARG_PUBLIC_INCLUDE)
        target_include_directories(${name} PUBLIC ${ARG_PUBLIC_INCLUDE})
    endif()
endfunction()

# qhda_test(NAME SOURCES... DEPS ...) : a GoogleTest binary registered with ctest. Every test links
# qhda_test_main (platform/sim), the main that fails a test on a verifier violation nobody expected.
function(qhda_test name)
    cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES} ${ARG_UNPARSED_ARGUMENTS})
    target_link_libraries(${name} PRIVATE ${ARG_DEPS} qhda_test_main GTest::gtest GTest::gmock qhda_warnings)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()

include(GoogleTest)
