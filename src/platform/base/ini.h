#pragma once
// Private-profile ini reading: section and key names compare without regard to case, the value
// is the text after "=" with surrounding blanks removed, a default applies when the file,
// section or key is missing, and the value is cut to buffer_size - 1 bytes. Lines starting with
// ";" are comments. Nothing is ever written. A bare file name resolves in the system folder.
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace lumbra {

class FileSystem;

// An ini file's text read once, for many lookups with the reader's answers: a file that is
// read key after key (numbered entries, every section header of a link file) costs one pass
// instead of one pass per key.
class IniIndex {
 public:
  explicit IniIndex(std::string_view text);

  std::string ReadString(std::string_view section, std::string_view key, std::string_view fallback,
                         std::size_t buffer_size) const;
  int ReadInt(std::string_view section, std::string_view key, int fallback) const;

 private:
  std::optional<std::string_view> Find(std::string_view section, std::string_view key) const;

  // Upper-cased section name to upper-cased key name to value; the first occurrence wins.
  std::map<std::string, std::map<std::string, std::string>, std::less<>> sections_;
};

class IniReader {
 public:
  IniReader(const FileSystem& files, std::string system_folder);

  std::string ReadString(std::string_view section, std::string_view key, std::string_view fallback,
                         std::size_t buffer_size, std::string_view file) const;

  // Leading digits of the value, with an optional sign, as the platform reads them: the default
  // when the key is missing or its value empty, 0 when the value has no leading digits.
  int ReadInt(std::string_view section, std::string_view key, int fallback, std::string_view file) const;

  // The whole file, for many lookups; nullopt when it cannot be opened.
  std::optional<IniIndex> Load(std::string_view file) const;

 private:
  const FileSystem& files_;
  std::string system_folder_;
};

}  // namespace lumbra
