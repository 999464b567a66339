#pragma once
// A machine with the calling test thread attached, for the Win32-named setup calls.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "sim/context.h"
#include "user/files/file_system.h"

namespace setup_test {

class MachineTest : public ::testing::Test {
protected:
    MachineTest() : attach(context) {}
    sim::FileSystem& Files() { return context.Service<sim::FileSystem>(); }
    void Put(std::u16string_view path, std::string_view text)
    {
        sim::FilePath resolved;
        ASSERT_EQ(Files().Resolve(path, &resolved), 0u);
        Files().CreateDirectories(resolved.Parent().ToString());
        ASSERT_EQ(Files().WriteAll(path, std::vector<BYTE>(text.begin(), text.end())), 0u);
    }
    std::string Read(std::u16string_view path)
    {
        std::vector<BYTE> data;
        EXPECT_EQ(Files().ReadAll(path, &data), 0u);
        return { data.begin(), data.end() };
    }

    sim::Context context;
    sim::AttachThread attach;
};

} // namespace setup_test
