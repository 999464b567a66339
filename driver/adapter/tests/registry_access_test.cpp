// The exact-size read rule, the key a failed read deletes again, writes that create their keys, and the
// absolute-path reads.
#include <cstring>

#include "adapter/registry_access.h"
#include "private_codes.h"
#include "testing/adapter_machine.h"
#include "engine/chain_builder.h"
#include "testing/engine_machine.h"

namespace {

struct RegistryAccess : testing::Test {
    atest::AdapterMachine m { { .values = { atest::Dword(u"Settings\\Probe", u"Word", 0x11223344) } } };
    qhda::AudioAdapter& adapter = *m.Adapter();
};

TEST_F(RegistryAccess, ReadTakesOnlyTheExactSizeAndLeavesTheBufferOtherwise)
{
    struct Case {
        ULONG length;
        bool withBuffer;
        NTSTATUS status;
        ULONG lengthAfter;
        ULONG bufferAfter;
    };
    const Case cases[] = {
        { 4, true, STATUS_SUCCESS, 4, 0x11223344 },
        { 8, true, STATUS_UNSUCCESSFUL, 4, 0xCAFEF00D },
        { 2, true, STATUS_BUFFER_TOO_SMALL, 4, 0xCAFEF00D },
        { 4, false, STATUS_BUFFER_OVERFLOW, 4, 0xCAFEF00D },
    };
    for (const Case& c : cases) {
        ULONG buffer[2] = { 0xCAFEF00D, 0xCAFEF00D };
        ULONG length = c.length;
        EXPECT_EQ(adapter.ReadRegistryValue(u"Settings\\Probe", u"Word", &length, c.withBuffer ? buffer : nullptr),
                  c.status)
            << c.length;
        EXPECT_EQ(length, c.lengthAfter) << c.length;
        EXPECT_EQ(buffer[0], c.bufferAfter) << c.length;
    }
    ULONG length = 4;
    ULONG buffer = 0;
    EXPECT_EQ(adapter.ReadRegistryValue(u"Settings\\Probe", u"Missing", &length, &buffer), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(adapter.ReadRegistryValue(nullptr, u"Word", &length, &buffer), STATUS_INVALID_PARAMETER);
}

TEST_F(RegistryAccess, ReadUnderAMissingKeyRemovesWhatTheWalkCreated)
{
    ULONG length = 4;
    ULONG buffer = 0;
    EXPECT_EQ(adapter.ReadRegistryValue(u"Settings\\Probe\\Nothing", u"Word", &length, &buffer),
              STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(length, 0u);
    EXPECT_TRUE(m.machine.Registry().KeyExists(atest::KeyPath(u"Settings\\Probe")));
    EXPECT_FALSE(m.machine.Registry().KeyExists(atest::KeyPath(u"Settings\\Probe\\Nothing")));
    // A deeper missing path stops at its first missing component.
    EXPECT_EQ(adapter.ReadRegistryValue(u"New\\Deeper", u"Word", &length, &buffer), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_FALSE(m.machine.Registry().KeyExists(atest::KeyPath(u"New")));
}

TEST_F(RegistryAccess, WriteCreatesItsKeysAndRejectsEmptyData)
{
    const ULONG value = 7;
    EXPECT_EQ(adapter.WriteRegistryValue(u"A\\B\\C", u"Seven", REG_BINARY, 4, &value), STATUS_SUCCESS);
    std::optional<sim::RegistryValue> stored = m.Value(u"A\\B\\C", u"Seven");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->type, REG_BINARY);
    EXPECT_EQ(stored->data, (std::vector<BYTE> { 7, 0, 0, 0 }));
    EXPECT_EQ(adapter.WriteRegistryValue(u"A", u"Empty", REG_BINARY, 0, &value), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(adapter.WriteRegistryValue(u"A", u"Null", REG_BINARY, 4, nullptr), STATUS_INVALID_PARAMETER);
}

TEST_F(RegistryAccess, PathReadCopiesWhatFitsAndSaysSo)
{
    const std::u16string key = u"\\REGISTRY\\MACHINE\\SOFTWARE\\Probe";
    std::vector<BYTE> big(300);
    for (size_t i = 0; i < big.size(); ++i) {
        big[i] = BYTE(i);
    }
    m.machine.Registry().PutKey(key);
    m.machine.Registry().PutValue(key, u"Big", REG_BINARY, big);
    UNICODE_STRING path;
    RtlInitUnicodeString(&path, key.c_str());
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, u"Big");
    BYTE buffer[8];
    std::memset(buffer, 0xEE, sizeof buffer);
    EXPECT_EQ(qhda::ReadRegistryPathValue(nullptr, &path, &name, buffer, 4), STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(buffer[3], 3);
    EXPECT_EQ(buffer[4], 0xEE);

    const ULONG word = 0x1234;
    UNICODE_STRING small;
    RtlInitUnicodeString(&small, u"Small");
    EXPECT_EQ(qhda::WriteRegistryPathValue(nullptr, &path, &small, REG_BINARY, &word, 4), STATUS_SUCCESS);
    ULONG read = 0;
    EXPECT_EQ(qhda::ReadRegistryPathValue(nullptr, &path, &small, &read, 8), STATUS_SUCCESS);
    EXPECT_EQ(read, word);
    UNICODE_STRING missing;
    RtlInitUnicodeString(&missing, u"\\REGISTRY\\MACHINE\\SOFTWARE\\NoSuchKey");
    EXPECT_EQ(qhda::ReadRegistryPathValue(nullptr, &missing, &small, &read, 4), STATUS_OBJECT_NAME_NOT_FOUND);
}

TEST_F(RegistryAccess, InitVerbsSendOnlyNonZeroValuesWithTheCodecAddress)
{
    const std::u16string verbs = atest::KeyPath(u"InitVerbs");
    m.machine.Registry().PutKey(verbs);
    auto put = [&](std::u16string_view name, ULONG v) {
        m.machine.Registry().PutValue(verbs, name, REG_BINARY, std::vector<BYTE> { BYTE(v), BYTE(v >> 8), BYTE(v >> 16), BYTE(v >> 24) });
    };
    put(u"NumVerbs", 3);
    put(u"0000", 0);
    put(u"0001", 0xF1F70540);            // bits 28-31 are replaced by the codec's address
    m.Codec().Log().Clear();
    EXPECT_EQ(adapter.SendInitVerbs(), STATUS_SUCCESS);
    const std::vector<ULONG> sent = m.Codec().Log().Commands();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], 0x01F70540u | ULONG(adapter.CodecAddress()) << 28);
}

TEST_F(RegistryAccess, ClassDGainFollowsTheEngineEqualizerNumber)
{
    const std::u16string key = u"\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Quintora\\EQ\\1\\3";
    m.machine.Registry().PutKey(key);
    m.machine.Registry().PutValue(key, u"ClassDGain", REG_DWORD, std::vector<BYTE> { 9, 0, 0, 0 });
    qhda::SettingsSnapshot s {};
    EXPECT_EQ(adapter.ReadClassDGain(), 0u);           // equalizer number 0: nothing read
    qhda::StreamEngine* engine = adapter.ReadyEngine();
    ASSERT_NE(engine, nullptr);
    atest::RecordingModule jackEq;                     // answers the jack status with its equalizer number
    jackEq.replyId = qhda::IOCTL_ECHOMERE_GET_JACK_STATUS;
    jackEq.reply = 3;
    qhda::ChainBuilder::InstallForTest(engine, qhda::StreamEngine::ModuleSlot::JackEq, &jackEq, -1);
    EXPECT_EQ(adapter.ReadClassDGain(), 1u);
    adapter.GetSettings(&s);
    EXPECT_EQ(s.ClassDGain, 9u);
    jackEq.reply = 4;
    EXPECT_EQ(adapter.ReadClassDGain(), 0u);
    adapter.GetSettings(&s);
    EXPECT_EQ(s.ClassDGain, 0xFFFFu);
    qhda::ChainBuilder::InstallForTest(engine, qhda::StreamEngine::ModuleSlot::JackEq, nullptr, -1);
}

}  // namespace
