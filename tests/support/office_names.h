#pragma once
// For every code page an office may set, a name in that office's alphabet that holds the
// letters sitting on the bytes the data formats once split at (A9, AE, B6, DE, F0, FE): under
// 1251 "р" is F0, under 1254 "ğ" is F0 and "ş" FE, under 874 "ถ" is B6. UTF-8, as a page
// writes it. None holds ð or ¶, which a page writes as the single-card layout's separators.
#include <string>
#include <vector>

namespace lumbra::testing {

struct OfficeName {
  int code_page;
  std::string name;
};

inline const std::vector<OfficeName>& OfficeNames() {
  static const std::vector<OfficeName> names = {
      {874, "\u0E09\u0E2D\u0E1E\u0E16 \u0E0E\u0E32\u0E07 \u0E50"},  // ฉอพถ ฎาง ๐
      {1250, "\u0110ur\u0111a \u0162e\u0163u"},                      // Đurđa Ţeţu
      {1251, "\u041C\u0430\u0440\u0438\u044F \u042E\u0440\u044C\u0435\u0432\u043D\u0430 \u041A\u043E\u0432\u0430\u043B\u044E"},  // Мария Юрьевна Ковалю
      {1252, "\u00DE\u00F3ra \u00DEor\u00FEj\u00F6rg"},             // Þóra Þorþjörg
      {1253, "\u0393\u03B9\u03CE\u03C1\u03B3\u03BF\u03C2 \u03A1\u03AE\u03B3\u03B1\u03C2 \u03C0"},  // Γιώργος Ρήγας π
      {1254, "Ay\u015Fe Do\u011Fan \u015Eahin"},                    // Ayşe Doğan Şahin
      {1255, "\u05E0\u05E2\u05DE\u05D9"},                           // נעמי
      {1256, "\u0642\u0645\u0631"},                                 // قمر
      {1257, "\u017Divil\u0117 Pu\u0161kait\u0117-Va\u017Eien\u0117"},  // Živilė Puškaitė-Važienė
      {1258, "L\u00EA V\u0103n \u0111\u00F4"},                       // Lê Văn đô
  };
  return names;
}

}  // namespace lumbra::testing
