#include "user/files/file_security.h"

#include <gtest/gtest.h>

#include "base/wide_string.h"
#include "base/win32_error.h"
#include "sim/context.h"
#include "user/core/process_table.h"
#include "user/core/process_token.h"
#include "user/core/win_process.h"
#include "user/core/win_security.h"
#include "user/core/win_sync.h"
#include "user/files/file_system.h"
#include "user/files/open_file.h"
#include "user/files/win_file_io.h"
#include "user/files/win_files.h"

namespace {

using sim::FileSystem;
using sim::TokenKind;

constexpr std::u16string_view kUserA = u"S-1-5-21-1000000000-1000000000-1000000000-1001";
constexpr std::u16string_view kUserB = u"S-1-5-21-1000000000-1000000000-1000000000-1002";

std::vector<BYTE> Bytes(std::string_view text) { return { text.begin(), text.end() }; }

class FileSecurityTest : public ::testing::Test {
protected:
    std::string Text(std::u16string_view path)
    {
        std::vector<BYTE> data;
        EXPECT_EQ(files.ReadAll(path, &data), ERROR_SUCCESS);
        return { data.begin(), data.end() };
    }
    DWORD OpenFor(std::u16string_view path, DWORD access, DWORD disposition, const sim::AccessToken& token)
    {
        return files.Open(path, { .access = access, .share = FILE_SHARE_READ, .disposition = disposition,
                                  .caller = &token })
            .error;
    }

