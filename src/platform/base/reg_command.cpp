/*
 * Parses the words after "reg" into one of five operations (query, add, delete, import, export)
 * and carries it out against a Registry, writing results to out and errors to err. RunRegCommand
 * lower-cases the operation name and dispatches. Each operation calls ParseArguments with the
 * switches it allows and its count of positional words, and calls ParseKey to split KEY into hive,
 * code-page path and printable name. Failures are thrown as CommandError, RegistryError or
 * filesystem_error and become one "ERROR: " line with exit code 1. Operator text is converted to
 * Windows-1252 before it reaches the registry and back to UTF-8 for printing.
 */
#include "platform/base/reg_command.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>

#include "platform/base/text.h"

namespace lumbra {
namespace {

constexpr std::string_view kSuccess = "The operation completed successfully.";
// Used for a missing key, a missing value on query and a failed delete alike.
constexpr std::string_view kNotFound = "The system was unable to find the specified registry key or value.";

// Printed on a help request, and after the message of every CommandError whose show_usage is set.
constexpr std::string_view kUsage =
    "Usage:\n"
    "  lumbra reg query  KEY [/v NAME | /ve] [/s]\n"
    "  lumbra reg add    KEY [/v NAME | /ve] [/t REG_SZ|REG_DWORD|REG_BINARY] [/d DATA] [/f]\n"
    "  lumbra reg delete KEY [/v NAME | /ve] [/f]\n"
    "  lumbra reg import FILE.reg\n"
    "  lumbra reg export KEY FILE.reg [/y]\n"
    "\n"
    "  KEY     HIVE\\PATH, HIVE one of HKLM, HKCU, HKCR, HKU or their long names\n"
    "  /v      the value NAME; /ve the default value\n"
    "  /s      query: all subkeys and their values\n"
    "  /t      add: the type, REG_SZ when left out\n"
    "  /d      add: the data; a REG_DWORD in decimal or 0x hex, REG_BINARY as hex digits\n"
    "  /f      accepted for compatibility; nothing is asked\n"
    "  /y      export: overwrite an existing file\n";

// A fault in the command line or in its work: the text after "ERROR: ".
struct CommandError {
  std::string message;
  // Set only by Syntax, so that RunRegCommand prints the usage after a command-line fault but not
  // after a failure of the work itself.
  bool show_usage = false;
};

// Always throws, so callers such as RunRegCommand need no return after it.
[[noreturn]] void Syntax(const std::string& detail) { throw CommandError{"Invalid syntax. " + detail, true}; }

struct KeyName {
  Hive hive;
  std::string path;  // Windows-1252, below the hive
  std::string shown; // UTF-8, as printed: long hive name and the path
};

// The operator's text as the registry keeps it, in the code page; refused, never kept with a
// "?" in a letter's place.
std::string InCodePage(const std::string& text, std::string_view what) {
  if (auto ansi = ExactAnsiFromUtf8(text)) return std::move(*ansi);
  // The message quotes the text as the operator typed it, in UTF-8, followed by the reason
  // WhyNotAnsi gives.
  throw CommandError{"Invalid " + std::string(what) + " \"" + text + "\": " + *WhyNotAnsi(text) + "."};
}

// Example: "hklm\Software\" gives hive LocalMachine, path "Software" and shown
// "HKEY_LOCAL_MACHINE\Software". Only trailing backslashes are trimmed here.
KeyName ParseKey(const std::string& text) {
  // Converted before splitting, so a key name outside the code page is refused before its hive is
  // looked at.
  const std::string ansi = InCodePage(text, "key name");
  const auto slash = ansi.find('\\');
  const auto hive = HiveFromName(std::string_view(ansi).substr(0, slash));
  if (!hive) throw CommandError{"Invalid key name \"" + text + "\": it must start with HKLM, HKCU, HKCR or HKU."};
  // Without a backslash the path is "", which addresses the hive itself.
  KeyName key{*hive, slash == std::string::npos ? "" : ansi.substr(slash + 1), ""};
  while (!key.path.empty() && key.path.back() == '\\') key.path.pop_back();
  // Shown is rebuilt from the long hive name, so "HKCU\A" prints as "HKEY_CURRENT_USER\A".
  key.shown = std::string(HiveName(key.hive)) + (key.path.empty() ? "" : "\\" + Utf8FromAnsi(key.path));
  return key;
}

// The command line after the operation: positional words and the switches that take a word.
struct Arguments {
  std::vector<std::string> positional;
  std::map<std::string, std::string> switches;  // lower case, without "/"

