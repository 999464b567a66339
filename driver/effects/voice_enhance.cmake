# The voice modules at the streams' rates (microphone and speaker enhancement), their effects and tests.
# Included from this folder's CMakeLists.txt after voice_engine.cmake.

target_sources(qhda_dsp PRIVATE
    dsp/audio_mic_enh.cpp
    dsp/audio_spkr_enh.cpp)

target_sources(qhda_effects PRIVATE
    mic_enhance_effect.cpp
    mic_enhance_effect_capture.cpp
    mic_enhance_effect_events.cpp
    mic_enhance_effect_kit.cpp
    speaker_enhance_effect.cpp)

qhda_test(voice_enhance_effects_tests
    SOURCES
        tests/effects/mic_enhance_effect_test.cpp
        tests/effects/mic_enhance_kit_test.cpp
        tests/effects/speaker_enhance_effect_test.cpp
    DEPS qhda_effects_test_support qhda_effects)

add_executable(voice_enhance_tests
    tests/dsp/audio_mic_enh_test.cpp
    tests/dsp/audio_spkr_enh_test.cpp)
target_link_libraries(voice_enhance_tests PRIVATE qhda_dsp GTest::gtest_main qhda_warnings)
gtest_discover_tests(voice_enhance_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
