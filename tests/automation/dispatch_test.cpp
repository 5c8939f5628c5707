/*
 * Tests the dispatch layer that scripts call components through, using a SampleObject built on
 * temporary services and a small Faulty object. The tests cover finding members by name or id,
 * converting values into and out of members, refusing text the workstation's code page cannot
 * hold, filling in defaults, and which codes and texts failures carry. FailureOf turns a thrown
 * ComError into its code, so a table of calls can be checked against expected codes. The last
 * tests check that table builders throw std::logic_error on declarations a type library cannot
 * hold.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "code_page_scope.h"
#include "platform/automation/dispatch.h"
#include "sample_object.h"
#include "temp_services.h"

namespace lumbra::testing {
namespace {

class Dispatch : public ::testing::Test {
 protected:
  // Declared before sample because members are built in declaration order and sample is built from
  // temp.services; sample is also destroyed first.
  TempServices temp;
  SampleObject sample{temp.services};
};

// Returns S_OK when the call throws nothing, so a call that wrongly succeeds fails its comparison.
// Exceptions other than ComError pass out and fail the test.
HResult FailureOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const ComError& error) {
    return error.Code();
  }
  return S_OK;
}

TEST_F(Dispatch, MembersAreFoundByNameWithoutRegardToCaseAndById) {
  const DispatchTable& table = sample.Dispatch();
  // "COUNT" and "kindof" are found as well as "Count", so names match without regard to case.
  // NameOfId still gives the declared spelling.
  EXPECT_EQ(table.IdOfName("Count"), 2);
  EXPECT_EQ(table.IdOfName("COUNT"), 2);
  EXPECT_EQ(table.IdOfName("kindof"), 7);
  EXPECT_EQ(table.IdOfName("Missing"), std::nullopt);
  EXPECT_EQ(table.NameOfId(6), "Add");

  const MemberInfo* add = table.Find(6, InvokeKind::Method);
  ASSERT_NE(add, nullptr);
  EXPECT_EQ(add->result, VarType::I4);
  ASSERT_EQ(add->args.size(), 2u);
  EXPECT_EQ(add->args[0].name, "a");
  EXPECT_EQ(add->args[1].type, VarType::I2);
  EXPECT_EQ(add->args[1].default_value, Variant(std::int16_t{1}));
  EXPECT_EQ(table.Find(5, InvokeKind::PropertyPut), nullptr);  // read-only
}

TEST_F(Dispatch, PropertiesConvertOnTheWayInAndOut) {
  // Each put passes a value of another kind, and the get shows it converted to the member's type:
  // the text "7" becomes int16 7, int 2 becomes float 2.0f, 5 becomes true, and 12 becomes "12".
  sample.Put("count", Variant("7"));
  EXPECT_EQ(sample.Get("Count"), Variant(std::int16_t{7}));
  sample.Invoke(3, InvokeKind::PropertyPut, {Variant(2)});
  EXPECT_EQ(sample.Invoke(3, InvokeKind::PropertyGet), Variant(2.0f));
  sample.Put("Enabled", Variant(5));
  EXPECT_EQ(sample.Get("Enabled"), Variant::Boolean(true));
  sample.Put("Name", Variant(12));
  EXPECT_EQ(sample.Get("Name"), Variant("12"));
  // A method call on a property reads it, as scripts sometimes do.
  EXPECT_EQ(sample.Invoke(1, InvokeKind::Method), Variant("12"));
}

// Components keep text in the workstation's code page: a character it lacks is refused at the
// interface, before any member runs, instead of becoming "?".
TEST_F(Dispatch, TextTheCodePageCannotHoldIsRefusedBeforeTheMemberRuns) {
  const std::string polish = "\xC5\x81ukasz W\xC4\x85s";  // Łukasz Wąs
  sample.Put("Name", Variant("before"));
  try {
    sample.Put("Name", Variant(polish));
    ADD_FAILURE() << "the name was taken";
  } catch (const ComError& error) {
    EXPECT_EQ(error.Code(), E_INVALIDARG);
    EXPECT_EQ(error.Description(),
              "The text holds \"\xC5\x81\" (position 1), which the workstation's code page (Windows-1252) cannot "
              "hold (ISample.Name, argument value)");
  }
  // The refused put left the earlier value, so the refusal came before the member ran.
  EXPECT_EQ(sample.Get("Name"), Variant("before"));
  // Text in an argument that takes any kind as well.
  EXPECT_EQ(FailureOf([&] { sample.Call("KindOf", {Variant("W\xC4\x85s")}); }), E_INVALIDARG);
  // Text the code page can hold reaches the member, which reports it as text.
  EXPECT_EQ(sample.Call("KindOf", {Variant("Jos\xC3\xA9")}), Variant("text"));

  // Under code page 1250 the same name is taken and read back unchanged.
  const CodePageScope central_europe(1250);
  sample.Put("Name", Variant(polish));
  EXPECT_EQ(sample.Get("Name"), Variant(polish));
}

TEST_F(Dispatch, OptionalArgumentsTakeTheirDefaults) {
  // With one argument, b takes its declared default of int16 1, so 5 + 1 = 6. In the second call,
  // "10" converts to 10, giving 15.
  EXPECT_EQ(sample.Call("Add", {Variant(5)}), Variant(6));
  EXPECT_EQ(sample.Call("ADD", {Variant(5), Variant("10")}), Variant(15));
  EXPECT_EQ(sample.Call("KindOf", {Variant(2.5)}), Variant("double"));
}

TEST_F(Dispatch, CallerMistakesAreReportedWithTheirCodes) {
  // Each case names its mistake, so a failing EXPECT says which one broke.
  const struct {
    const char* what;
    std::function<void()> call;
    HResult code;
  } cases[] = {
      {"too many", [&] { sample.Call("Add", {Variant(1), Variant(2), Variant(3)}); }, DISP_E_BADPARAMCOUNT},
      {"missing required", [&] { sample.Call("Add"); }, DISP_E_PARAMNOTOPTIONAL},
      {"not a number", [&] { sample.Put("Count", Variant("abc")); }, DISP_E_TYPEMISMATCH},
      {"too big", [&] { sample.Put("Count", Variant(70000)); }, DISP_E_OVERFLOW},
      {"unknown id", [&] { sample.Invoke(99, InvokeKind::Method); }, DISP_E_MEMBERNOTFOUND},
      {"unknown name", [&] { sample.Get("Colour"); }, DISP_E_UNKNOWNNAME},
      {"read-only", [&] { sample.Put("SystemFolder", Variant("x")); }, DISP_E_MEMBERNOTFOUND},
  };
  // 70000 is above int16's largest value, 32767, so that put overflows rather than mismatching.
  for (const auto& c : cases) EXPECT_EQ(FailureOf(c.call), c.code) << c.what;
  // Both failed puts to Count left it at 0.
  EXPECT_EQ(sample.Get("Count"), Variant(std::int16_t{0})) << "a failed put changes nothing";
}

TEST_F(Dispatch, AMembersOwnFailureReachesTheCallerUnchanged) {
  try {
    // 0x80041001 is passed as a negative int32, and the code comes back as MakeHResult of the same
    // number. Source and interface are filled in by the object, not by the member.
    sample.Call("Raise", {Variant(static_cast<std::int32_t>(0x80041001)), Variant("card jammed")});
    FAIL() << "no failure";
  } catch (const ComError& error) {
    EXPECT_EQ(error.Code(), MakeHResult(0x80041001));
    EXPECT_EQ(error.Description(), "card jammed");
    EXPECT_EQ(error.Source(), kSampleProgId);
    EXPECT_EQ(error.Interface(), "ISample");
  }
}

struct Faulty : DispatchObject {
  const DispatchTable& Dispatch() const override {
    // Function-local static, so the table is built once, on the first call.
    static const DispatchTable table =
        DispatchTable::For<Faulty>("IFaulty").Method(1, "Break", &Faulty::Break);
    return table;
  }
  void Break() { throw std::runtime_error("disk on fire"); }
};

TEST(DispatchFailures, OtherExceptionsBecomeUnspecifiedErrorsWithTheirText) {
  Faulty faulty;
  try {
    faulty.Call("Break");
    FAIL() << "no failure";
  } catch (const ComError& error) {
    EXPECT_EQ(error.Code(), E_FAIL);
    EXPECT_EQ(error.Description(), "disk on fire");
  }
}

TEST(DispatchTables, RefuseWhatATypeLibraryCannotHold) {
  // The lambda declares members on a fresh builder, so each std::logic_error must come from a
  // declaration.
  auto build = [](auto&& declare) {
    auto builder = DispatchTable::For<SampleObject>("IBad");
    declare(builder);
  };
  using Builder = DispatchTableBuilder<SampleObject>;
  // The cases are an argument list that does not cover Add's two parameters, a required argument
  // after an optional one, two names differing only in case, and two members sharing id 1.
  EXPECT_THROW(build([](Builder& b) { b.Method(1, "Add", &SampleObject::Add, {Arg("a")}); }),
               std::logic_error);
  EXPECT_THROW(build([](Builder& b) {
                 b.Method(1, "Add", &SampleObject::Add, {Arg("a", Variant(1)), Arg("b")});
               }),
               std::logic_error);
  EXPECT_THROW(build([](Builder& b) {
                 b.Getter(1, "Name", &SampleObject::GetName).Getter(2, "name", &SampleObject::GetName);
               }),
               std::logic_error);
  EXPECT_THROW(build([](Builder& b) {
                 b.Getter(1, "Name", &SampleObject::GetName).Getter(1, "Count", &SampleObject::GetCount);
               }),
               std::logic_error);
}

TEST(DispatchTables, EnumerationsAreListedAndTheirConstantsFoundWithoutRegardToCase) {
  const DispatchTable table = DispatchTable::For<SampleObject>("IFlags")
                                  .Enum("Colour", {{"clRed", 1}, {"clBlue", 4}})
                                  .Enum("Size", {{"szLarge", -2}});
  ASSERT_EQ(table.Enums().size(), 2u);
  EXPECT_EQ(table.Enums()[0].name, "Colour");
  EXPECT_EQ(table.EnumValue("CLBLUE"), 4);
  EXPECT_EQ(table.EnumValue("szlarge"), -2);
  EXPECT_EQ(table.EnumValue("clGreen"), std::nullopt);

  auto build = [](auto&& declare) {
    auto builder = DispatchTable::For<SampleObject>("IBad");
    declare(builder);
  };
  using Builder = DispatchTableBuilder<SampleObject>;
  // The builder rejects enum names differing only in case, a constant name used in two enums, and
  // the same constant twice within one enum, all compared without regard to case.
  EXPECT_THROW(build([](Builder& b) { b.Enum("Colour", {{"a", 1}}).Enum("COLOUR", {{"b", 2}}); }),
               std::logic_error);
  EXPECT_THROW(build([](Builder& b) { b.Enum("Colour", {{"a", 1}}).Enum("Size", {{"A", 2}}); }),
               std::logic_error);
  EXPECT_THROW(build([](Builder& b) { b.Enum("Colour", {{"a", 1}, {"A", 2}}); }), std::logic_error);
}

}  // namespace
}  // namespace lumbra::testing