  bool Has(const std::string& name) const { return switches.contains(name); }
  // A flag switch yields "" rather than nullopt, so Get tells only whether it was given.
  std::optional<std::string> Get(const std::string& name) const {
    const auto found = switches.find(name);
    return found == switches.end() ? std::nullopt : std::optional(found->second);
  }
};

std::string Lower(std::string text) {
  // The cast to unsigned char keeps bytes above 127 from reaching std::tolower as negative values,
  // which are undefined for it.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// "/v", "/ve": short letters only, so that a host path such as "/tmp/a.reg" stays a word.
bool IsSwitch(const std::string& arg) {
  // A slash and one or two letters: "/s" and "/ve" are switches; "/?" and "/tmp" are positional
  // words.
  return arg.size() >= 2 && arg.size() <= 3 && arg.front() == '/' &&
         std::all_of(arg.begin() + 1, arg.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)); });
}

// args[0] is the operation and is skipped. Example for query: "HKCU\A /V Name /s" gives positional
// {"HKCU\A"} and switches {v: "Name", s: ""}.
Arguments ParseArguments(const std::vector<std::string>& args, std::string_view allowed_flags,
                         std::string_view allowed_with_word, std::size_t positional_count) {
  Arguments parsed;
  const auto listed = [](std::string_view list, const std::string& name) {
    // Padding with spaces makes names match whole, so "v" is not found inside the list "ve s".
    return (" " + std::string(list) + " ").find(" " + name + " ") != std::string::npos;
  };
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (!IsSwitch(arg)) {
      parsed.positional.push_back(arg);
      continue;
    }
    const std::string name = Lower(arg.substr(1));
    // Names are compared after lower-casing, so "/V" and "/v" together count as given twice.
    if (parsed.Has(name)) Syntax("The switch " + arg + " is given twice.");
    if (listed(allowed_with_word, name)) {
      if (i + 1 == args.size()) Syntax("The switch " + arg + " needs a value.");
      // The next word is taken whatever it looks like: "/d /x" sets d to "/x".
      parsed.switches[name] = args[++i];
    } else if (listed(allowed_flags, name)) {
      parsed.switches[name] = "";
    } else {
      Syntax("Unknown switch " + arg + " for reg " + Lower(args[0]) + ".");
    }
  }
  // The count is checked only after every word has been sorted, so a missing value word cannot
  // shift it.
  if (parsed.positional.size() != positional_count) {
    Syntax("reg " + Lower(args[0]) + " takes " + std::to_string(positional_count) +
           (positional_count == 1 ? " argument" : " arguments") + " besides its switches.");
  }
  if (parsed.Has("v") && parsed.Has("ve")) Syntax("Give /v NAME or /ve, not both.");
  return parsed;
}

// The value name the switches select: nullopt for none, "" for the default value.
std::optional<std::string> ValueName(const Arguments& arguments) {
  if (arguments.Has("ve")) return std::string();
  // Only a named value is converted; the default value is the empty name.
  if (const auto name = arguments.Get("v")) return InCodePage(*name, "value name");
  return std::nullopt;
}

std::string TypeName(RegType type) {
  // Switching on the number names types that RegType has no enumerator for; others become
  // "REG_TYPE_" and the number, such as "REG_TYPE_5".
  switch (static_cast<std::uint32_t>(type)) {
    case 1: return "REG_SZ";
    case 2: return "REG_EXPAND_SZ";
    case 3: return "REG_BINARY";
    case 4: return "REG_DWORD";
    case 7: return "REG_MULTI_SZ";
    case 11: return "REG_QWORD";
  }
  return "REG_TYPE_" + std::to_string(static_cast<std::uint32_t>(type));
}

// Upper-case digits without separators: bytes 0x0A 0xFF give "0AFF".
std::string HexBytes(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char byte : bytes) {
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0x0F];
  }
  return out;
}

std::string ShowData(const RegValue& value) {
  switch (value.type) {
    // Text up to the first zero byte, converted to UTF-8.
    case RegType::String: return Utf8FromAnsi(value.AsText());
    case RegType::Dword: {
      std::ostringstream out;
      // std::hex prints lower-case digits: 26 gives "0x1a".
      out << "0x" << std::hex << value.AsNumber();
      return out.str();
    }
    // Every other type, REG_MULTI_SZ included, is shown as the hex of its raw bytes.
    default: return HexBytes(value.bytes);
  }
}

