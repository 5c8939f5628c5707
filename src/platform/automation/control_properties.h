#pragma once
// What a control's dispatch table binds for its plain properties, written once for every
// control: texts are kept as Windows-1252 and cross the automation interface as UTF-8, and every
// setter marks the control modified (some also ask for a repaint).
//
// A control derives from ControlProperties<itself> and binds, for example,
//     .Property(1, "CardName", &C::GetText<&C::card_name_>, &C::SetText<&C::card_name_>)
//     .Property(5, "PORT", &C::GetPartText<&C::account_, &ServerAccount::port>,
//               &C::SetPartText<&C::account_, &ServerAccount::port>)
// The member pointers are taken inside the control, so its members stay private.
#include <string>

#include "platform/automation/dispatch.h"
#include "platform/base/text.h"

namespace lumbra {

// Stock dispatch identifiers of a control's two standard methods.
inline constexpr DispId kDispIdDoClick = -601;
inline constexpr DispId kDispIdAboutBox = -552;

template <class Control>
class ControlProperties {
 public:
  ControlProperties() = default;
  // A control is the one object its page holds; it is never copied.
  ControlProperties(const ControlProperties&) = delete;
  ControlProperties& operator=(const ControlProperties&) = delete;

  bool IsModified() const { return modified_; }
  int RepaintRequests() const { return repaint_requests_; }

 protected:
  // A setter's side effects: the control is marked modified, and some setters repaint it.
  void Changed(bool repaint) {
    modified_ = true;
    if (repaint) ++repaint_requests_;
  }

  // A text member of the control.
  template <std::string Control::*Text>
  std::string GetText() const {
    return Utf8FromAnsi(Self().*Text);
  }
  template <std::string Control::*Text, bool kRepaint = false>
  void SetText(const std::string& value) {
    Self().*Text = AnsiFromUtf8(value);
    Changed(kRepaint);
  }
  // A text member of a part the control holds (such as its server account).
  template <auto Part, auto Text>
  std::string GetPartText() const {
    return Utf8FromAnsi(Self().*Part.*Text);
  }
  template <auto Part, auto Text, bool kRepaint = false>
  void SetPartText(const std::string& value) {
    Self().*Part.*Text = AnsiFromUtf8(value);
    Changed(kRepaint);
  }
  template <bool Control::*Flag>
  bool GetFlag() const {
    return Self().*Flag;
  }
  template <bool Control::*Flag>
  void SetFlag(bool value) {
    Self().*Flag = value;
    Changed(false);
  }

 private:
  const Control& Self() const { return static_cast<const Control&>(*this); }
  Control& Self() { return static_cast<Control&>(*this); }

  bool modified_ = false;
  int repaint_requests_ = 0;
};

}  // namespace lumbra
