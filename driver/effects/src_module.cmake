# The sample-rate converter of the DSP core: its generated coefficient sets, its sources and its tests.

target_sources(effects_table_gen PRIVATE tools/src_tables.cpp)
target_include_directories(effects_table_gen PRIVATE ${PROJECT_SOURCE_DIR}/driver ${PROJECT_SOURCE_DIR}/platform)
add_custom_command(
    OUTPUT ${QHDA_EFFECTS_GENERATED}/src_tables.cpp
    COMMAND effects_table_gen src ${QHDA_EFFECTS_GENERATED}/src_tables.cpp
    DEPENDS effects_table_gen
    COMMENT "Designing the sample-rate converter's coefficient sets")

target_sources(qhda_dsp PRIVATE
    dsp/src_coefficient_rows.cpp
    dsp/src_module.cpp
    dsp/src_module_pcm.cpp
    dsp/src_stage.cpp
    dsp/src_stage_avx2.cpp
    ${QHDA_EFFECTS_GENERATED}/src_tables.cpp)

# The converter's tests link only the DSP core and GoogleTest.
add_executable(src_tests
    tests/dsp/src_filter_designs_test.cpp
    tests/dsp/src_module_test.cpp
    tests/dsp/src_rate_pairs_test.cpp)
target_link_libraries(src_tests PRIVATE qhda_dsp GTest::gtest_main Threads::Threads qhda_warnings)
gtest_discover_tests(src_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