void PrintValue(std::ostream& out, const std::string& name, const RegValue& value) {
  // The empty name is the default value and prints as "(Default)".
  out << "    " << (name.empty() ? "(Default)" : Utf8FromAnsi(name)) << "    " << TypeName(value.type) << "    "
      << ShowData(value) << '\n';
}

// With recursive set, each subkey gets its own blank line, header and values. Otherwise the
// subkeys are only listed by name: a key with one value and subkeys A and B prints "\nKEY\n    v
// ...\n\nKEY\\A\nKEY\\B\n".
void PrintKey(std::ostream& out, Registry& registry, Hive hive, const std::string& path, const std::string& shown,
              bool recursive) {
  out << '\n' << shown << '\n';
  for (const auto& [name, value] : registry.Values(hive, path)) PrintValue(out, name, value);
  for (const std::string& child : registry.SubKeys(hive, path)) {
    // At the hive itself the path is "", so a child's path is just its name, without a leading
    // backslash.
    const std::string child_path = path.empty() ? child : path + '\\' + child;
    const std::string child_shown = shown + '\\' + Utf8FromAnsi(child);
    if (recursive) {
      PrintKey(out, registry, hive, child_path, child_shown, true);
    } else {
      out << '\n' << child_shown;
    }
  }
  // Ends the last listed subkey line; in recursive mode every header already ends its own line.
  if (!recursive) out << '\n';
}

int Query(const std::vector<std::string>& args, Registry& registry, std::ostream& out) {
  const Arguments arguments = ParseArguments(args, "ve s", "v", 1);
  const KeyName key = ParseKey(arguments.positional[0]);
  // Checked first, so a missing key reports not found even when a value name is given.
  if (!registry.KeyExists(key.hive, key.path)) throw CommandError{std::string(kNotFound)};
  // With /v or /ve, /s has no effect.
  if (const auto name = ValueName(arguments)) {
    const auto value = registry.ReadValue(key.hive, key.path, *name);
    if (!value) throw CommandError{std::string(kNotFound)};
    out << '\n' << key.shown << '\n';
    PrintValue(out, *name, *value);
    out << '\n';
    return 0;
  }
  PrintKey(out, registry, key.hive, key.path, key.shown, arguments.Has("s"));
  return 0;
}

// std::from_chars into a 32-bit unsigned number refuses signs, blanks, trailing characters and
// overflow. "4294967296" fails with result_out_of_range, and "" or "0x" alone fail on first ==
// last.
std::uint32_t ParseDword(const std::string& data) {
  const bool hex = data.starts_with("0x") || data.starts_with("0X");
  const char* first = data.data() + (hex ? 2 : 0);
  const char* last = data.data() + data.size();
  std::uint32_t number = 0;
  const auto [end, error] = std::from_chars(first, last, number, hex ? 16 : 10);
  if (first == last || error != std::errc() || end != last) {
    throw CommandError{"Invalid REG_DWORD data \"" + data + "\": give a number from 0 to 4294967295 or 0x hex."};
  }
  return number;
}

std::string ParseBinary(const std::string& data) {
  std::string bytes;
  const auto digit = [&](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw CommandError{"Invalid REG_BINARY data \"" + data + "\": give pairs of hex digits such as 0aff."};
  };
  // An odd length is refused by asking digit for a non-digit, which reuses its message.
  if (data.size() % 2 != 0) digit('x');
  // Two digits per byte: "0aff" gives 0x0A 0xFF. The even length means data[i + 1] exists, and
  // empty data gives no bytes.
  for (std::size_t i = 0; i < data.size(); i += 2) bytes += static_cast<char>(digit(data[i]) * 16 + digit(data[i + 1]));
  return bytes;
}

RegValue MakeValue(const std::string& type, const std::string& data) {
  // The type is compared without case, so "reg_dword" is accepted.
  const std::string upper = InCodePage(type, "type");
  // Only string data is converted to the code page; number and binary data are parsed as ASCII
  // digits.
  if (EqualsNoCase(upper, "REG_SZ")) return RegValue::Text(InCodePage(data, "data"));
  if (EqualsNoCase(upper, "REG_DWORD")) return RegValue::Number(ParseDword(data));
  if (EqualsNoCase(upper, "REG_BINARY")) return RegValue{RegType::Binary, ParseBinary(data)};
  throw CommandError{"Unsupported type " + type + ": use REG_SZ, REG_DWORD or REG_BINARY."};
}

