# The limiter-and-equalizer effect, its registry fixture and its tests. Included from this folder's
# CMakeLists.txt once qhda_effects and the test support exist.

target_sources(qhda_effects PRIVATE
    limiter_eq_effect.cpp
    limiter_eq_effect_settings.cpp)
target_link_libraries(qhda_effects PUBLIC qhda_protocol)
