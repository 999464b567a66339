#include "registry/key_information.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using sim::RegistryValue;

RegistryValue StringValue()
{
    // "ab" as REG_SZ with its stored terminator: 6 bytes.
    return { .name = u"Name", .type = REG_SZ, .data = { 'a', 0, 'b', 0, 0, 0 } };
}

struct ProtocolCase {
    KEY_VALUE_INFORMATION_CLASS infoClass;
    ULONG length;
    NTSTATUS status;
    ULONG resultLength;
};
// Name "Name" is 8 bytes, data 6 bytes. Partial: 12 + 6. Basic: 12 + 8. Full: 20 + 8 = 28, data at 28.
constexpr ProtocolCase kProtocolCases[] = {
    { KeyValuePartialInformation, 0, STATUS_BUFFER_TOO_SMALL, 18 },
    { KeyValuePartialInformation, 11, STATUS_BUFFER_TOO_SMALL, 18 },
    { KeyValuePartialInformation, 12, STATUS_BUFFER_OVERFLOW, 18 },
    { KeyValuePartialInformation, 17, STATUS_BUFFER_OVERFLOW, 18 },
    { KeyValuePartialInformation, 18, STATUS_SUCCESS, 18 },
    { KeyValuePartialInformation, 256, STATUS_SUCCESS, 18 },
    { KeyValueBasicInformation, 11, STATUS_BUFFER_TOO_SMALL, 20 },
    { KeyValueBasicInformation, 12, STATUS_BUFFER_OVERFLOW, 20 },
    { KeyValueBasicInformation, 20, STATUS_SUCCESS, 20 },
    { KeyValueFullInformation, 19, STATUS_BUFFER_TOO_SMALL, 34 },
    { KeyValueFullInformation, 20, STATUS_BUFFER_OVERFLOW, 34 },
    { KeyValueFullInformation, 33, STATUS_BUFFER_OVERFLOW, 34 },
    { KeyValueFullInformation, 34, STATUS_SUCCESS, 34 },
    { KeyValuePartialInformationAlign64, 64, STATUS_INVALID_PARAMETER, 0xAAAAAAAA },
};

TEST(KeyInformation, ValueSizeQueryProtocol)
{
    const RegistryValue value = StringValue();
    for (const ProtocolCase& c : kProtocolCases) {
        std::vector<BYTE> buffer(c.length + 1, 0xEE);
        ULONG result = 0xAAAAAAAA;
        EXPECT_EQ(sim::MarshalValueInformation(c.infoClass, value, buffer.data(), c.length, &result), c.status)
            << "class " << c.infoClass << " length " << c.length;
        EXPECT_EQ(result, c.resultLength) << "class " << c.infoClass << " length " << c.length;
        EXPECT_EQ(buffer[c.length], 0xEE) << "wrote past the buffer";
        if (c.status == STATUS_BUFFER_TOO_SMALL && c.length > 0) {
            EXPECT_EQ(buffer[0], 0xEE) << "nothing is written when the header does not fit";
        }
    }
}

TEST(KeyInformation, OverflowFillsTheHeaderSoTheCallerLearnsTheSize)
{
    const RegistryValue value = StringValue();
    KEY_VALUE_PARTIAL_INFORMATION header;
    std::memset(&header, 0xEE, sizeof(header));
    ULONG result = 0;
    // The common driver pattern: a header-sized probe, then a buffer of ResultLength.
    EXPECT_EQ(sim::MarshalValueInformation(KeyValuePartialInformation, value, &header, 12, &result),
              STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(header.Type, REG_SZ);
    EXPECT_EQ(header.DataLength, 6u);

    std::vector<BYTE> full(result);
    ASSERT_EQ(sim::MarshalValueInformation(KeyValuePartialInformation, value, full.data(), result, &result),
              STATUS_SUCCESS);
    const auto* info = reinterpret_cast<const KEY_VALUE_PARTIAL_INFORMATION*>(full.data());
    EXPECT_EQ(std::memcmp(info->Data, value.data.data(), 6), 0);     // the terminator comes back as stored
}

TEST(KeyInformation, FullInformationPlacesDataAfterAlignedName)
{
    const RegistryValue value { .name = u"Odd", .type = REG_DWORD, .data = { 1, 2, 3, 4 } };
    std::vector<BYTE> buffer(64, 0xEE);
    ULONG result = 0;
    ASSERT_EQ(sim::MarshalValueInformation(KeyValueFullInformation, value, buffer.data(), 64, &result), STATUS_SUCCESS);
    const auto* info = reinterpret_cast<const KEY_VALUE_FULL_INFORMATION*>(buffer.data());
    EXPECT_EQ(info->NameLength, 6u);
    EXPECT_EQ(info->DataOffset, 28u);                                  // 20 + 6, rounded to 4
    EXPECT_EQ(info->DataLength, 4u);
    EXPECT_EQ(result, 32u);
    EXPECT_EQ(std::memcmp(buffer.data() + info->DataOffset, value.data.data(), 4), 0);
    EXPECT_EQ(std::u16string_view(info->Name, 3), u"Odd");
}

TEST(KeyInformation, KeyClasses)
{
    sim::RegistryKeyInfo key { .name = u"Settings", .path = u"\\REGISTRY\\MACHINE\\Settings", .lastWriteTime = 5,
                               .subkeys = 2, .maxSubkeyNameBytes = 6, .values = 3, .maxValueNameBytes = 10,
                               .maxValueDataBytes = 300 };
    std::vector<BYTE> buffer(128);
    ULONG result = 0;
    EXPECT_EQ(sim::MarshalKeyInformation(KeyBasicInformation, key, buffer.data(), 15, &result), STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(result, 16u + 16u);
    EXPECT_EQ(sim::MarshalKeyInformation(KeyBasicInformation, key, buffer.data(), 20, &result), STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(reinterpret_cast<KEY_BASIC_INFORMATION*>(buffer.data())->NameLength, 16u);

    ASSERT_EQ(sim::MarshalKeyInformation(KeyFullInformation, key, buffer.data(), 44, &result), STATUS_SUCCESS);
    const auto* full = reinterpret_cast<const KEY_FULL_INFORMATION*>(buffer.data());
    EXPECT_EQ(full->SubKeys, 2u);
    EXPECT_EQ(full->Values, 3u);
    EXPECT_EQ(full->MaxValueDataLen, 300u);
    EXPECT_EQ(full->LastWriteTime.QuadPart, 5);

    ASSERT_EQ(sim::MarshalKeyInformation(KeyNodeInformation, key, buffer.data(), 128, &result), STATUS_SUCCESS);
    EXPECT_EQ(reinterpret_cast<KEY_NODE_INFORMATION*>(buffer.data())->ClassOffset, 0xFFFFFFFFu);
    ASSERT_EQ(sim::MarshalKeyInformation(KeyNameInformation, key, buffer.data(), 128, &result), STATUS_SUCCESS);
    const auto* name = reinterpret_cast<const KEY_NAME_INFORMATION*>(buffer.data());
    EXPECT_EQ(std::u16string_view(name->Name, name->NameLength / 2), key.path);

    EXPECT_EQ(sim::MarshalKeyInformation(KeyBasicInformation, key, buffer.data(), 128, nullptr), STATUS_ACCESS_VIOLATION);
}

} // namespace
