# The headphone virtualizer's delay line. Pool and spin locks come through EffectServices until the
# effects library that owns it exists.
qhda_library(qhda_frame_ring SOURCES frame_ring.cpp DEPS platform_base PUBLIC_INCLUDE ${PROJECT_SOURCE_DIR}/driver)

add_executable(frame_ring_tests tests/frame_ring_test.cpp)
target_link_libraries(frame_ring_tests PRIVATE qhda_frame_ring GTest::gtest_main qhda_warnings)
gtest_discover_tests(frame_ring_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