int Add(const std::vector<std::string>& args, Registry& registry, std::ostream& out) {
  const Arguments arguments = ParseArguments(args, "ve f", "v t d", 1);
  const KeyName key = ParseKey(arguments.positional[0]);
  const auto name = ValueName(arguments);
  // Only a bare key creates just the key. "/v Name" alone sets Name to an empty REG_SZ.
  if (!name && !arguments.Has("t") && !arguments.Has("d")) {
    registry.CreateKey(key.hive, key.path);
  } else {
    // As the Windows command: /t and /d without a name set the default value.
    const RegValue value = MakeValue(arguments.Get("t").value_or("REG_SZ"), arguments.Get("d").value_or(""));
    registry.SetValue(key.hive, key.path, name.value_or(""), value);
  }
  out << kSuccess << '\n';
  return 0;
}

int Delete(const std::vector<std::string>& args, Registry& registry, std::ostream& out) {
  const Arguments arguments = ParseArguments(args, "ve f", "v", 1);
  const KeyName key = ParseKey(arguments.positional[0]);
  if (const auto name = ValueName(arguments)) {
    if (!registry.DeleteValue(key.hive, key.path, *name)) throw CommandError{std::string(kNotFound)};
  } else {
    // Refused here, before the registry is called.
    if (key.path.empty()) throw CommandError{"Invalid key name: a whole hive cannot be deleted."};
    if (!registry.DeleteKey(key.hive, key.path)) throw CommandError{std::string(kNotFound)};
  }
  out << kSuccess << '\n';
  return 0;
}

int Import(const std::vector<std::string>& args, Registry& registry, std::ostream& out) {
  // No switches are allowed, and the one positional word is the file.
  const Arguments arguments = ParseArguments(args, "", "", 1);
  const std::string& file = arguments.positional[0];
  std::ifstream in(file, std::ios::binary);
  if (!in) throw CommandError{"Cannot open the file " + file + "."};
  std::ostringstream text;
  text << in.rdbuf();
  // The file name is passed as the source that a RegistryError about a faulty line names.
  registry.Import(text.str(), file);
  out << kSuccess << '\n';
  return 0;
}

int Export(const std::vector<std::string>& args, Registry& registry, std::ostream& out) {
  const Arguments arguments = ParseArguments(args, "y", "", 2);
  const KeyName key = ParseKey(arguments.positional[0]);
  const std::string& file = arguments.positional[1];
  if (!registry.KeyExists(key.hive, key.path)) throw CommandError{std::string(kNotFound)};
  // The text is built before the target is checked, so a failing export never touches the file.
  const std::string text = registry.Export(key.hive, key.path);
  // std::filesystem::exists may throw filesystem_error, which RunRegCommand reports.
  if (!arguments.Has("y") && std::filesystem::exists(file)) {
    throw CommandError{"The file " + file + " exists; add /y to overwrite it."};
  }
  std::ofstream file_out(file, std::ios::binary | std::ios::trunc);
  file_out << text;
  // Closing before the state check makes a failure while flushing count as a write failure too.
  file_out.close();
  if (!file_out) throw CommandError{"Cannot write the file " + file + "."};
  out << kSuccess << '\n';
  return 0;
}

}  // namespace

// Only the first word is examined; a later "/?" goes to normal parsing.
bool IsRegHelpRequest(const std::vector<std::string>& args) {
  return !args.empty() && (args[0] == "/?" || args[0] == "-?" || args[0] == "--help" || args[0] == "-h");
}

void PrintRegUsage(std::ostream& out) { out << kUsage; }

int RunRegCommand(const std::vector<std::string>& args, Registry& registry, std::ostream& out, std::ostream& err) {
  // Answered before the try, so a help request never produces an error.
  if (IsRegHelpRequest(args)) {
    PrintRegUsage(out);
    return 0;
  }
  try {
    if (args.empty()) Syntax("Name an operation.");
    const std::string operation = Lower(args[0]);
    if (operation == "query") return Query(args, registry, out);
    if (operation == "add") return Add(args, registry, out);
    if (operation == "delete") return Delete(args, registry, out);
    if (operation == "import") return Import(args, registry, out);
    if (operation == "export") return Export(args, registry, out);
    // Syntax throws, so control leaves the try only through one of the catches.
    Syntax("Unknown operation \"" + args[0] + "\".");
  } catch (const CommandError& error) {
    err << "ERROR: " << error.message << '\n';
    if (error.show_usage) err << '\n' << kUsage;
  } catch (const RegistryError& error) {
    err << "ERROR: " << error.what() << '\n';
  } catch (const std::filesystem::filesystem_error& error) {
    err << "ERROR: " << error.what() << '\n';
  }
  // Exceptions of other types are not caught here and leave the function.
  return 1;
}

}  // namespace lumbra
