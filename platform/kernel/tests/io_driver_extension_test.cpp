// Driver-object extensions: zero-filled, one per client id, gone with the driver object.
#include "io_fixture.h"
#include "kernel/io_driver_extension.h"

namespace {

TEST(IoDriverExtension, OnePerClientZeroFilledAndGoneWithTheDriver)
{
    ktest::IoMachine m;
    int client = 0;
    int other = 0;
    PVOID block = nullptr;
    ASSERT_EQ(IoAllocateDriverObjectExtension(m.driver, &client, 200, &block), STATUS_SUCCESS);
    const auto* bytes = static_cast<const unsigned char*>(block);
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(bytes[i], 0) << i;
    }
    EXPECT_EQ(IoGetDriverObjectExtension(m.driver, &client), block);
    PVOID second = nullptr;
    EXPECT_EQ(IoAllocateDriverObjectExtension(m.driver, &client, 8, &second), STATUS_OBJECT_NAME_COLLISION);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(IoGetDriverObjectExtension(m.driver, &other), nullptr);
    m.io.UnloadDriver(m.driver);
    EXPECT_EQ(IoGetDriverObjectExtension(m.driver, &client), nullptr);
}

}  // namespace
