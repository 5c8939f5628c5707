/*
 * Tests Registry, which keeps each hive as a .reg text file named after the hive's long name in
 * its folder. A second Registry on the same folder sees what the first one wrote, so every change
 * reaches the file. Key and value names match without regard to case. Imports either apply in full
 * or change nothing, and a damaged hive file throws RegistryError and is not overwritten. Forked
 * writer processes change one hive at once without losing values. RegValue's byte views and the
 * hive name lookup are checked at the end.
 */
#include "platform/base/registry.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "command.h"
#include "temp_root.h"

namespace lumbra {
namespace {

using testing::ReadAll;

constexpr std::string_view kLumbraKey = "Software\\Korvel\\Lumbra";

class RegistryTest : public ::testing::Test {
 protected:
  // The file of a hive is its long name plus ".reg", directly in the registry's folder.
  std::filesystem::path HiveFilePath(std::string_view hive) const {
    return folder_.Path() / (std::string(hive) + ".reg");
  }

  testing::TempRoot folder_;
  // Declared after folder_ so that the folder exists when the Registry is built from it.
  Registry registry_{folder_.Path()};
};

TEST_F(RegistryTest, ValuesPersistInTheHiveFileAndMatchWithoutCase) {
  registry_.SetValue(Hive::LocalMachine, kLumbraKey, "RequireImage", RegValue::Number(1));
  registry_.SetValue(Hive::LocalMachine, kLumbraKey, "DefaultPrinter", RegValue::Text("Card \xC9vo"));
  registry_.SetValue(Hive::LocalMachine, kLumbraKey, "", RegValue::Text("default"));

  // A separate Registry object has nothing in memory from registry_, so every expectation on it is
  // read from the hive file.
  const Registry other(folder_.Path());  // a second reader sees what is on disk
  EXPECT_TRUE(other.KeyExists(Hive::LocalMachine, "SOFTWARE\\korvel"));
  // The empty key path is the hive's root, which always exists.
  EXPECT_TRUE(other.KeyExists(Hive::LocalMachine, ""));
  // A name that is only a prefix of a stored key does not match it.
  EXPECT_FALSE(other.KeyExists(Hive::LocalMachine, "Software\\Korvel\\Lumbr"));
  EXPECT_FALSE(other.KeyExists(Hive::CurrentUser, kLumbraKey));
  EXPECT_EQ(other.ReadValue(Hive::LocalMachine, "software\\KORVEL\\lumbra", "requireimage")->AsNumber(), 1u);
  const auto printer = other.ReadValue(Hive::LocalMachine, kLumbraKey, "DEFAULTPRINTER");
  ASSERT_TRUE(printer);
  EXPECT_EQ(printer->type, RegType::String);
  // Text is stored as code page bytes plus a terminating zero: "Card " is 5 bytes, É is 1, "vo" is
  // 2 and the zero is 1, so 9 in all.
  EXPECT_EQ(printer->bytes, std::string("Card \xC9vo\0", 9));  // the size counts the zero byte
  EXPECT_EQ(other.ReadValue(Hive::LocalMachine, kLumbraKey, "")->AsText(), "default");
  EXPECT_FALSE(other.ReadValue(Hive::LocalMachine, kLumbraKey, "Missing"));
  // Hives may hold credentials: only the owner reads them.
  EXPECT_EQ(std::filesystem::status(folder_.Path() / "HKEY_LOCAL_MACHINE.reg").permissions() &
                std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  const std::string file = ReadAll(HiveFilePath("HKEY_LOCAL_MACHINE"));
  EXPECT_NE(file.find("[HKEY_LOCAL_MACHINE\\Software\\Korvel\\Lumbra]\n"), std::string::npos) << file;
  EXPECT_NE(file.find("\"RequireImage\"=dword:00000001\n"), std::string::npos) << file;
  // The file holds the text as UTF-8 (É as C3 89), while the value's bytes hold the code page byte
  // C9.
  EXPECT_NE(file.find("\"DefaultPrinter\"=\"Card \xC3\x89vo\"\n"), std::string::npos) << file;
}

TEST_F(RegistryTest, KeysAreCreatedListedAndDeletedWithTheirSubkeys) {
  registry_.CreateKey(Hive::ClassesRoot, "CLSID\\{1}\\InprocServer32");
  registry_.SetValue(Hive::ClassesRoot, "clsid\\{2}", "", RegValue::Text("two"));
  registry_.SetValue(Hive::ClassesRoot, "Ostrel.Ctrl", "", RegValue::Text("x"));
  registry_.SetValue(Hive::ClassesRoot, "Ostrel.Ctrl", "A", RegValue::Text("1"));
  registry_.SetValue(Hive::ClassesRoot, "Ostrel.Ctrl", "b", RegValue::Text("2"));
  // Setting "a" finds the existing "A" without regard to case and keeps its name and its position,
  // so values[1] below is still named "A" and now holds "3".
  registry_.SetValue(Hive::ClassesRoot, "Ostrel.Ctrl", "a", RegValue::Text("3"));  // replaces "A" in place

  // The root's subkeys keep the casing of their first creation: CLSID, although "{2}" was added
  // under "clsid".
  EXPECT_EQ(registry_.SubKeys(Hive::ClassesRoot, ""), (std::vector<std::string>{"CLSID", "Ostrel.Ctrl"}));
  EXPECT_EQ(registry_.SubKeys(Hive::ClassesRoot, "CLSID"), (std::vector<std::string>{"{1}", "{2}"}));
  const auto values = registry_.Values(Hive::ClassesRoot, "Ostrel.Ctrl");
  ASSERT_EQ(values.size(), 3u);
  EXPECT_EQ(values[1].first, "A");
  EXPECT_EQ(values[1].second.AsText(), "3");

  EXPECT_TRUE(registry_.DeleteValue(Hive::ClassesRoot, "OSTREL.CTRL", "B"));
  EXPECT_FALSE(registry_.DeleteValue(Hive::ClassesRoot, "Ostrel.Ctrl", "B"));
  // Deleting a key removes its subkeys as well; a second delete returns false, and the hive's root
  // can never be deleted.
  EXPECT_TRUE(registry_.DeleteKey(Hive::ClassesRoot, "clsid\\{1}"));
  EXPECT_FALSE(registry_.KeyExists(Hive::ClassesRoot, "CLSID\\{1}\\InprocServer32"));
  EXPECT_TRUE(registry_.KeyExists(Hive::ClassesRoot, "CLSID\\{2}"));
  EXPECT_FALSE(registry_.DeleteKey(Hive::ClassesRoot, "CLSID\\{1}"));
  EXPECT_FALSE(registry_.DeleteKey(Hive::ClassesRoot, ""));  // the hive itself stays
  EXPECT_TRUE(registry_.KeyExists(Hive::ClassesRoot, "Ostrel.Ctrl"));
}

TEST_F(RegistryTest, ExportAndImportCarryASubtreeAcrossRegistries) {
  registry_.SetValue(Hive::CurrentUser, "Software\\Korvel\\Lumbra\\Inner", "N", RegValue::Number(7));
  registry_.SetValue(Hive::CurrentUser, kLumbraKey, "T", RegValue::Text("t"));
  registry_.SetValue(Hive::CurrentUser, "Software\\Other", "X", RegValue::Text("not exported"));
  // Only the named key and its subkeys are exported, and exporting a key that does not exist
  // throws.
  const std::string exported = registry_.Export(Hive::CurrentUser, kLumbraKey);
  EXPECT_EQ(exported.find("Other"), std::string::npos);
  EXPECT_THROW(registry_.Export(Hive::CurrentUser, "Software\\Missing"), RegistryError);

  testing::TempRoot other_folder;
  Registry other(other_folder.Path());
  other.SetValue(Hive::CurrentUser, kLumbraKey, "T", RegValue::Text("old"));
  // The import overwrites the existing T and creates Inner, but brings nothing from outside the
  // exported subtree.
  other.Import(exported, "export.reg");
  EXPECT_EQ(other.ReadValue(Hive::CurrentUser, kLumbraKey, "T")->AsText(), "t");
  EXPECT_EQ(other.ReadValue(Hive::CurrentUser, "Software\\Korvel\\Lumbra\\Inner", "N")->AsNumber(), 7u);
  EXPECT_FALSE(other.KeyExists(Hive::CurrentUser, "Software\\Other"));
}

TEST_F(RegistryTest, ImportDeletesAndSpansHives) {
  registry_.SetValue(Hive::LocalMachine, "Software\\Old", "X", RegValue::Text("x"));
  registry_.SetValue(Hive::LocalMachine, "Software\\Keep", "Drop", RegValue::Text("x"));
  // One import may span hives and accepts short hive names: "[-key]" deletes a whole key and
  // "name"=- deletes one value.
  registry_.Import(
      "Windows Registry Editor Version 5.00\n"
      "[-HKEY_LOCAL_MACHINE\\Software\\Old]\n"
      "[HKLM\\Software\\Keep]\n\"Drop\"=-\n\"New\"=dword:00000002\n"
      "[HKCU\\Software\\Korvel]\n@=\"user\"\n",
      "changes.reg");
  EXPECT_FALSE(registry_.KeyExists(Hive::LocalMachine, "Software\\Old"));
  EXPECT_FALSE(registry_.ReadValue(Hive::LocalMachine, "Software\\Keep", "Drop"));
  EXPECT_EQ(registry_.ReadValue(Hive::LocalMachine, "Software\\Keep", "New")->AsNumber(), 2u);
  EXPECT_EQ(registry_.ReadValue(Hive::CurrentUser, "Software\\Korvel", "")->AsText(), "user");
}

TEST_F(RegistryTest, AFaultyImportChangesNothing) {
  registry_.SetValue(Hive::LocalMachine, "Software\\A", "X", RegValue::Text("before"));
  const std::string before = ReadAll(HiveFilePath("HKEY_LOCAL_MACHINE"));
  // Each text makes a valid change to X before its fault, an unknown hive or bad dword data, so an
  // import that is not all-or-nothing would change the file.
  const std::vector<std::string> faulty = {
      "Windows Registry Editor Version 5.00\n[HKLM\\Software\\A]\n\"X\"=\"after\"\n[HKEY_NOWHERE\\B]\n",
      "Windows Registry Editor Version 5.00\n[HKLM\\Software\\A]\n\"X\"=\"after\"\n\"Y\"=dword:zz\n",
  };
  for (const std::string& text : faulty) {
    // The hive file must be byte for byte what it was before the import that threw.
    EXPECT_THROW(registry_.Import(text, "faulty.reg"), RegistryError) << text;
    EXPECT_EQ(ReadAll(HiveFilePath("HKEY_LOCAL_MACHINE")), before);
  }
}

TEST_F(RegistryTest, ADamagedHiveIsReportedAndLeftAlone) {
  const std::string damaged = "Windows Registry Editor Version 5.00\n\n[HKEY_USERS\\A]\n\"X\"=dword:nonsense\n";
  folder_.Write("HKEY_USERS.reg", damaged);
  try {
    registry_.ReadValue(Hive::Users, "A", "X");
    FAIL() << "a damaged hive was read";
  } catch (const RegistryError& error) {
    const std::string message = error.what();
    EXPECT_NE(message.find(HiveFilePath("HKEY_USERS").string() + ": line 4:"), std::string::npos) << message;
  }
  // A write to a damaged hive throws instead of replacing the file, so the damaged text stays on
  // disk for inspection.
  EXPECT_THROW(registry_.SetValue(Hive::Users, "A", "Y", RegValue::Number(1)), RegistryError);
  EXPECT_EQ(ReadAll(HiveFilePath("HKEY_USERS")), damaged);

  // A section of another hive in this hive's file is damage too; other hives still work.
  folder_.Write("HKEY_USERS.reg", "Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\A]\n");
  // A section that names HKEY_CURRENT_USER inside the file of HKEY_USERS counts as damage to
  // HKEY_USERS only.
  EXPECT_THROW(registry_.KeyExists(Hive::Users, "A"), RegistryError);
  registry_.SetValue(Hive::CurrentUser, "A", "Y", RegValue::Number(1));
  EXPECT_TRUE(registry_.KeyExists(Hive::CurrentUser, "A"));
}

// Two forked processes each set 100 values with distinct names on one key while this process keeps
// reading it; every value must survive and each read must parse.
TEST_F(RegistryTest, ConcurrentWritersLoseNothing) {
  constexpr int kWriters = 2;
  constexpr int kValuesEach = 100;
  std::vector<pid_t> children;
  for (int writer = 0; writer < kWriters; ++writer) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int status = 0;
      // Any exception in the child becomes exit status 1, which the parent reports; _exit ends the
      // child without running the test framework's exit handlers.
      try {
        Registry own(folder_.Path());
        for (int i = 0; i < kValuesEach; ++i) {
          own.SetValue(Hive::LocalMachine, kLumbraKey, "W" + std::to_string(writer) + "_" + std::to_string(i),
                       RegValue::Number(static_cast<std::uint32_t>(i)));
        }
      } catch (...) {
        status = 1;
      }
      ::_exit(status);
    }
    children.push_back(pid);
  }
  // Meanwhile a reader must always find a whole file: the writers rename complete files.
  int reads = 0;
  // Each round reads once, sleeps 2 ms, then reaps finished writers with WNOHANG. A reaped child
  // is set to 0 so it is never waited on twice, and the loop ends once no child is left.
  for (bool running = true; running; ++reads) {
    ASSERT_NO_THROW(registry_.Values(Hive::LocalMachine, kLumbraKey));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    running = false;
    for (pid_t& child : children) {
      int status = 0;
      if (child > 0 && ::waitpid(child, &status, WNOHANG) == child) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a writer failed";
        child = 0;
      }
      running = running || child > 0;
    }
  }
  EXPECT_GT(reads, 0);
  const auto values = registry_.Values(Hive::LocalMachine, kLumbraKey);
  // 2 writers times 100 values is 200: a value lost to a writer that replaced the file from an
  // older copy would show up here.
  EXPECT_EQ(values.size(), static_cast<std::size_t>(kWriters * kValuesEach));
  for (int writer = 0; writer < kWriters; ++writer) {
    for (int i = 0; i < kValuesEach; ++i) {
      // The lookup uses a lower-case "w" while the writers used "W", so this also checks matching
      // without case.
      const auto value = registry_.ReadValue(Hive::LocalMachine, kLumbraKey,
                                             "w" + std::to_string(writer) + "_" + std::to_string(i));
      ASSERT_TRUE(value) << writer << "_" << i;
      EXPECT_EQ(value->AsNumber(), static_cast<std::uint32_t>(i));
    }
  }
  // A file whose name contains ".new." is a writer's temporary, and none may remain once both
  // writers have ended.
  for (const auto& entry : std::filesystem::directory_iterator(folder_.Path())) {
    EXPECT_EQ(entry.path().string().find(".new."), std::string::npos) << "left behind: " << entry.path();
  }
}

