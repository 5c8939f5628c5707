/*
 * Writes and removes the HKEY_CLASSES_ROOT entries for a module's component classes, each in two
 * passes: type libraries then classes when registering, and classes then type libraries when
 * unregistering. Each pass catches the registry's exceptions, turns them into one SELFREG code and
 * keeps the exception's text in a per-thread string that LastRegistrationFailure hands back. Every
 * text value goes through SetText and AnsiFromUtf8. Identifiers pass through CanonicalGuid, so
 * registering and unregistering build the same key names from the same input.
 */
#include "platform/automation/registration.h"

#include <cctype>
#include <exception>

#include "platform/base/text.h"

namespace lumbra {
namespace {

constexpr Hive kClasses = Hive::ClassesRoot;

struct Category {
  std::string_view id;
  std::string_view name;
};
constexpr Category kControlCategories[] = {
    {kCatidSafeForScripting, "Controls that are safely scriptable"},
    {kCatidSafeForInitializing, "Controls safely initializable from persistent data"},
};

void SetText(Registry& registry, const std::string& key, std::string_view name,
             std::string_view utf8) {
  registry.SetValue(kClasses, key, name, RegValue::Text(AnsiFromUtf8(utf8)));
}

// Example: a library identifier in lower case, with or without braces, and version "1.0" give
// TypeLib\{identifier in upper case}\1.0, the same key that unregistering deletes.
std::string TypeLibraryKey(const ComponentClass& component) {
  return "TypeLib\\" + CanonicalGuid(component.type_library) + "\\" +
         component.type_library_version;
}

void RegisterTypeLibrary(Registry& registry, const ComponentClass& component,
                         const std::string& module_path) {
  const std::string key = TypeLibraryKey(component);
  SetText(registry, key, "", component.type_library_name);
  SetText(registry, key + "\\0\\win32", "", module_path);
  SetText(registry, key + "\\FLAGS", "", "0");
  // HELPDIR is the folder part of the already absolute module path.
  SetText(registry, key + "\\HELPDIR", "",
          std::filesystem::path(module_path).parent_path().string());
}

void RegisterProgId(Registry& registry, const std::string& prog_id, const ComponentClass& component,
                    const std::string& clsid) {
  // An empty ProgID writes nothing, so the version-independent ProgID may be left out.
  if (prog_id.empty()) return;
  SetText(registry, prog_id, "", component.description);
  SetText(registry, prog_id + "\\CLSID", "", clsid);
}

void RegisterClass(Registry& registry, const ComponentClass& component,
                   const std::string& module_path) {
  const std::string clsid = CanonicalGuid(component.clsid);
  // Checked before any key of this class is written; classes earlier in the list stay registered
  // when a later one throws here.
  if (clsid.empty() || component.prog_id.empty()) {
    throw std::invalid_argument("class without a valid identifier or ProgID");
  }
  RegisterProgId(registry, component.prog_id, component, clsid);
  RegisterProgId(registry, component.version_independent_prog_id, component, clsid);
  if (!component.version_independent_prog_id.empty()) {
    SetText(registry, component.version_independent_prog_id + "\\CurVer", "", component.prog_id);
  }

  const std::string key = "CLSID\\" + clsid;
  SetText(registry, key, "", component.description);
  SetText(registry, key + "\\ProgID", "", component.prog_id);
  if (!component.version_independent_prog_id.empty()) {
    SetText(registry, key + "\\VersionIndependentProgID", "",
            component.version_independent_prog_id);
  }
  SetText(registry, key + "\\InprocServer32", "", module_path);
  SetText(registry, key + "\\InprocServer32", "ThreadingModel", component.threading_model);
  SetText(registry, key + "\\TypeLib", "", CanonicalGuid(component.type_library));
  // Without a version of its own, the class takes its type library's version.
  SetText(registry, key + "\\Version", "",
          component.version.empty() ? component.type_library_version : component.version);
  if (component.programmable) registry.CreateKey(kClasses, key + "\\Programmable");
  // Only controls get the Control key, and only controls that are safe for scripting get the two
  // categories.
  if (!component.control) return;
  registry.CreateKey(kClasses, key + "\\Control");
  if (!component.safe_for_scripting) return;
  for (const Category& category : kControlCategories) {
    const std::string category_key = "Component Categories\\" + std::string(category.id);
    // The category's name is written only when value 409 is missing, so an existing name stays;
    // unregistering never removes these shared keys.
    if (!registry.ReadValue(kClasses, category_key, "409")) {
      SetText(registry, category_key, "409", category.name);
    }
    registry.CreateKey(kClasses, key + "\\Implemented Categories\\" + std::string(category.id));
  }
}

// One per thread, so registrations on different threads cannot overwrite each other's reason.
thread_local std::string last_failure;

HResult Failure(HResult code, const std::exception& reason) {
  last_failure = reason.what();
  return code;
}

}  // namespace

std::string LastRegistrationFailure() { return last_failure; }

std::string CanonicalGuid(std::string_view text) {
  // Braces are optional: a 38-character text loses them and must then be 36 long, like any
  // unbraced text; any other length gives "".
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
  if (text.size() != 36) return "";
  std::string guid = "{";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Places 8, 13, 18 and 23 must hold '-', the rest hex digits; letters are upper-cased, so a
    // lower-case and an upper-case spelling yield one key.
    const bool dash_place = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash_place ? c != '-' : !std::isxdigit(static_cast<unsigned char>(c))) return "";
    guid += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return guid + "}";
}

