#pragma once
// A machine with the calling test thread attached as a thread of a 64-bit installer process, for the
// Win32-named setup calls.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "sim/context.h"
#include "user/core/process_table.h"
#include "user/files/file_system.h"

namespace setup_test {

class MachineTest : public ::testing::Test {
protected:
    MachineTest()
        : attach(context),
          process(context.Service<sim::ProcessTable>().Create({ .imageName = u"drvinst.exe", .is32Bit = false })),
          scope(process)
    {
    }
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
    sim::Process& process;
    sim::ProcessScope scope;
};

} // namespace setup_test