    FileSystem files;
    const sim::AccessToken system = sim::MakeToken(TokenKind::System, kUserA, u"x.exe");
    const sim::AccessToken admin = sim::MakeToken(TokenKind::Administrator, kUserA, u"x.exe");
    const sim::AccessToken userA = sim::MakeToken(TokenKind::StandardUser, kUserA, u"x.exe");
    const sim::AccessToken userB = sim::MakeToken(TokenKind::StandardUser, kUserB, u"x.exe");
};

TEST_F(FileSecurityTest, BootTreeRightsByToken)
{
    ASSERT_EQ(files.WriteAll(u"C:\\Windows\\INF\\oem1.inf", Bytes("[Version]")), ERROR_SUCCESS);
    struct Case {
        const char* what;
        std::u16string_view path;
        DWORD access;
        DWORD disposition;
        DWORD system, admin, user;
    };
    const Case cases[] = {
        { "read a system file", u"C:\\Windows\\INF\\oem1.inf", GENERIC_READ, OPEN_EXISTING,
          ERROR_SUCCESS, ERROR_SUCCESS, ERROR_SUCCESS },
        { "write a system file", u"C:\\Windows\\INF\\oem1.inf", GENERIC_WRITE, OPEN_EXISTING,
          ERROR_SUCCESS, ERROR_SUCCESS, ERROR_ACCESS_DENIED },
        { "truncate without asking to write", u"C:\\Windows\\INF\\oem1.inf", GENERIC_READ, TRUNCATE_EXISTING,
          ERROR_INVALID_PARAMETER, ERROR_INVALID_PARAMETER, ERROR_ACCESS_DENIED },
        { "SYSTEM's file in the shared TEMP", u"C:\\Windows\\TEMP\\t.ini", GENERIC_WRITE, OPEN_ALWAYS,
          ERROR_SUCCESS, ERROR_SUCCESS, ERROR_ACCESS_DENIED },
        { "create in the user's TEMP", u"C:\\Users\\User\\AppData\\Local\\Temp\\t.ini", GENERIC_WRITE, OPEN_ALWAYS,
          ERROR_SUCCESS, ERROR_SUCCESS, ERROR_SUCCESS },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(OpenFor(c.path, c.access, c.disposition, system), c.system) << c.what;
        EXPECT_EQ(OpenFor(c.path, c.access, c.disposition, admin), c.admin) << c.what;
        EXPECT_EQ(OpenFor(c.path, c.access, c.disposition, userA), c.user) << c.what;
    }
    EXPECT_EQ(OpenFor(u"C:\\Windows\\TEMP\\u.ini", GENERIC_WRITE, CREATE_NEW, userA), ERROR_SUCCESS);
    EXPECT_EQ(OpenFor(u"C:\\Windows\\INF\\u.inf", GENERIC_WRITE, CREATE_NEW, userA), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(files.Exists(u"C:\\Windows\\INF\\u.inf"));
    EXPECT_EQ(OpenFor(u"C:\\Windows\\INF\\u.inf", GENERIC_WRITE, CREATE_NEW, admin), ERROR_SUCCESS);
    // The machine's own calls are not checked; a user may not add a folder where it may not add a file.
    EXPECT_EQ(files.CreateDirectory(u"C:\\Windows\\Sub"), ERROR_SUCCESS);
    EXPECT_EQ(files.CreateDirectory(u"C:\\Windows\\Sub2", &userA), ERROR_ACCESS_DENIED);
    EXPECT_EQ(files.Delete(u"C:\\Windows\\INF\\oem1.inf", &userA), ERROR_ACCESS_DENIED);
    EXPECT_EQ(files.SetAttributes(u"C:\\Windows\\INF\\oem1.inf", FILE_ATTRIBUTE_HIDDEN, &userA), ERROR_ACCESS_DENIED);
    EXPECT_EQ(files.Copy(u"C:\\Windows\\INF\\oem1.inf", u"C:\\Windows\\INF\\copy.inf", false, &userA),
              ERROR_ACCESS_DENIED);
    EXPECT_EQ(files.Move(u"C:\\Windows\\INF\\oem1.inf", u"C:\\Windows\\TEMP\\oem1.inf", 0, &userA),
              ERROR_ACCESS_DENIED);
    EXPECT_EQ(files.Move(u"C:\\Windows\\INF\\oem1.inf", u"", MOVEFILE_DELAY_UNTIL_REBOOT, &userA),
              ERROR_ACCESS_DENIED);
    EXPECT_TRUE(files.PendingRenames().empty());
    EXPECT_EQ(files.Copy(u"C:\\Windows\\INF\\oem1.inf", u"C:\\Windows\\INF\\copy.inf", false, &admin), ERROR_SUCCESS);
    EXPECT_EQ(files.RemoveDirectory(u"C:\\Windows\\Sub", &userA), ERROR_ACCESS_DENIED);
    EXPECT_EQ(files.RemoveDirectory(u"C:\\Windows\\Sub", &admin), ERROR_SUCCESS);
}

TEST_F(FileSecurityTest, AStandardUserCannotReplaceAnotherUsersFileInTheSharedTemp)
{
    const std::u16string_view mine = u"C:\\Windows\\TEMP\\report.ini";
    ASSERT_EQ(files.WriteAll(mine, Bytes("mine"), &userA), ERROR_SUCCESS);
    ASSERT_EQ(files.WriteAll(u"C:\\Windows\\TEMP\\other.ini", Bytes("planted"), &userB), ERROR_SUCCESS);
    sim::KeySecurity security;
    ASSERT_EQ(files.GetSecurity(mine, &security, &userA), ERROR_SUCCESS);
    EXPECT_EQ(security.owner, kUserA);

    // Every way of putting other data under that name is refused to the other user.
    EXPECT_EQ(OpenFor(mine, GENERIC_WRITE, OPEN_EXISTING, userB), ERROR_ACCESS_DENIED);
    EXPECT_EQ(OpenFor(mine, GENERIC_WRITE, CREATE_ALWAYS, userB), ERROR_ACCESS_DENIED);
    EXPECT_EQ(OpenFor(mine, FILE_APPEND_DATA, OPEN_EXISTING, userB), ERROR_ACCESS_DENIED);
    EXPECT_EQ(OpenFor(mine, GENERIC_READ, OPEN_EXISTING, userB), ERROR_ACCESS_DENIED);
    EXPECT_EQ(files.WriteAll(mine, Bytes("swapped"), &userB), ERROR_ACCESS_DENIED);
    EXPECT_EQ(files.Delete(mine, &userB), ERROR_ACCESS_DENIED);
    EXPECT_EQ(files.Move(u"C:\\Windows\\TEMP\\other.ini", mine, MOVEFILE_REPLACE_EXISTING, &userB),
              ERROR_ACCESS_DENIED);
    EXPECT_EQ(files.Move(mine, u"C:\\Windows\\TEMP\\moved.ini", 0, &userB), ERROR_ACCESS_DENIED);
    EXPECT_EQ(files.Copy(u"C:\\Windows\\TEMP\\other.ini", mine, false, &userB), ERROR_ACCESS_DENIED);
    EXPECT_EQ(files.SetAttributes(mine, FILE_ATTRIBUTE_READONLY, &userB), ERROR_ACCESS_DENIED);
    EXPECT_EQ(files.SetSecurity(mine, DACL_SECURITY_INFORMATION, { .hasDacl = false }, &userB), ERROR_ACCESS_DENIED);
    EXPECT_EQ(Text(mine), "mine");
    EXPECT_TRUE(files.Exists(u"C:\\Windows\\TEMP\\other.ini"));

    // Its creator and an administrator may.
    EXPECT_EQ(files.WriteAll(mine, Bytes("again"), &userA), ERROR_SUCCESS);
    EXPECT_EQ(Text(mine), "again");
    EXPECT_EQ(files.Delete(u"C:\\Windows\\TEMP\\other.ini", &admin), ERROR_SUCCESS);
    EXPECT_EQ(files.Delete(mine, &userA), ERROR_SUCCESS);
}

TEST_F(FileSecurityTest, NewEntriesInheritTheirFolderWithCreatorOwnerBecomingTheCreator)
{
    ASSERT_EQ(files.CreateDirectory(u"C:\\Windows\\TEMP\\A", &userA), ERROR_SUCCESS);
    ASSERT_EQ(files.WriteAll(u"C:\\Windows\\TEMP\\A\\a.txt", Bytes("a"), &userA), ERROR_SUCCESS);
    // Users may still add to a folder below TEMP, and what they add is theirs...
    ASSERT_EQ(files.WriteAll(u"C:\\Windows\\TEMP\\A\\b.txt", Bytes("b"), &userB), ERROR_SUCCESS);
    EXPECT_EQ(OpenFor(u"C:\\Windows\\TEMP\\A\\a.txt", GENERIC_WRITE, OPEN_EXISTING, userB), ERROR_ACCESS_DENIED);
    EXPECT_EQ(OpenFor(u"C:\\Windows\\TEMP\\A\\b.txt", GENERIC_WRITE, OPEN_EXISTING, userB), ERROR_SUCCESS);
    // ...but the folder's creator, holding FILE_DELETE_CHILD on it, may remove them.
    EXPECT_EQ(files.Delete(u"C:\\Windows\\TEMP\\A\\b.txt", &userA), ERROR_SUCCESS);

    sim::KeySecurity folder, file;
    ASSERT_EQ(files.GetSecurity(u"C:\\Windows\\TEMP\\A", &folder), ERROR_SUCCESS);
    ASSERT_EQ(files.GetSecurity(u"C:\\Windows\\TEMP\\A\\a.txt", &file), ERROR_SUCCESS);
    EXPECT_EQ(folder.owner, kUserA);
    const auto holds = [](const sim::KeySecurity& s, std::u16string_view sid, BYTE flags) {
        for (const sim::KeyAccessEntry& e : s.dacl) {
            if (e.sid == sid && e.flags == flags) {
                return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(holds(folder, kUserA, 0));
    EXPECT_TRUE(holds(folder, sim::kCreatorOwnerSid, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE | INHERIT_ONLY_ACE));
    EXPECT_TRUE(holds(file, kUserA, 0));
    EXPECT_FALSE(holds(file, sim::kCreatorOwnerSid, 0));
    EXPECT_FALSE(holds(file, sim::kUsersSid, 0));        // the users' add rights are the folders' only

    // A copy takes its new folder's list, not its source's.
    ASSERT_EQ(files.Copy(u"C:\\Windows\\TEMP\\A\\a.txt", u"C:\\Users\\User\\a.txt", false, &userA), ERROR_SUCCESS);
    EXPECT_EQ(OpenFor(u"C:\\Users\\User\\a.txt", GENERIC_WRITE, OPEN_EXISTING, userB), ERROR_ACCESS_DENIED);
    EXPECT_EQ(OpenFor(u"C:\\Users\\User\\a.txt", GENERIC_WRITE, OPEN_EXISTING, userA), ERROR_SUCCESS);
}

TEST_F(FileSecurityTest, EveryFolderOfAChainIsCheckedAndAListingNeedsListRights)
{
    // A chain made at once is refused where its first new folder may not be added; nothing is made.
    EXPECT_EQ(files.CreateDirectories(u"C:\\Program Files\\Vendor\\App", &userA), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(files.Exists(u"C:\\Program Files\\Vendor"));
    EXPECT_EQ(files.CreateDirectories(u"C:\\Program Files\\Vendor\\App", &admin), ERROR_SUCCESS);
    // Every folder of a chain in TEMP is its creator's.
    ASSERT_EQ(files.CreateDirectories(u"C:\\Windows\\TEMP\\Mine\\Deeper", &userA), ERROR_SUCCESS);
    for (std::u16string_view folder : { u"C:\\Windows\\TEMP\\Mine", u"C:\\Windows\\TEMP\\Mine\\Deeper" }) {
        sim::KeySecurity security;
        ASSERT_EQ(files.GetSecurity(folder, &security), ERROR_SUCCESS);
        EXPECT_EQ(security.owner, kUserA);
    }

    const sim::KeySecurity adminsOnly { .hasDacl = true,
                                        .dacl = { { std::u16string(sim::kSystemSid), 0x001F01FF },
                                                  { std::u16string(sim::kAdministratorsSid), 0x001F01FF } } };
    ASSERT_EQ(files.CreateDirectory(u"C:\\Windows\\TEMP\\Private", &admin, &adminsOnly), ERROR_SUCCESS);
    ASSERT_EQ(files.WriteAll(u"C:\\Windows\\TEMP\\Private\\a.ini", Bytes("a")), ERROR_SUCCESS);
    std::vector<sim::FindEntry> found;
    EXPECT_EQ(files.Find(u"C:\\Windows\\TEMP\\Private\\*.ini", &found, &userA), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(found.empty());
    EXPECT_EQ(files.Find(u"C:\\Windows\\TEMP\\Private\\*.ini", &found, &admin), ERROR_SUCCESS);
    EXPECT_EQ(found.size(), 1u);
    EXPECT_EQ(files.Find(u"C:\\Windows\\TEMP\\Mine\\*", &found, &userB), ERROR_SUCCESS);  // TEMP's users may list
}

TEST_F(FileSecurityTest, OwnerKeepsControlOfTheListAndCannotGiveItAway)
{
    const std::u16string_view path = u"C:\\Windows\\TEMP\\owned.ini";
    ASSERT_EQ(files.WriteAll(path, Bytes("x"), &userA), ERROR_SUCCESS);
    // An empty list locks everyone out of the data, but the owner may still read and change the list.
    ASSERT_EQ(files.SetSecurity(path, DACL_SECURITY_INFORMATION, { .hasDacl = true }, &userA), ERROR_SUCCESS);
    EXPECT_EQ(OpenFor(path, GENERIC_READ, OPEN_EXISTING, userA), ERROR_ACCESS_DENIED);
    sim::KeySecurity security;
    EXPECT_EQ(files.GetSecurity(path, &security, &userA), ERROR_SUCCESS);
    EXPECT_EQ(files.GetSecurity(path, &security, &userB), ERROR_ACCESS_DENIED);
    EXPECT_EQ(files.SetSecurity(path, OWNER_SECURITY_INFORMATION, { .owner = std::u16string(kUserB) }, &userA),
              ERROR_ACCESS_DENIED);         // no WRITE_OWNER
    ASSERT_EQ(files.SetSecurity(path, DACL_SECURITY_INFORMATION,
                                { .hasDacl = true, .dacl = { { std::u16string(kUserA), FILE_ALL_ACCESS } } }, &userA),
              ERROR_SUCCESS);
    EXPECT_EQ(files.SetSecurity(path, OWNER_SECURITY_INFORMATION, { .owner = std::u16string(kUserB) }, &userA),
              ERROR_INVALID_OWNER);         // an owner the caller is not
    EXPECT_EQ(OpenFor(path, GENERIC_READ, OPEN_EXISTING, userA), ERROR_SUCCESS);
}

// Reads back the allow entries of a self-relative descriptor as "sid=mask" lines.
std::string Entries(const std::vector<BYTE>& descriptor)
{
    sim::KeySecurity security;
    bool hasOwner = false;
    EXPECT_EQ(sim::KeySecurityFromDescriptor(descriptor.data(), OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                             &security, &hasOwner),
              ERROR_SUCCESS);
    std::string text = "owner " + sim::ToUtf8(security.owner);
    for (const sim::KeyAccessEntry& e : security.dacl) {
        text += "; " + sim::ToUtf8(e.sid) + "=" + std::to_string(e.mask);
    }
    return text;
}

TEST(WinFileSecurity, ADescriptorAtCreateKeepsOtherUsersOutAndTheCallsReadItBack)
{
    sim::Context context;
    sim::AttachThread attach(context);
    context.Service<FileSystem>();
    auto& processes = context.Service<sim::ProcessTable>();
    sim::Process& installer = processes.Create({ .imageName = u"drvinst.exe" });
    sim::Process& user = processes.Create({ .imageName = u"user.exe", .token = TokenKind::StandardUser });

    {
        sim::ProcessScope scope(installer);
        // SYSTEM and Administrators only, as a program builds it.
        PSID systemSid = nullptr, admins = nullptr;
        ASSERT_TRUE(AllocateAndInitializeSid(&SECURITY_NT_AUTHORITY, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0,
                                             &systemSid));
        ASSERT_TRUE(AllocateAndInitializeSid(&SECURITY_NT_AUTHORITY, 2, SECURITY_BUILTIN_DOMAIN_RID,
                                             DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0, &admins));
        std::vector<BYTE> aclBuffer(64);
        auto* acl = reinterpret_cast<PACL>(aclBuffer.data());
        ASSERT_TRUE(InitializeAcl(acl, DWORD(aclBuffer.size()), ACL_REVISION));
        ASSERT_TRUE(AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, systemSid));
        ASSERT_TRUE(AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, admins));
        SECURITY_DESCRIPTOR descriptor {};
        ASSERT_TRUE(InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION));
        ASSERT_TRUE(SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE));
        SECURITY_ATTRIBUTES attributes { sizeof attributes, &descriptor, FALSE };
        HANDLE file = CreateFileA("C:\\Windows\\TEMP\\private.inf", GENERIC_WRITE, 0, &attributes, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        ASSERT_TRUE(WriteFile(file, "[Version]", 9, &written, nullptr));
        CloseHandle(file);
        ASSERT_TRUE(CreateDirectoryA("C:\\Windows\\TEMP\\PrivateFolder", &attributes));
        DWORD needed = 0;
        EXPECT_FALSE(GetFileSecurityA("C:\\Windows\\TEMP\\private.inf",
                                      OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr, 0, &needed));
        EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
        std::vector<BYTE> read(needed);
        ASSERT_TRUE(GetFileSecurityA("C:\\Windows\\TEMP\\private.inf",
                                     OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, read.data(), needed,
                                     &needed));
        EXPECT_EQ(Entries(read), "owner S-1-5-18; S-1-5-18=2032127; S-1-5-32-544=2032127");
        FreeSid(systemSid);
        FreeSid(admins);
    }
    {
        sim::ProcessScope scope(user);
        EXPECT_EQ(CreateFileA("C:\\Windows\\TEMP\\private.inf", GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr),
                  INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
        EXPECT_FALSE(DeleteFileA("C:\\Windows\\TEMP\\private.inf"));
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
        EXPECT_FALSE(CreateDirectoryA("C:\\Windows\\TEMP\\PrivateFolder\\Inner", nullptr));
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
        SECURITY_DESCRIPTOR open {};
        ASSERT_TRUE(InitializeSecurityDescriptor(&open, SECURITY_DESCRIPTOR_REVISION));
        ASSERT_TRUE(SetSecurityDescriptorDacl(&open, TRUE, nullptr, FALSE));
        EXPECT_FALSE(SetFileSecurityA("C:\\Windows\\TEMP\\private.inf", DACL_SECURITY_INFORMATION, &open));
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    }
    {
        sim::ProcessScope scope(installer);
        // The installer itself may open the list up again.
        std::vector<BYTE> aclUsers(64);
        auto* wide = reinterpret_cast<PACL>(aclUsers.data());
        PSID users = nullptr;
        ASSERT_TRUE(AllocateAndInitializeSid(&SECURITY_NT_AUTHORITY, 2, SECURITY_BUILTIN_DOMAIN_RID,
                                             DOMAIN_ALIAS_RID_USERS, 0, 0, 0, 0, 0, 0, &users));
        ASSERT_TRUE(InitializeAcl(wide, DWORD(aclUsers.size()), ACL_REVISION));
        ASSERT_TRUE(AddAccessAllowedAce(wide, ACL_REVISION, FILE_ALL_ACCESS, users));
        SECURITY_DESCRIPTOR opened {};
        ASSERT_TRUE(InitializeSecurityDescriptor(&opened, SECURITY_DESCRIPTOR_REVISION));
        ASSERT_TRUE(SetSecurityDescriptorDacl(&opened, TRUE, wide, FALSE));
        ASSERT_TRUE(SetFileSecurityA("C:\\Windows\\TEMP\\private.inf", DACL_SECURITY_INFORMATION, &opened));
        FreeSid(users);
    }
    {
        sim::ProcessScope scope(user);
        EXPECT_TRUE(DeleteFileA("C:\\Windows\\TEMP\\private.inf"));
    }
}

}  // namespace