HResult RegisterComponentClasses(Registry& registry, const std::vector<ComponentClass>& classes,
                                 const std::filesystem::path& module_path) {
  // An absolute, normalized path, so InprocServer32 and the library's win32 value do not depend on
  // the current folder.
  const std::string path = std::filesystem::absolute(module_path).lexically_normal().string();
  last_failure.clear();
  try {
    for (const ComponentClass& component : classes) {
      // Every library is checked and written before any class, so a bad library identifier returns
      // with no class key written; this return leaves the failure text empty.
      if (CanonicalGuid(component.type_library).empty()) return SELFREG_E_TYPELIB;
      RegisterTypeLibrary(registry, component, path);
    }
  } catch (const std::exception& reason) {
    return Failure(SELFREG_E_TYPELIB, reason);
  }
  try {
    // The first class that throws stops the loop; the classes before it stay registered.
    for (const ComponentClass& component : classes) RegisterClass(registry, component, path);
  } catch (const std::exception& reason) {
    return Failure(SELFREG_E_CLASS, reason);
  }
  return S_OK;
}

HResult UnregisterComponentClasses(Registry& registry, const std::vector<ComponentClass>& classes) {
  last_failure.clear();
  try {
    for (const ComponentClass& component : classes) {
      if (!component.prog_id.empty()) registry.DeleteKey(kClasses, component.prog_id);
      if (!component.version_independent_prog_id.empty()) {
        registry.DeleteKey(kClasses, component.version_independent_prog_id);
      }
      const std::string clsid = CanonicalGuid(component.clsid);
      // An invalid CLSID is skipped instead of failing the call.
      if (!clsid.empty()) registry.DeleteKey(kClasses, "CLSID\\" + clsid);
    }
  } catch (const std::exception& reason) {
    return Failure(SELFREG_E_CLASS, reason);
  }
  try {
    for (const ComponentClass& component : classes) {
      const std::string library = CanonicalGuid(component.type_library);
      // A class without a valid library identifier is skipped here, where registering would have
      // refused it.
      if (library.empty()) continue;
      registry.DeleteKey(kClasses, TypeLibraryKey(component));
      // The library's key goes with its last version.
      if (registry.SubKeys(kClasses, "TypeLib\\" + library).empty()) {
        registry.DeleteKey(kClasses, "TypeLib\\" + library);
      }
    }
  } catch (const std::exception& reason) {
    return Failure(SELFREG_E_TYPELIB, reason);
  }
  return S_OK;
}

}  // namespace lumbra