TEST(RegValueTest, TextAndNumberViews) {
  // Numbers are four bytes, lowest first: 0x01020304 is stored as 04 03 02 01.
  EXPECT_EQ(RegValue::Number(0x01020304).bytes, std::string("\x04\x03\x02\x01", 4));
  EXPECT_EQ(RegValue::Text("ab").bytes, std::string("ab\0", 3));
  // AsText stops at the first zero byte, whatever the value's type.
  EXPECT_EQ((RegValue{RegType::Binary, std::string("x\0y", 3)}).AsText(), "x");
  // Data shorter than four bytes still reads as a number: the single byte 05 gives 5.
  EXPECT_EQ((RegValue{RegType::Binary, "\x05"}).AsNumber(), 5u);
  // AsNumber reads the first four bytes lowest first: "1234" is 31 32 33 34, which gives
  // 0x34333231.
  EXPECT_EQ(RegValue::Text("1234").AsNumber(), 0x34333231u);
}

// Short and long hive names match in any case, while an unknown name such as HKEY_CURRENT_CONFIG,
// or an empty one, gives no hive.
TEST(HiveNameTest, LongAndShortNamesInAnyCase) {
  EXPECT_EQ(HiveFromName("HKLM"), Hive::LocalMachine);
  EXPECT_EQ(HiveFromName("hkey_local_machine"), Hive::LocalMachine);
  EXPECT_EQ(HiveFromName("HKCU"), Hive::CurrentUser);
  EXPECT_EQ(HiveFromName("HKEY_CLASSES_ROOT"), Hive::ClassesRoot);
  EXPECT_EQ(HiveFromName("hku"), Hive::Users);
  EXPECT_FALSE(HiveFromName("HKEY_CURRENT_CONFIG"));
  EXPECT_FALSE(HiveFromName(""));
  EXPECT_EQ(HiveName(Hive::Users), "HKEY_USERS");
}

}  // namespace
}  // namespace lumbra
