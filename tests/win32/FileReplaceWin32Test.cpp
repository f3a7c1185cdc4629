// Saving through the Win32 file replacement, under wine: a new file, an existing one, the
// targets that cannot be made, and a full disk (a 64 KiB file system that small-disk.sh
// mounts), which must leave the old file whole and no temporary behind.
#include "platform/FileReplace.h"
#include "platform/TextCodec.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Copies the text unit by unit, because wchar_t and char16_t are distinct types even where both
// hold 16 bits; surrogate pairs pass through as two units.
std::string Utf8(const std::wstring& text)
{
    return WideToAnsi(std::u16string(text.begin(), text.end()));
}

// Returns the whole content, or the marker "<missing>" when the file cannot be opened. The marker
// keeps an absent file apart from an empty one, which the save of "" relies on.
std::string Read(const std::wstring& path)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return "<missing>";
    // One read into a 1 MiB buffer is enough for these tests, whose largest file has 300000 bytes;
    // anything past the buffer would be cut off. The resize then trims to what was read.
    std::string bytes(1 << 20, '\0');
    DWORD got = 0;
    ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr);
    CloseHandle(file);
    bytes.resize(got);
    return bytes;
}

void Write(const std::wstring& path, const std::string& bytes)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    // ASSERT_NE returns from this helper alone, so after a failed open the calling test still runs
    // on, with the failure recorded.
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
}

// The names in a folder, but "." and "..".
std::vector<std::wstring> Names(const std::wstring& folder)
{
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return names;
    // FindFirstFileW has already filled in the first entry, so the body runs before the first
    // FindNextFileW.
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..")
            names.push_back(name);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return names;
}

class FileReplaceWin32Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        wchar_t temp[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, temp);
        // The process id keeps two runs at the same time out of each other's folder. GetTempPathW
        // ends its path with a backslash, so none is added.
        folder = std::wstring(temp) + L"nelvar-replace-" + std::to_wstring(GetCurrentProcessId());
        CreateDirectoryW(folder.c_str(), nullptr);
    }
    void TearDown() override
    {
        for (const std::wstring& name : Names(folder)) {
            // DeleteFileW refuses a read-only file, such as kept.log, until the attribute is
            // cleared. Both delete calls are then tried on each name, and the one that does not
            // fit its kind fails without effect.
            SetFileAttributesW((folder + L"\\" + name).c_str(), FILE_ATTRIBUTE_NORMAL);
            DeleteFileW((folder + L"\\" + name).c_str());
            RemoveDirectoryW((folder + L"\\" + name).c_str());
        }
        RemoveDirectoryW(folder.c_str());
    }
    std::wstring folder;
};

TEST_F(FileReplaceWin32Test, NewAndExistingFilesGetExactlyTheBytesAndNoTemporaryStays)
{
    const std::wstring path = folder + L"\\Nelvar 2012-01-09 (14-05-07).log";
    const std::string first = "The IP is: 198.18.0.9\r\n\r\nUser canceled\r\n";
    ASSERT_EQ(ReplaceFileContents(Utf8(path), first).status, REPLACE_OK);
    EXPECT_EQ(Read(path), first);
    // The second save shrinks the file to nothing and the third grows it to 300000 bytes, so
    // leftover old bytes or a short write would show.
    ASSERT_EQ(ReplaceFileContents(Utf8(path), "").status, REPLACE_OK);
    EXPECT_EQ(Read(path), "");
    const std::string big(300000, 'x');
    ASSERT_EQ(ReplaceFileContents(Utf8(path), big).status, REPLACE_OK);
    EXPECT_EQ(Read(path), big);
    EXPECT_EQ(Names(folder), std::vector<std::wstring>{L"Nelvar 2012-01-09 (14-05-07).log"});
}

TEST_F(FileReplaceWin32Test, TargetsThatCannotBeMadeChangeNothing)
{
    const std::wstring sub = folder + L"\\sub";
    CreateDirectoryW(sub.c_str(), nullptr);
    const std::wstring readOnly = folder + L"\\kept.log";
    Write(readOnly, "old");
    SetFileAttributesW(readOnly.c_str(), FILE_ATTRIBUTE_READONLY);
    // Three ways to fail: the target is a folder, its parent folder does not exist, or it is a
    // read-only file.
    const std::wstring cases[] = {sub, folder + L"\\missing\\x.log", readOnly};
    for (const std::wstring& path : cases) {
        const ReplaceOutcome outcome = ReplaceFileContents(Utf8(path), "new");
        EXPECT_EQ(outcome.status, REPLACE_CREATE_FAILED) << Utf8(path);
        EXPECT_NE(outcome.error, 0);
        EXPECT_FALSE(outcome.reason.empty());
        // rfind with position 0 can match at the very start only, so this checks the message's
        // first line and leaves the reason after it open.
        EXPECT_EQ(SaveFailureMessage(outcome, Utf8(path)).rfind("Cannot create " + Utf8(path) + ".\n", 0), 0u);
    }
    EXPECT_EQ(Read(readOnly), "old");
    // The two entries are sub and kept.log; a leftover temporary would make it three.
    EXPECT_EQ(Names(folder).size(), 2u) << "no temporary left";
    EXPECT_TRUE(Names(sub).empty());
}

TEST(FileReplaceWin32DiskTest, AFullDiskKeepsTheOldFileWhole)
{
    const char* disk = std::getenv("NELVAR_SMALL_DISK");
    if (!disk)
        GTEST_SKIP() << "needs small-disk.sh";
    const std::u16string wide = AnsiToWide(disk);
    const std::wstring folder(wide.begin(), wide.end());
    const std::wstring path = folder + L"\\full.log";
    // 20000 bytes fit the 64 KiB disk, while the 200000 of the second save could not fit even if
    // the old file were gone.
    const std::string old(20000, 'o');
    ASSERT_EQ(ReplaceFileContents(Utf8(path), old).status, REPLACE_OK);
    const ReplaceOutcome outcome = ReplaceFileContents(Utf8(path), std::string(200000, 'n'));
    EXPECT_EQ(outcome.status, REPLACE_DISK_FULL) << outcome.error << " " << outcome.reason;
    EXPECT_EQ(SaveFailureMessage(outcome, Utf8(path)), "Disk full while accessing " + Utf8(path) + ".");
    EXPECT_EQ(Read(path), old);
    EXPECT_EQ(Names(folder), std::vector<std::wstring>{L"full.log"});
    // Frees the small disk again, since a test that lists its names expects to find its own file
    // alone.
    DeleteFileW(path.c_str());
}

}  // namespace
