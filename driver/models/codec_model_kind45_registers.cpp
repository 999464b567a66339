// Kinds 4 and 5: the private registers of node 37. The default table and the vendor steps at start and
// after every power-up, the register image kept in GlobalSettings\InitialBIOSVerbs and
// GlobalSettings\Verbs, the subwoofer and class-D registers, the processing options and the beep steps.
#include "models/codec_model_kind45.h"

#include <algorithm>

#include "adapter/audio_adapter.h"
#include "adapter/settings_snapshot.h"
#include "codec/codec_command.h"
#include "codec/codec_function_group.h"
#include "kernel/wdm.h"

namespace qhda {
namespace {

using namespace kind45;

constexpr ULONG kSubwooferStep = 15;          // SubCrossoverFreq / 15 is the filter code
constexpr ULONG kSubwooferMaxCode = 63;
constexpr ULONG kNoClassDGain = 0xFFFF;
constexpr ULONG kSavedBits34 = 0x3;
// Keeps the low 28 bits. The top four hold the codec address in an HD Audio command, and are
// filled in when the word is sent.
constexpr ULONG kCommandMask = 0x0FFFFFFF;    // a verb-list word without its codec address
// Bits 12 to 27, which ApplyVerbList compares to tell which register a word writes; the low 12
// bits are left out so that the stored value does not affect the match.
constexpr ULONG kRegisterAddressMask = 0x0FFFF000;

ULONG Bit(ULONG n) { return 1u << n; }

// "%04d" of a verb-list row.
struct VerbListName {
    // Row 37 becomes 0037. The digits wrap above 9999, so the row count must stay below 10000 for
    // the names to remain unique.
    explicit VerbListName(ULONG i)
        : text { WCHAR(u'0' + i / 1000 % 10), WCHAR(u'0' + i / 100 % 10), WCHAR(u'0' + i / 10 % 10),
                 WCHAR(u'0' + i % 10), 0 }
    {
    }
    // The text lives inside the object, so a temporary's text is valid until the registry call
    // using it returns, and must not be kept longer.
    WCHAR text[5];
};

}  // namespace

// Keeps transport status and answer validity apart, because a transfer can succeed without a valid
// response. The value is then 0, which looks like a real reading, so callers have to check valid.
CodecModelKind45::RegisterRead CodecModelKind45::ReadRegister(VendorRegister reg)
{
    HDAUDIO_CODEC_TRANSFER transfer {};
    // The codec address takes the top four bits: address 2 contributes 0x20000000.
    transfer.Output.Command = ULONG(m_adapter->CodecAddress()) << 28 | ReadCommand(reg);
    const NTSTATUS status = m_adapter->TransferCodecVerbs(1, &transfer, nullptr, nullptr);
    const bool valid = NT_SUCCESS(status) && transfer.Input.IsValid;
    return { .status = status, .valid = valid, .value = valid ? ULONG(transfer.Input.Response) & kRegisterMask : 0 };
}

NTSTATUS CodecModelKind45::WriteRegister(VendorRegister reg, ULONG value)
{
    HDAUDIO_CODEC_TRANSFER transfer {};
    transfer.Output.Command = ULONG(m_adapter->CodecAddress()) << 28 | WriteCommand(reg, value);
    return m_adapter->TransferCodecVerbs(1, &transfer, nullptr, nullptr);
}

// Read, modify, write in two transfers. Clearing comes first, so a bit in both masks ends up set:
// 0x35 with clear 0x3 and set 0x2 gives 0x34, then 0x36. Without a valid reading nothing is
// written, as the other bits would be lost.
NTSTATUS CodecModelKind45::UpdateRegister(VendorRegister reg, ULONG clear, ULONG set)
{
    const RegisterRead read = ReadRegister(reg);
    if (!NT_SUCCESS(read.status)) {
        return read.status;
    }
    if (!read.valid) {
        return STATUS_UNSUCCESSFUL;
    }
    return WriteRegister(reg, (read.value & ~clear) | set);
}

// Looks the option up in kProcessingOptions and switches its register bit. An unknown option, or
// one tied to another revision, reports success without a write, so callers need not know which
// codec supports what.
NTSTATUS CodecModelKind45::SetProcessingOption(ULONG option, ULONG on)
{
    PAGED_CODE();
    for (const ProcessingOption& entry : kProcessingOptions) {
        if (entry.option != option) {
            continue;
        }
        if (entry.onlyRevision != 0 && m_adapter->RevisionId() != entry.onlyRevision) {
            return STATUS_SUCCESS;
        }
        return SetVendorRegisterBit(entry.reg, entry.bit, on != 0);
    }
    return STATUS_SUCCESS;
}

// Registers 2.9, 2.10 and 3.4 as the BIOS left them, for the restore at exit. A read the codec did not
// answer saves nothing: the restore then leaves that register alone rather than zeroing it.
void CodecModelKind45::SaveStartRegisters()
{
    struct Saved {
        VendorRegister reg;
        ULONG* value;
        bool* valid;
        // Limits what is saved to the bits the restore will write back; for register 3.4 those are
        // the low two.
        ULONG keep;
    };
    const Saved saved[] = {
        { kReg29, &m_savedRegister29, &m_saved29Valid, kRegisterMask },
        { kReg210, &m_savedRegister210, &m_saved210Valid, kRegisterMask },
        { kReg34, &m_savedRegister34, &m_saved34Valid, kSavedBits34 },
    };
    for (const Saved& s : saved) {
        const RegisterRead read = ReadRegister(s.reg);
        // The last status is kept as a verdict on register access. A failed transfer ends the
        // loop, and ApplyVendorDefaults, OnStartComplete and OnAdapterTeardown then skip their
        // subwoofer, class-D or restore work.
        m_vendorRegisterStatus = read.status;
        if (!NT_SUCCESS(read.status)) {
            return;
        }
        *s.valid = read.valid;
        *s.value = read.value & s.keep;
    }
}

// Builds the register state from general to specific: default table, the adapter's initial verbs,
// flag and revision adjustments, then subwoofer and class-D values. Later steps touch the same
// registers, so moving one earlier would let the defaults overwrite it.
void CodecModelKind45::ApplyVendorDefaults()
{
    PAGED_CODE();
    SettingsSnapshot settings;
    (void)Settings(&settings);
    if ((settings.Flags5 & kFlags5NoDefaults) == 0) {
        for (ULONG i = 0; i < kVerbListLength; ++i) {
            bool bypass = false;
            // TestRegBypassIndex packs up to eight row numbers, one per byte, counted from 1 so
            // that a zero byte skips nothing. The value 0x0503 skips the rows with i = 2 and i =
            // 4.
            for (ULONG byte = 0; byte < 8; ++byte) {
                bypass = bypass || ((settings.TestRegBypassIndex >> (8 * byte)) & 0xFF) == i + 1;
            }
            if (!bypass && (settings.Flags5 & kFlags5DefaultsNotSent) == 0) {
                (void)WriteRegister(kDefaultRegisters[i].reg, kDefaultRegisters[i].value);
            }
        }
    }
    (void)m_adapter->SendInitVerbs();

    const ULONG flags4 = settings.Flags4;
    if ((flags4 & kFlags4Clear36) != 0) {
        for (ULONG bit : { 0u, 1u, 2u, 3u }) {
            (void)SetVendorRegisterBit(kReg36, Bit(bit), false);
        }
        (void)SetVendorRegisterBit(kReg38, Bit(5), false);
    }
    if ((flags4 & kFlags4Clear39) != 0) {
        for (ULONG bit : { 1u, 2u, 3u, 4u, 0u }) {
            (void)SetVendorRegisterBit(kReg39, Bit(bit), false);
        }
        (void)SetVendorRegisterBit(kReg42, Bit(4), false);
    }
    const ULONG revision = m_adapter->RevisionId();
    // These adjustments depend on the codec revision rather than on settings: 2.8 and 4.5 change
    // on 0x100101 alone, 4.8 on both revisions tested below.
    if (revision == kRevision0101) {
        (void)UpdateRegister(kReg45, 0xF00, 0);
        (void)UpdateRegister(kReg28, 0, Bit(3) | Bit(4) | Bit(5));
    }
    if (revision == kRevision0101 || revision == kRevision0200) {
        (void)SetVendorRegisterBit(kReg48, Bit(10), false);
    }
    if ((flags4 & kFlags4Set38) != 0) {
        (void)SetVendorRegisterBit(kReg38, Bit(0), true);
        (void)SetVendorRegisterBit(kReg38, Bit(1), false);
    }
    // Three bytes for three registers, each cleared before it is filled: 0x400201 puts 0x01 in
    // register 3.4, 0x02 in 3.8 and 0x40 in 2.9. Zero leaves them as they are.
    if (const ULONG protect = settings.QuilloMiscProtect; protect != 0) {
        (void)UpdateRegister(kReg34, 0x3, 0);
        (void)UpdateRegister(kReg34, 0, protect & 0xFF);
        (void)UpdateRegister(kReg38, 0x3, 0);
        (void)UpdateRegister(kReg38, 0, (protect >> 8) & 0xFF);
        (void)UpdateRegister(kReg29, 0xFF, 0);
        (void)UpdateRegister(kReg29, 0, (protect >> 16) & 0xFF);
    }
    (void)UpdateRegister(kReg23, 0, Bit(6) | Bit(7));
    (void)SetProcessingOption(kOptionBypass, 0);
    // Comes last because it rewrites 2.9, 2.10 and 3.4, which earlier steps may have set, and is
    // skipped when SaveStartRegisters could not reach the codec.
    if (m_vendorRegisterStatus >= 0) {
        (void)ApplySubwooferAndClassD();
    }
}

// Each row is the verb that writes the register back. A read that fails or is not answered leaves the
// row as it was: a neighbour's value under this register's address would be written here after a wake.
void CodecModelKind45::SaveVerbList(bool initial)
{
    PAGED_CODE();
    PCWSTR key = initial ? u"GlobalSettings\\InitialBIOSVerbs" : u"GlobalSettings\\Verbs";
    for (ULONG i = 0; i < kVerbListLength; ++i) {
        const RegisterRead read = ReadRegister(kDefaultRegisters[i].reg);
        if (!read.valid) {
            continue;
        }
        // The word is stored without a codec address, which ApplyVerbList adds from the current
        // adapter when it replays the row.
        const ULONG word = WriteCommand(kDefaultRegisters[i].reg, read.value);
        (void)m_adapter->WriteRegistryValue(key, VerbListName(i).text, REG_BINARY, sizeof word, &word);
    }
}

// Replays GlobalSettings\Verbs. A word is sent only when it writes its own row's register of node 37: a
// stale or edited key cannot reach another node or register.
NTSTATUS CodecModelKind45::ApplyVerbList()
{
    PAGED_CODE();
    for (ULONG i = 0; i < kVerbListLength; ++i) {
        // Reset for each row, so neither a value nor a length carries over from the previous one.
        // A missing row is skipped and its register keeps the default.
        ULONG word = 0;
        ULONG length = sizeof word;
        if (!NT_SUCCESS(m_adapter->ReadRegistryValue(u"GlobalSettings\\Verbs", VerbListName(i).text, &length, &word))) {
            continue;
        }
        if ((word & kRegisterAddressMask) != (WriteCommand(kDefaultRegisters[i].reg, 0) & kRegisterAddressMask)) {
            continue;
        }
        HDAUDIO_CODEC_TRANSFER transfer {};
        // Whatever the stored top four bits hold is dropped and replaced by the address of this
        // codec.
        transfer.Output.Command = ULONG(m_adapter->CodecAddress()) << 28 | (word & kCommandMask);
        (void)m_adapter->TransferCodecVerbs(1, &transfer, nullptr, nullptr);
    }
    return STATUS_SUCCESS;
}

NTSTATUS CodecModelKind45::ApplySubwooferAndClassD()
{
    PAGED_CODE();
    SettingsSnapshot settings;
    (void)Settings(&settings);
    if ((settings.Flags4 & (kFlags4Subwoofer | kFlags4SubwooferToo)) != 0) {
        // The cap keeps the code within six bits, clear of the control bits 7 and up that share
        // its registers. A frequency of 120 gives code 8; 1000 would give 66 and is held at 63.
        const ULONG code = std::min(settings.SubCrossoverFreq / kSubwooferStep, kSubwooferMaxCode);
        if (settings.DisableUpdatesHPF == 0) {
            (void)UpdateRegister(kReg29, kRegisterMask, 0);
            (void)UpdateRegister(kReg29, 0, code);
            // Set after the code is in place. With code 8 the register ends at 0x988, from 0x800,
            // 0x100, 0x80 and 0x8.
            for (ULONG bit : { 11u, 8u, 7u }) {
                (void)SetVendorRegisterBit(kReg29, Bit(bit), true);
            }
        }
        if (settings.SubwooferPort != 0 && settings.DisableUpdatesLPF == 0) {
            (void)UpdateRegister(kReg210, kRegisterMask, 0);
            // With a third converter both bits are set, otherwise bit 9 alone. Port D with code 8
            // then leaves register 2.10 at 0x308 or 0x208.
            const ULONG lowBits = HasWidget(kThirdConverter) ? Bit(8) | Bit(9) : Bit(9);
            switch (settings.SubwooferPort) {
            case kPortD:
                (void)SetVendorRegisterBit(kReg26, Bit(11), true);
                (void)UpdateRegister(kReg210, 0, lowBits);
                break;
            case kPortE:
                (void)SetVendorRegisterBit(kReg26, Bit(10), true);
                (void)UpdateRegister(kReg210, 0, lowBits);
                break;
            case kPortG:
                (void)SetVendorRegisterBit(kReg27, Bit(4), true);
                (void)SetVendorRegisterBit(kReg210, Bit(8), true);
                break;
            // Another port gets no routing bit, but the filter code below is still written.
            default:
                break;
            }
            (void)UpdateRegister(kReg210, 0, code);
        }
    }
    // 0xFFFF means the gain is left alone. Otherwise both bits are raised first and then set one
    // at a time, so a gain of 1 goes 3, 3, 1 and a gain of 2 goes 3, 2, 2.
    if (settings.ClassDGain != kNoClassDGain) {
        (void)UpdateRegister(kReg34, 0, 0x3);
        (void)UpdateRegister(kReg34, Bit(0), settings.ClassDGain & Bit(0));
        (void)UpdateRegister(kReg34, Bit(1), settings.ClassDGain & Bit(1));
    }
    return STATUS_SUCCESS;
}

// Writes back what SaveStartRegisters captured, skipping registers without a valid reading. The
// returned status reflects register 2.10 alone, and is success if that one was not saved.
NTSTATUS CodecModelKind45::RestoreSavedRegisters()
{
    PAGED_CODE();
    NTSTATUS status = STATUS_SUCCESS;
    if (m_saved29Valid) {
        (void)WriteRegister(kReg29, m_savedRegister29);
    }
    if (m_saved210Valid) {
        status = WriteRegister(kReg210, m_savedRegister210);
    }
    // Follows the same raise-then-lower steps as the class-D gain and leaves the other bits of
    // register 3.4 untouched.
    if (m_saved34Valid) {
        (void)UpdateRegister(kReg34, 0, 0x3);
        (void)UpdateRegister(kReg34, Bit(0), m_savedRegister34 & Bit(0));
        (void)UpdateRegister(kReg34, Bit(1), m_savedRegister34 & Bit(1));
    }
    return status;
}

NTSTATUS CodecModelKind45::OnStartComplete()
{
    PAGED_CODE();
    SettingsSnapshot settings;
    (void)Settings(&settings);
    // With the restore option, a class-D gain reading of exactly 1 applies the configured values;
    // other readings put the saved start values back.
    if ((settings.Flags4 & kFlags4RestoreAtExit) != 0 && m_vendorRegisterStatus >= 0) {
        (void)(m_adapter->ReadClassDGain() == 1 ? ApplySubwooferAndClassD() : RestoreSavedRegisters());
    }
    return STATUS_SUCCESS;
}

NTSTATUS CodecModelKind45::OnAdapterTeardown()
{
    PAGED_CODE();
    SettingsSnapshot settings;
    (void)Settings(&settings);
    if ((settings.Flags4 & kFlags4RestoreAtExit) != 0 && m_vendorRegisterStatus >= 0) {
        (void)RestoreSavedRegisters();
    }
    return STATUS_SUCCESS;
}

// The two step tables are 32 bytes each in Settings\OEM; another size or none gives the defaults.
NTSTATUS CodecModelKind45::LoadBeepGainSteps()
{
    PAGED_CODE();
    (void)qhda::LoadBeepGainSteps(m_adapter, u"AlvennaBeepGainStep", m_beepGainSteps, kDefaultBeepGainSteps);
    // The qhda:: prefix is required: inside the class the plain name finds this member, which
    // hides the namespace function. The slider table's status is the one returned.
    return qhda::LoadBeepGainSteps(m_adapter, u"AlvennaBeepSliderGainStep", m_beepSliderGainSteps,
                                   kDefaultBeepSliderGainSteps);
}

// Saving follows the defaults, so GlobalSettings\Verbs holds the finished register state for
// OnPowerUp to replay.
void CodecModelKind45::ApplyInitialVerbs()
{
    PAGED_CODE();
    ApplyVendorDefaults();
    SaveVerbList(false);
}

// The saved image is replayed over the defaults, so values changed since start survive a sleep.
// The vendor power bits follow, since the image was taken after OnPowerDown cleared them.
void CodecModelKind45::OnPowerUp()
{
    PAGED_CODE();
    SettingsSnapshot settings;
    (void)Settings(&settings);
    ApplyVendorDefaults();
    (void)ApplyVerbList();
    if ((settings.Flags4 & kFlags4VendorPower) != 0) {
        (void)SetVendorRegisterBit(kReg215, Bit(9), true);
        if ((settings.Flags4 & kFlags4VendorPower34) != 0) {
            (void)SetVendorRegisterBit(kReg34, Bit(2), true);
        }
        // Must be set before the pass below, which tests it before settling and before lowering
        // the output paths.
        m_vendorPowerActive = 1;
    }
    ApplyWidgetPower();
}

void CodecModelKind45::OnPowerDown()
{
    PAGED_CODE();
    SettingsSnapshot settings;
    (void)Settings(&settings);
    // The sequence lock is held until the flags are reset, so RunDacPathSequence cannot interleave
    // its own register steps or see flags that no longer match the registers.
    if ((settings.Flags4 & kFlags4VendorPower) != 0) {
        (void)KeWaitForSingleObject(&m_powerSequenceLock, Executive, KernelMode, FALSE, nullptr);
        (void)SetVendorRegisterBit(kReg215, Bit(9), false);
        if ((settings.Flags4 & kFlags4VendorPower34) != 0) {
            (void)SetVendorRegisterBit(kReg34, Bit(2), false);
        }
        m_vendorPowerActive = 0;
        // The output paths go down in the codec's order.
        struct Step {
            VendorRegister reg;
            ULONG bit;
        };
        constexpr Step kPowerDownSteps[] = {
            { kReg26, 4 }, { kReg215, 0 }, { kReg26, 4 }, { kReg26, 3 }, { kReg26, 5 }, { kReg26, 6 },
            { kReg215, 1 }, { kReg26, 6 }, { kReg26, 7 }, { kReg26, 8 }, { kReg215, 2 }, { kReg26, 8 },
            { kReg35, 7 }, { kReg35, 8 }, { kReg35, 9 },
        };
        for (const Step& step : kPowerDownSteps) {
            (void)SetVendorRegisterBit(step.reg, Bit(step.bit), false);
        }
        // The bits behind these flags were just cleared, so the record has to say awake too; a
        // stale 1 would make the next lowering of that path be skipped.
        for (ULONG& flag : m_dacPathLowPower) {
            flag = 0;
        }
        (void)KeReleaseMutex(&m_powerSequenceLock, FALSE);
    }
    // Taken after the bits are cleared, so registers of the table that were touched above are
    // stored with their powered-down values.
    SaveVerbList(false);
}

// One transfer of two reads, registers 3.5 and 2.2: set when either answers with bit 2.
BOOLEAN CodecModelKind45::QueryCodecStatusBit()
{
    HDAUDIO_CODEC_TRANSFER transfers[2] {};
    transfers[0].Output.Command = ULONG(m_adapter->CodecAddress()) << 28 | ReadCommand(kReg35);
    transfers[1].Output.Command = ULONG(m_adapter->CodecAddress()) << 28 | ReadCommand(kReg22);
    // A failed transfer reads as a clear bit, so callers cannot tell it from a codec that answered
    // with the bit off.
    if (!NT_SUCCESS(m_adapter->TransferCodecVerbs(2, transfers, nullptr, nullptr))) {
        return FALSE;
    }
    for (const HDAUDIO_CODEC_TRANSFER& t : transfers) {
        // An answer marked invalid is passed over, and the other register can still decide the
        // result.
        if (t.Input.IsValid && (t.Input.Response & Bit(2)) != 0) {
            return TRUE;
        }
    }
    return FALSE;
}

}  // namespace qhda
