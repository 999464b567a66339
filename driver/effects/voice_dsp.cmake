# The voice building blocks (transform, cosine table, mirrored delay line), the spatializer, the
# spectrum analyser and the speech detector: their generated tables, sources, effects and tests.
# Included from this folder's CMakeLists.txt once qhda_dsp, qhda_effects and the test support exist.

target_sources(effects_table_gen PRIVATE tools/voice_tables.cpp)
add_custom_command(
    OUTPUT ${QHDA_EFFECTS_GENERATED}/voice_tables.cpp
    COMMAND effects_table_gen voice ${QHDA_EFFECTS_GENERATED}/voice_tables.cpp
    DEPENDS effects_table_gen
    COMMENT "Generating the cosine and bit-reversal tables")

target_sources(qhda_dsp PRIVATE
    dsp/mirrored_delay_line.cpp
    dsp/spatial.cpp
    dsp/spectrum.cpp
    dsp/voice_fft.cpp
    dsp/voice_fft_avx.cpp
    ${QHDA_EFFECTS_GENERATED}/voice_tables.cpp)

add_executable(voice_dsp_tests
    tests/dsp/basic_operators_test.cpp
    tests/dsp/spatial_test.cpp
    tests/dsp/spectrum_test.cpp
    tests/dsp/speech_detector_test.cpp
    tests/dsp/voice_fft_test.cpp)
target_link_libraries(voice_dsp_tests PRIVATE qhda_dsp GTest::gtest_main qhda_warnings)
gtest_discover_tests(voice_dsp_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)

target_sources(qhda_effects PRIVATE
    spatializer_effect.cpp
    spectrum_effect.cpp)

qhda_test(voice_effects_tests
    SOURCES
        tests/effects/spatializer_effect_test.cpp
        tests/effects/spectrum_effect_test.cpp
    DEPS qhda_effects_test_support qhda_effects)

# The speech detector's tables, converted at build time from the data file kept beside the generator.
target_sources(effects_table_gen PRIVATE tools/speech_detector_tables.cpp)
set(QHDA_SPEECH_TABLES_DATA ${CMAKE_CURRENT_SOURCE_DIR}/tools/data/g729b_tables.txt)
add_custom_command(
    OUTPUT ${QHDA_EFFECTS_GENERATED}/speech_detector_tables.h
    COMMAND effects_table_gen speech_detector ${QHDA_EFFECTS_GENERATED}/speech_detector_tables.h ${QHDA_SPEECH_TABLES_DATA}
    DEPENDS effects_table_gen ${QHDA_SPEECH_TABLES_DATA}
    COMMENT "Converting the speech detector's tables")
target_sources(qhda_dsp PRIVATE
    dsp/basic_operators.cpp
    dsp/speech_detector.cpp
    dsp/speech_detector_analysis.cpp
    ${QHDA_EFFECTS_GENERATED}/speech_detector_tables.h)
target_include_directories(qhda_dsp PRIVATE ${QHDA_EFFECTS_GENERATED})
