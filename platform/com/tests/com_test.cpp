/*
 * Checks the component layer through its public calls: strings and GUIDs, conversion of variants
 * to text, the error codes of finding and loading a class, and the name and argument checks behind
 * late binding. The larger tests put their cases in a table and run them through one loop that
 * names the failing case. The lookup test alone writes registry keys, after setting up stores over
 * a temporary directory.
 */
#include "com/com.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>

#include "com/support.h"
#include "harness.h"
#include "registry/registry.h"
#include "registry/teststores.h"

namespace {

using plat::com::Bstr;
using plat::com::Variant;

TEST(ComStrings, LengthPrefixedAndNullIsEmpty) {
  // The literal has a zero in the middle, so a length found by scanning would be 1 instead of 3.
  BSTR s = SysAllocStringLen("a\0b", 3);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(SysStringLen(s), 3u);
  EXPECT_EQ(plat::com::View(s), std::string_view("a\0b", 3));
  EXPECT_EQ(s[3], '\0');
  SysFreeString(s);
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  EXPECT_EQ(plat::com::View(nullptr), "");
  SysFreeString(nullptr);
  // With no source text the two characters requested come back as zeros, and the view still
  // reports both.
  Bstr zeros;
  *zeros.out() = SysAllocStringLen(nullptr, 2);
  EXPECT_EQ(zeros.view(), std::string_view("\0\0", 2));
}

TEST(ComVariants, ChangeToText) {
  int32_t i4 = -7;
  double r8 = 2.5;
  VARIANT_BOOL b = VARIANT_TRUE;
  Bstr inner("by ref");
  // A borrowed pointer: inner still owns the string and has to outlive the case that reaches it
  // through innerRaw.
  BSTR innerRaw = inner.get();
  VARIANT nested;
  VariantInit(&nested);
  nested.vt = VT_I2;
  nested.iVal = 12;
  struct Case {
    VARIANT v;
    HRESULT hr;
    const char* text;
  };
  // Sets the type tag, then lets the callback store the matching member. The plain VARIANT it
  // returns has no destructor, so the table frees nothing, and its pointers refer to the locals
  // above.
  auto make = [](VARTYPE vt, auto set) {
    VARIANT v;
    VariantInit(&v);
    v.vt = vt;
    set(v);
    return v;
  };
  // Doubles are expected with at most 15 significant digits, so 1.0 / 3 ends after fifteen threes,
  // with at least two exponent digits, as in -2.5E-07, and with no sign on zero. By-reference
  // cases are followed to the value, and the by-reference variant through one more step to its 12.
  Case cases[] = {
      {make(VT_EMPTY, [](VARIANT&) {}), S_OK, ""},
      {make(VT_I2, [](VARIANT& v) { v.iVal = -32768; }), S_OK, "-32768"},
      {make(VT_I4, [](VARIANT& v) { v.lVal = 2147483647; }), S_OK, "2147483647"},
      {make(VT_R8, [](VARIANT& v) { v.dblVal = 0.1; }), S_OK, "0.1"},
      {make(VT_R8, [](VARIANT& v) { v.dblVal = 1.0 / 3; }), S_OK, "0.333333333333333"},
      {make(VT_R8, [](VARIANT& v) { v.dblVal = 1e20; }), S_OK, "1E+20"},
      {make(VT_R8, [](VARIANT& v) { v.dblVal = -2.5e-7; }), S_OK, "-2.5E-07"},
      {make(VT_R8, [](VARIANT& v) { v.dblVal = -0.0; }), S_OK, "0"},
      {make(VT_R8, [](VARIANT& v) { v.dblVal = 123456789012345.0; }), S_OK, "123456789012345"},
      {make(VT_BOOL, [](VARIANT& v) { v.boolVal = VARIANT_TRUE; }), S_OK, "True"},
      {make(VT_BOOL, [](VARIANT& v) { v.boolVal = VARIANT_FALSE; }), S_OK, "False"},
      {make(VT_BSTR, [](VARIANT& v) { v.bstrVal = nullptr; }), S_OK, ""},
      {make(VT_BYREF | VT_I4, [&](VARIANT& v) { v.plVal = &i4; }), S_OK, "-7"},
      {make(VT_BYREF | VT_R8, [&](VARIANT& v) { v.pdblVal = &r8; }), S_OK, "2.5"},
      {make(VT_BYREF | VT_BOOL, [&](VARIANT& v) { v.pboolVal = &b; }), S_OK, "True"},
      {make(VT_BYREF | VT_BSTR, [&](VARIANT& v) { v.pbstrVal = &innerRaw; }), S_OK, "by ref"},
      {make(VT_BYREF | VT_VARIANT, [&](VARIANT& v) { v.pvarVal = &nested; }), S_OK, "12"},
      {make(VT_BYREF | VT_BSTR, [](VARIANT& v) { v.pbstrVal = nullptr; }), E_POINTER, nullptr},
      {make(VT_NULL, [](VARIANT&) {}), DISP_E_TYPEMISMATCH, nullptr},
      {make(VT_UNKNOWN, [](VARIANT& v) { v.punkVal = nullptr; }), DISP_E_TYPEMISMATCH, nullptr},
      {make(77, [](VARIANT&) {}), DISP_E_BADVARTYPE, nullptr},
  };
  for (Case& c : cases) {
    Variant out;
    EXPECT_EQ(VariantChangeType(&out, &c.v, 0, VT_BSTR), c.hr) << "vt " << c.v.vt;
    if (c.text) {
      EXPECT_EQ(out.vt, VT_BSTR);
      EXPECT_EQ(plat::com::View(out.bstrVal), c.text) << "vt " << c.v.vt;
    } else {
      EXPECT_EQ(out.vt, VT_EMPTY);
    }
  }
  // In place, and copies that own their strings.
  Variant v;
  v.vt = VT_I4;
  v.lVal = 42;
  // Source and destination are the same variant, so the number has to be read before the text
  // overwrites it.
  ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_BSTR), S_OK);
  EXPECT_EQ(plat::com::View(v.bstrVal), "42");
  Variant copy;
  ASSERT_EQ(VariantCopy(&copy, &v), S_OK);
  // Different pointers show that the copy has its own string; a shared one would be freed twice
  // when both variants are destroyed.
  EXPECT_NE(copy.bstrVal, v.bstrVal);
  EXPECT_EQ(plat::com::View(copy.bstrVal), "42");
  EXPECT_EQ(VariantChangeType(&copy, &v, 0, VT_I4), DISP_E_BADVARTYPE);
}

