# Rate adapters, biquad, parametric equalizer and level module: sources of qhda_dsp, their generated
# kernels and their tests. Included from this folder's CMakeLists.txt after qhda_dsp is defined.

target_sources(effects_table_gen PRIVATE tools/rate_adapter_tables.cpp)
# The kernel design runs a least-squares fit; optimise the generator even in debug builds.
target_compile_options(effects_table_gen PRIVATE -O2)
add_custom_command(
    OUTPUT ${QHDA_EFFECTS_GENERATED}/rate_adapter_tables.cpp
    COMMAND effects_table_gen rate_adapter ${QHDA_EFFECTS_GENERATED}/rate_adapter_tables.cpp
    DEPENDS effects_table_gen
    COMMENT "Designing the 44.1 kHz rate adapter kernels")

target_sources(qhda_dsp PRIVATE
    dsp/biquad.cpp
    dsp/biquad_cascade.cpp
    dsp/biquad_cascade_scalar.cpp
    dsp/eq_band.cpp
    dsp/level_kernels.cpp
    dsp/level_kernels_scalar.cpp
    dsp/lvl_rel_adjust.cpp
    dsp/rate_adapter.cpp
    dsp/rate_adapter_44.cpp
    dsp/soft_eq.cpp
    ${QHDA_EFFECTS_GENERATED}/rate_adapter_tables.cpp)

add_executable(dsp_eq_tests
    tests/dsp/biquad_test.cpp
    tests/dsp/eq_band_test.cpp
    tests/dsp/lvl_rel_adjust_test.cpp
    tests/dsp/rate_adapter_test.cpp
    tests/dsp/rate_adapter_44_test.cpp
    tests/dsp/soft_eq_test.cpp)
target_link_libraries(dsp_eq_tests PRIVATE qhda_dsp GTest::gtest_main qhda_warnings)
gtest_discover_tests(dsp_eq_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
