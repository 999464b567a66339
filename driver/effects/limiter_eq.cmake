# The limiter-and-equalizer effect, its registry fixture and its tests. Included from this folder's
# CMakeLists.txt once qhda_effects and the test support exist.

target_sources(qhda_effects PRIVATE
    limiter_eq_effect.cpp
    limiter_eq_effect_settings.cpp)
target_link_libraries(qhda_effects PUBLIC qhda_protocol)

qhda_library(qhda_eq_test_support
    SOURCES
        tests/support/eq_preset_design.cpp
        tests/support/eq_registry_fixture.cpp
        tests/support/lock_watch_host.cpp
        tests/support/registry_test_adapter.cpp
    DEPS qhda_effects_test_support platform_registry_kernel)

qhda_test(limiter_eq_tests
    SOURCES
        tests/effects/limiter_eq_effect_test.cpp
        tests/effects/limiter_eq_scenario_test.cpp
        tests/effects/limiter_eq_settings_test.cpp
    DEPS qhda_eq_test_support qhda_effects)