TEST(ComGuids, TextRoundTrip) {
  const GUID g = {0x12AB34CD, 0x5E6F, 0x0A1B, {0x2C, 0x3D, 0x4E, 0x5F, 0x60, 0x71, 0x82, 0x93}};
  EXPECT_EQ(plat::com::GuidText(g), "{12AB34CD-5E6F-0A1B-2C3D-4E5F60718293}");
  CLSID back;
  ASSERT_EQ(CLSIDFromString("{12ab34cd-5e6f-0a1b-2c3d-4e5f60718293}", &back), S_OK);
  EXPECT_TRUE(IsEqualGUID(back, g));
  EXPECT_FALSE(IsEqualGUID(back, IID_IUnknown));
  // In turn: empty, no braces, one digit short, a G that is no hex digit, and a plus sign where a
  // dash belongs.
  for (const char* bad : {"", "12AB34CD-5E6F-0A1B-2C3D-4E5F60718293", "{12AB34CD-5E6F-0A1B-2C3D-4E5F6071829}",
                          "{12AB34CD-5E6F-0A1B-2C3D-4E5F6071829G}", "{12AB34CD+5E6F-0A1B-2C3D-4E5F60718293}"})
    EXPECT_EQ(CLSIDFromString(bad, &back), CO_E_CLASSSTRING) << bad;
  // These 38 bytes would hold the text but not its terminator, so the result is 0.
  char small[38];
  EXPECT_EQ(StringFromGUID2(g, small, sizeof small), 0);
}

// Lookups that fail before any server code runs, each with its own code.
TEST(ComClient, FailuresOfFindingAndLoading) {
  th::TempDir dir;
  plat::reg::TestStores stores(dir.path());
  using plat::reg::Value;
  const std::string def(plat::reg::kDefaultValue);
  auto put = [&](const std::string& key, const std::string& text) {
    ASSERT_TRUE(plat::reg::SetMachineValue(key, Value::Str(def, text)));
  };
  // Class a gets a bare file name as its server, b an absolute path to a file that does not exist,
  // and c a library that exists but offers no class.
  const std::string a = "{00000000-0000-0000-0000-00000000000A}";
  const std::string b = "{00000000-0000-0000-0000-00000000000B}";
  const std::string c = "{00000000-0000-0000-0000-00000000000C}";
  put("Software\\Classes\\x.Garbled\\CLSID", "not a class");
  put("Software\\Classes\\x.Relative\\CLSID", a);
  put("Software\\Classes\\CLSID\\" + a + "\\InprocServer32", "libm.so.6");
  put("Software\\Classes\\CLSID\\" + b + "\\InprocServer32", (dir / "missing.so").string());
  // A library that is no server.
  std::string libm;
  for (const char* p : {"/lib/x86_64-linux-gnu/libm.so.6", "/usr/lib/x86_64-linux-gnu/libm.so.6"})
    if (std::filesystem::exists(p)) libm = p;
  ASSERT_FALSE(libm.empty());
  put("Software\\Classes\\CLSID\\" + c + "\\InprocServer32", libm);

  CLSID id;
  EXPECT_EQ(CLSIDFromProgID("x.Unknown", &id), CO_E_CLASSSTRING);
  EXPECT_EQ(CLSIDFromProgID("x.Garbled", &id), CO_E_CLASSSTRING);
  EXPECT_EQ(CLSIDFromProgID("", &id), CO_E_CLASSSTRING);
  ASSERT_EQ(CLSIDFromProgID("X.RELATIVE", &id), S_OK);
  EXPECT_EQ(plat::com::GuidText(id), a);

  // Class c appears twice: with ctx 4 it must not be found, although its in-process server is
  // registered. The class ending in D has no key at all.
  struct Case {
    std::string clsid;
    UINT ctx;
    HRESULT hr;
  } cases[] = {
      {a, CLSCTX_INPROC_SERVER, CO_E_DLLNOTFOUND},
      {b, CLSCTX_INPROC_SERVER, CO_E_DLLNOTFOUND},
      {c, CLSCTX_INPROC_SERVER, CO_E_ERRORINDLL},
      {c, 4, REGDB_E_CLASSNOTREG},
      {"{00000000-0000-0000-0000-00000000000D}", CLSCTX_INPROC_SERVER, REGDB_E_CLASSNOTREG},
  };
  for (const Case& k : cases) {
    ASSERT_EQ(CLSIDFromString(k.clsid.c_str(), &id), S_OK);
    // Starts non-null, so the check after the call can tell that a failure clears it.
    void* out = &id;
    EXPECT_EQ(CoCreateInstance(id, nullptr, k.ctx, IID_IUnknown, &out), k.hr) << k.clsid;
    EXPECT_EQ(out, nullptr);
  }
  // id still names the unregistered class of the last round, so E_POINTER shows that a null output
  // is rejected before the class is looked up.
  EXPECT_EQ(CoCreateInstance(id, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, nullptr), E_POINTER);
  CoFreeUnusedLibraries();
}

TEST(ComDispatch, NamesAndParameterChecks) {
  const plat::com::DispMember table[] = {{"FileName", 1}, {"GetEntry", 2}};
  char n1[] = "getentry", n2[] = "Section", n3[] = "Nothing";
  OLECHAR* names[] = {n1, n2};
  DISPID ids[2];
  EXPECT_EQ(plat::com::FindDispIds(table, 2, IID_NULL, names, 1, ids), S_OK);
  EXPECT_EQ(ids[0], 2);
  EXPECT_EQ(plat::com::FindDispIds(table, 2, IID_NULL, names, 2, ids), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(ids[0], 2);
  EXPECT_EQ(ids[1], DISPID_UNKNOWN);
  names[0] = n3;
  EXPECT_EQ(plat::com::FindDispIds(table, 2, IID_NULL, names, 1, ids), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(ids[0], DISPID_UNKNOWN);
  EXPECT_EQ(plat::com::FindDispIds(table, 2, IID_IDispatch, names, 1, ids), DISP_E_UNKNOWNINTERFACE);

  VARIANT args[2];
  VariantInit(&args[0]);
  VariantInit(&args[1]);
  DISPID put = DISPID_PROPERTYPUT, other = 5;
  // The fields are the arguments, the named ids, then the count of each; putOne and named differ
  // only in the id.
  DISPPARAMS none{nullptr, nullptr, 0, 0}, two{args, nullptr, 2, 0}, putOne{args, &put, 1, 1},
      named{args, &other, 1, 1};
  EXPECT_EQ(plat::com::CheckParams(&none, 0, DISPATCH_METHOD), S_OK);
  EXPECT_EQ(plat::com::CheckParams(&two, 3, DISPATCH_METHOD), DISP_E_BADPARAMCOUNT);
  EXPECT_EQ(plat::com::CheckParams(&putOne, 1, DISPATCH_PROPERTYPUT), S_OK);
  EXPECT_EQ(plat::com::CheckParams(&putOne, 1, DISPATCH_METHOD), DISP_E_NONAMEDARGS);
  EXPECT_EQ(plat::com::CheckParams(&named, 1, DISPATCH_PROPERTYPUT), DISP_E_NONAMEDARGS);
  EXPECT_EQ(plat::com::CheckParams(nullptr, 0, DISPATCH_METHOD), E_POINTER);
}

}  // namespace
