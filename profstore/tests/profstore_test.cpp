// A host of the INI profile class that reaches the server only as a host
// would: through dlopen, its entry points and the component layer.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "com/support.h"
#include "harness.h"
#include "profstore.h"
#include "registry/registry.h"
#include "registry/teststores.h"

namespace {

using plat::com::Bstr;
using plat::com::ComPtr;
using plat::com::Variant;
using plat::com::View;

/// A handle of our own on a built server, for its entry points.
class Library {
 public:
  // Takes one reference on the library, which the destructor gives back. A failed dlopen does not
  // throw: callers check loaded() before they use the handle.
  explicit Library(const char* path, int flags = RTLD_NOW | RTLD_LOCAL) : h_(dlopen(path, flags)) {}
  ~Library() {
    if (h_) dlclose(h_);
  }
  // A copy would share the handle, and two destructors would close it twice.
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  bool loaded() const { return h_ != nullptr; }
  // Needs a loaded library: dlsym treats a null handle as a search through the program's default
  // scope. A name that is not found gives a null pointer, which Call checks and the direct callers
  // do not.
  template <class F>
  F Entry(const char* name) const {
    return reinterpret_cast<F>(dlsym(h_, name));
  }
  HRESULT Call(const char* name) const {
    auto f = Entry<HRESULT (*)()>(name);
    // A lacking entry point shows up as E_FAIL, distinct from the codes the tests expect.
    return f ? f() : E_FAIL;
  }

 private:
  void* h_;
};

// RTLD_NOLOAD finds a library that is already in the process but does not bring it in. The
// reference it takes is dropped at once, so asking does not change the answer.
bool IsLoaded(const char* path) { return Library(path, RTLD_NOW | RTLD_NOLOAD).loaded(); }

std::string Def(const std::string& key) {
  // The marker text makes a comparison fail with a readable message where the key or its default
  // value is absent.
  return plat::reg::MachineString(key, plat::reg::kDefaultValue).value_or("<missing>");
}

// The text form of CLSID_INITool; the two have to agree.
const std::string kClassKey = "Software\\Classes\\CLSID\\{CE453AAC-E978-41AA-8B48-0E11C869662E}";

// Makes a string variant from text with an explicit length, so that the tests can pass values with
// a zero byte in them.
Variant Text(std::string_view s) {
  Variant v;
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocStringLen(s.data(), UINT(s.size()));
  return v;
}

// Gives each test a new folder and its own registry stores, with the INI class registered and the
// cipher class not. The helpers wrap the calls so that tests can use plain C++ strings.
class ProfstoreTest : public ::testing::Test {
 protected:
  // The handle closes at the end of this function. From then on the server is loaded through its
  // registration, as for a real host.
  void SetUp() override {
    Library server(PROFSTORE_LIBRARY);
    ASSERT_TRUE(server.loaded()) << dlerror();
    ASSERT_EQ(server.Call("DllRegisterServer"), S_OK);
  }
  // By now the test body has released its objects, so the servers it used can be unloaded and the
  // next test does not start with them in the process.
  void TearDown() override { CoFreeUnusedLibraries(); }

  // An empty file stands for t.ini in the test's folder. A failed assertion returns from this
  // helper alone, not from the test that called it.
  void Create(ComPtr<IINITool>* tool, const std::string& file = "") {
    ASSERT_EQ(plat::com::CreateByProgID(PROFSTORE_PROGID, IID_IINITool, tool->out()), S_OK);
    Bstr name(file.empty() ? ini() : file);
    ASSERT_EQ((*tool)->put_FileName(name.get()), S_OK);
  }
  // Called just by the test that wants a cipher; elsewhere the encrypted calls run without one.
  void RegisterCipher() {
    Library cipher(FAKE_CIPHER_LIBRARY);
    ASSERT_TRUE(cipher.loaded()) << dlerror();
    ASSERT_EQ(cipher.Call("DllRegisterServer"), S_OK);
  }
  // Looks at the copy of the library that the component layer loaded. Loading it here instead
  // would give a new copy with an empty record and hide that no call was made.
  std::string CipherLastCall() {
    Library cipher(FAKE_CIPHER_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
    if (!cipher.loaded()) return "<not loaded>";
    // The text is copied into the returned string before the handle closes.
    return cipher.Entry<const char* (*)()>("FakeCipherLastCall")();
  }
  int CipherInstances() {
    Library cipher(FAKE_CIPHER_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
    // -1 tells a library that is not loaded from one that has made no objects.
    return cipher.loaded() ? cipher.Entry<int (*)()>("FakeCipherInstances")() : -1;
  }

  static std::string Get(IINITool* t, std::string_view section, std::string_view entry,
                         std::string_view def) {
    Bstr s(section), e(entry), d(def);
    Variant out;
    EXPECT_EQ(t->GetEntry(s.slot(), e.slot(), d.slot(), &out), S_OK);
    EXPECT_EQ(out.vt, VT_BSTR);
    return std::string(View(out.bstrVal));
  }
  static bool Set(IINITool* t, std::string_view section, std::string_view name, VARIANT* value) {
    Bstr s(section), n(name);
    // 7 is neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0), so a call that leaves its result unset
    // is noticed.
    VARIANT_BOOL ok = 7;
    EXPECT_EQ(t->SetEntry(s.slot(), n.slot(), value, &ok), S_OK);
    EXPECT_TRUE(ok == VARIANT_TRUE || ok == VARIANT_FALSE);
    return ok == VARIANT_TRUE;
  }
  static bool Set(IINITool* t, std::string_view section, std::string_view name, std::string_view value) {
    Variant v = Text(value);
    return Set(t, section, name, &v);
  }
  static std::string GetSealed(IINITool* t, std::string_view section, std::string_view entry,
                               std::string_view def) {
    Bstr s(section), e(entry), d(def), out;
    EXPECT_EQ(t->GetEncrypted(s.slot(), e.slot(), d.slot(), out.out()), S_OK);
    // Copied before the string object that owns the result goes out of scope.
    return std::string(out.view());
  }
  static bool SetSealed(IINITool* t, std::string_view section, std::string_view name,
                        std::string_view value) {
    Bstr s(section), n(name);
    Variant v = Text(value);
    VARIANT_BOOL ok = 7;
    EXPECT_EQ(t->SetEncrypted(s.slot(), n.slot(), &v, &ok), S_OK);
    return ok == VARIANT_TRUE;
  }
  std::string ini() const { return (dir / "t.ini").string(); }

  // Declared ahead of stores, which is built from its path; members are destroyed in reverse, so
  // the folder outlives the stores.
  th::TempDir dir;
  plat::reg::TestStores stores{dir.path()};
};

TEST_F(ProfstoreTest, RegistrationWritesAndRemovesTheClassKeys) {
  // A value that has nothing to do with the class, to show further down that unregistering removes
  // the class keys and leaves the rest of the store.
  ASSERT_TRUE(plat::reg::SetMachineValue("Software\\Quenlar\\NK", plat::reg::Value::Str("folder", "/opt/nk")));
  EXPECT_EQ(Def(kClassKey), "INITool");
  // The path is compared in canonical form, so links in the build folder do not matter.
  EXPECT_EQ(Def(kClassKey + "\\InprocServer32"), std::filesystem::canonical(PROFSTORE_LIBRARY).string());
  // The value name is written in lower case here to show that reading ignores case, as the ProgID
  // lookup below does.
  EXPECT_EQ(plat::reg::MachineString(kClassKey + "\\InprocServer32", "threadingmodel").value_or("?"),
            "Apartment");
  EXPECT_EQ(Def(kClassKey + "\\ProgID"), "profstore.INITool");
  EXPECT_EQ(Def("Software\\Classes\\profstore.INITool\\CLSID"), "{CE453AAC-E978-41AA-8B48-0E11C869662E}");
  CLSID clsid;
  ASSERT_EQ(CLSIDFromProgID("PROFSTORE.initool", &clsid), S_OK);
  EXPECT_TRUE(IsEqualGUID(clsid, CLSID_INITool));

  Library server(PROFSTORE_LIBRARY);
  ASSERT_EQ(server.Call("DllUnregisterServer"), S_OK);
  EXPECT_FALSE(plat::reg::MachineKeyExists(kClassKey));
  EXPECT_FALSE(plat::reg::MachineKeyExists(kClassKey + "\\InprocServer32"));
  EXPECT_FALSE(plat::reg::MachineKeyExists("Software\\Classes\\profstore.INITool"));
  EXPECT_EQ(plat::reg::MachineString("Software\\Quenlar\\NK", "folder").value_or("?"), "/opt/nk");
  EXPECT_EQ(CLSIDFromProgID(PROFSTORE_PROGID, &clsid), CO_E_CLASSSTRING);
  void* out = nullptr;
  EXPECT_EQ(CoCreateInstance(CLSID_INITool, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &out),
            REGDB_E_CLASSNOTREG);
  // Unregistering is repeatable: finding no keys counts as success.
  EXPECT_EQ(server.Call("DllUnregisterServer"), S_OK);  // nothing left to remove

  // A store that cannot be written: registration fails.
  std::filesystem::create_directories(dir / "ro");
  // A regular file where the store's path needs a folder. This makes writing fail for the
  // superuser too, which removing write permission would not.
  th::WriteFile(dir / "ro/file", "");
  setenv(plat::reg::kMachineStoreVar, (dir / "ro/file/registry.ini").c_str(), 1);
  EXPECT_EQ(server.Call("DllRegisterServer"), SELFREG_E_CLASS);
}

TEST_F(ProfstoreTest, ObjectLifetimeIdentityAndUnloading) {
  {
    ComPtr<IINITool> tool;
    Create(&tool);
    EXPECT_TRUE(IsLoaded(PROFSTORE_LIBRARY));
    // AddRef and Release return the new count: 2 with the extra reference, then back to the one
    // that tool holds.
    EXPECT_EQ(tool->AddRef(), 2u);
    EXPECT_EQ(tool->Release(), 1u);

    ComPtr<IDispatch> disp;
    ComPtr<IUnknown> unk1, unk2;
    ASSERT_EQ(tool->QueryInterface(IID_IDispatch, disp.out()), S_OK);
    ASSERT_EQ(tool->QueryInterface(IID_IUnknown, unk1.out()), S_OK);
    ASSERT_EQ(disp->QueryInterface(IID_IUnknown, unk2.out()), S_OK);
    // COM's identity rule: asking for IUnknown gives the same pointer whichever interface of the
    // object is asked.
    EXPECT_EQ(unk1.get(), unk2.get());
    EXPECT_EQ(unk1->AddRef(), 5u);  // tool, disp, unk1, unk2 and this one
    EXPECT_EQ(unk1->Release(), 4u);

    // Starts out non-null, so the check below proves that a refused query clears the pointer.
    void* out = &out;
    EXPECT_EQ(tool->QueryInterface(IID_IClassFactory, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(tool->QueryInterface(IID_IDispatch, nullptr), E_POINTER);
    UINT count = 9;
    EXPECT_EQ(disp->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 0u);

    // A handle of the test's own keeps the code mapped while its entry points are called, whatever
    // the component layer does with its reference.
    Library server(PROFSTORE_LIBRARY);
    EXPECT_EQ(server.Call("DllCanUnloadNow"), S_FALSE);
  }
  Library server(PROFSTORE_LIBRARY);
  EXPECT_EQ(server.Call("DllCanUnloadNow"), S_OK);

  // The class factory: no aggregation, and a lock keeps the server loaded.
  auto getClass = server.Entry<LPFNGETCLASSOBJECT>("DllGetClassObject");
  ComPtr<IClassFactory> factory;
  // Any identifier other than the class's own will do here; this one is simply at hand.
  EXPECT_EQ(getClass(IID_IDispatch, IID_IClassFactory, factory.out()), CLASS_E_CLASSNOTAVAILABLE);
  ASSERT_EQ(getClass(CLSID_INITool, IID_IClassFactory, factory.out()), S_OK);
  ComPtr<IUnknown> inner;
  // The factory is asked to aggregate with some non-null outer object; which one makes no
  // difference, since the call is refused.
  IUnknown* outer = factory.get();
  EXPECT_EQ(factory->CreateInstance(outer, IID_IUnknown, inner.out()), CLASS_E_NOAGGREGATION);
  EXPECT_FALSE(inner);
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IClassFactory, inner.out()), E_NOINTERFACE);
  EXPECT_EQ(factory->LockServer(1), S_OK);
  // With the factory released, the lock is the one thing left that holds the server.
  factory.reset();
  EXPECT_EQ(server.Call("DllCanUnloadNow"), S_FALSE);
  // The lock belongs to the module and not to the factory that set it, so another factory object
  // can take it back.
  ASSERT_EQ(getClass(CLSID_INITool, IID_IClassFactory, factory.out()), S_OK);
  EXPECT_EQ(factory->LockServer(0), S_OK);
  factory.reset();
  EXPECT_EQ(server.Call("DllCanUnloadNow"), S_OK);
}

TEST_F(ProfstoreTest, UnusedServerIsUnloaded) {
  {
    ComPtr<IINITool> tool;
    Create(&tool);
    // Must do nothing here, as tool is still alive. The same call after the block unloads the
    // server.
    CoFreeUnusedLibraries();
    EXPECT_TRUE(IsLoaded(PROFSTORE_LIBRARY));
  }
  CoFreeUnusedLibraries();
  EXPECT_FALSE(IsLoaded(PROFSTORE_LIBRARY));
}

TEST_F(ProfstoreTest, PropertiesAtCreationAndSet) {
  ComPtr<IINITool> tool;
  ASSERT_EQ(plat::com::CreateByProgID(PROFSTORE_PROGID, IID_IINITool, tool.out()), S_OK);
  Bstr file, set, key;
  ASSERT_EQ(tool->get_FileName(file.out()), S_OK);
  ASSERT_EQ(tool->get_CharSet(set.out()), S_OK);
  ASSERT_EQ(tool->get_CryptKey(key.out()), S_OK);
  EXPECT_EQ(file.view(), "");
  EXPECT_EQ(key.view(), "");
  EXPECT_EQ(set.view().size(), 64u);
  // A set drops duplicates, so a size of 64 shows that the characters are all different, which a
  // shifting cipher needs to be reversible.
  EXPECT_EQ(std::set<char>(set.view().begin(), set.view().end()).size(), 64u);
  Bstr a("/tmp/x.ini"), b("abc"), c("k");
  ASSERT_EQ(tool->put_FileName(a.get()), S_OK);
  ASSERT_EQ(tool->put_CharSet(b.get()), S_OK);
  ASSERT_EQ(tool->put_CryptKey(c.get()), S_OK);
  ASSERT_EQ(tool->get_FileName(file.out()), S_OK);
  ASSERT_EQ(tool->get_CharSet(set.out()), S_OK);
  ASSERT_EQ(tool->get_CryptKey(key.out()), S_OK);
  EXPECT_EQ(file.view(), "/tmp/x.ini");
  EXPECT_EQ(set.view(), "abc");
  EXPECT_EQ(key.view(), "k");
  EXPECT_EQ(tool->get_FileName(nullptr), E_POINTER);
}

TEST_F(ProfstoreTest, GetEntryFallsBackOnTheDefault) {
  // Longer than the 254 characters that a fixed buffer for profile strings would give back.
  const std::string longValue(300, 'L');
  // Covers the ways a value can count as none: empty, blanks alone, and the word Unknown.
  // "unknown" in lower case is an ordinary value, and names are found whatever their case.
  dir.Write("t.ini",
            "[Main]\r\nEmpty=\r\nBlanks=   \r\nWord=Unknown\r\nLower=unknown\r\n"
            "Padded=   two words \t\r\nLong=" + longValue + "\r\n");
  ComPtr<IINITool> tool;
  Create(&tool);
  struct Case {
    const char* section;
    const char* entry;
    std::string expect;
  } cases[] = {
      {"Main", "Empty", "dflt"},  {"Main", "Blanks", "dflt"},        {"Main", "Word", "dflt"},
      {"Main", "Lower", "unknown"}, {"main", "PADDED", "two words"}, {"Main", "Missing", "dflt"},
      {"Other", "Empty", "dflt"},   {"Main", "Long", longValue},  // whole, not cut at 254
  };
  for (const Case& c : cases) EXPECT_EQ(Get(tool.get(), c.section, c.entry, "dflt"), c.expect) << c.entry;

  ComPtr<IINITool> nowhere;
  Create(&nowhere, (dir / "missing.ini").string());
  EXPECT_EQ(Get(nowhere.get(), "Main", "Long", "dflt"), "dflt");
  // An object without a file name is no error for GetEntry either: it answers with the default.
  Bstr empty;
  ASSERT_EQ(nowhere->put_FileName(empty.get()), S_OK);
  EXPECT_EQ(Get(nowhere.get(), "Main", "Long", "x"), "x");

  // The names passed by reference come back as they were.
  Bstr s("Main"), e("Padded"), d("dflt");
  // Compares the pointer as well as the text, so a string freed and allocated anew by the callee
  // would normally be noticed too.
  BSTR before = s.get();
  Variant out;
  ASSERT_EQ(tool->GetEntry(s.slot(), e.slot(), d.slot(), &out), S_OK);
  EXPECT_EQ(s.get(), before);
  EXPECT_EQ(s.view(), "Main");
  EXPECT_EQ(tool->GetEntry(s.slot(), nullptr, d.slot(), &out), E_POINTER);
}

TEST_F(ProfstoreTest, SetEntryWritesTextOfAnyValue) {
  ComPtr<IINITool> tool;
  Create(&tool);
  // Must outlive the table below, as one variant holds a pointer to it.
  int32_t byRef = -12;
  // Sets the type first and then lets fill store the payload. The unique_ptr clears the variant
  // through its destructor, which frees the string in the Text case.
  auto make = [](VARTYPE vt, auto fill) {
    Variant* v = new Variant;
    v->vt = vt;
    fill(*v);
    return std::unique_ptr<Variant>(v);
  };
  struct Case {
    const char* name;
    std::unique_ptr<Variant> value;
    bool ok;
    const char* stored;
  };
  Case cases[] = {
      {"Text", make(VT_BSTR, [](VARIANT& v) { v.bstrVal = SysAllocString("a=b; c"); }), true, "a=b; c"},
      {"Int", make(VT_I4, [](VARIANT& v) { v.lVal = 42; }), true, "42"},
      {"Real", make(VT_R8, [](VARIANT& v) { v.dblVal = 0.5; }), true, "0.5"},
      {"Flag", make(VT_BOOL, [](VARIANT& v) { v.boolVal = VARIANT_TRUE; }), true, "True"},
      {"Nothing", make(VT_EMPTY, [](VARIANT&) {}), true, ""},
      {"ByRef", make(VT_BYREF | VT_I4, [&](VARIANT& v) { v.plVal = &byRef; }), true, "-12"},
      {"Null", make(VT_NULL, [](VARIANT&) {}), false, nullptr},
      {"Object", make(VT_UNKNOWN, [](VARIANT& v) { v.punkVal = nullptr; }), false, nullptr},
  };
  for (Case& c : cases) {
    EXPECT_EQ(Set(tool.get(), "Values", c.name, c.value.get()), c.ok) << c.name;
    if (c.stored) {
      EXPECT_EQ(Get(tool.get(), "Values", c.name, "<none>"), *c.stored ? c.stored : "<none>");
    }
  }
  // Null and Object have no line: a value that cannot become text is refused before the file is
  // touched.
  EXPECT_EQ(dir.Read("t.ini"), "[Values]\nText=a=b; c\nInt=42\nReal=0.5\nFlag=True\nNothing=\nByRef=-12\n");

  // Refused: what would add lines, sections or keys to the file.
  const std::string before = dir.Read("t.ini");
  // Each case has a character that would change the structure of the file: a line break, a closing
  // bracket in a section, an equals sign in a key, or a zero byte. The strings with a zero byte
  // need an explicit length, or they would end at it.
  struct Bad {
    std::string section, name, value;
  } bad[] = {
      {"Values", "Text", "x\r\n[Admin]\r\nrole=root"}, {"Values", "Text", "x\ny=1"}, {"Values", "Te\nxt", "v"},
      {"Val\rues", "Text", "v"}, {"Values]x", "Text", "v"}, {"Values", "Te=xt", "v"},
      {"Values", std::string("T\0x", 3), "v"}, {"Values", "Text", std::string("v\0w", 3)},
  };
  for (const Bad& b : bad) EXPECT_FALSE(Set(tool.get(), b.section, b.name, b.value)) << b.value;
  EXPECT_EQ(dir.Read("t.ini"), before);

  // No folder, no file.
  ComPtr<IINITool> lost;
  Create(&lost, (dir / "no/such/folder/x.ini").string());
  EXPECT_FALSE(Set(lost.get(), "A", "k", "v"));
  // A failed write must not leave part of the path behind.
  EXPECT_FALSE(std::filesystem::exists(dir / "no"));
}

TEST_F(ProfstoreTest, WindowsMadeFileReadsAndKeepsItsBytes) {
  // Lines end in CR LF, and there are a comment, blanks around a key and a trailing blank. All of
  // these have to come through the writes below unchanged.
  const std::string head =
      "; written on the old machine\r\n"
      "[Settings]\r\n"
      "  LastFolder = C:\\Projects\\Demo \r\n"
      "RecentCount=4\r\n";
  const std::string tail =
      "# a comment\r\n"
      "\r\n"
      "[Colours]\r\n"
      "Back=#FFEEDD\r\n";
  dir.Write("t.ini", head + tail);
  ComPtr<IINITool> tool;
  Create(&tool);
  EXPECT_EQ(Get(tool.get(), "SETTINGS", "lastfolder", "?"), "C:\\Projects\\Demo");
  EXPECT_EQ(Get(tool.get(), "colours", "BACK", "?"), "#FFEEDD");
  EXPECT_TRUE(Set(tool.get(), "settings", "recentcount", "5"));
  EXPECT_TRUE(Set(tool.get(), "Settings", "New", "yes"));
  EXPECT_TRUE(Set(tool.get(), "Added", "K", "v"));
  // RecentCount changes in place and keeps its spelling. New goes right after the last key of its
  // section, ahead of the comment, and Added goes to the end. The new lines take the file's CR LF
  // endings.
  EXPECT_EQ(dir.Read("t.ini"),
            "; written on the old machine\r\n[Settings]\r\n  LastFolder = C:\\Projects\\Demo \r\n"
            "RecentCount=5\r\nNew=yes\r\n" + tail + "[Added]\r\nK=v\r\n");
}

TEST_F(ProfstoreTest, AnIndependentReaderReadsWhatWasWritten) {
  std::string python = th::RequireTool("python3", "python3");
  ASSERT_FALSE(python.empty());
  ComPtr<IINITool> tool;
  Create(&tool);
  // The entries go back to Main after another section, and once with other case. They must land in
  // the one existing section.
  const std::pair<std::string, std::pair<std::string, std::string>> entries[] = {
      {"Main", {"Port", "COM3"}},
      {"Main", {"Path", "C:\\Program Files\\demo=1; not a comment"}},
      {"Second Section", {"MixedCase", "Klänge und Töne"}},
      {"main", {"port", "COM4"}},  // replaces the first
      {"Main", {"Colon", "a:b"}},
      {"Empty", {"Nothing", ""}},
  };
  for (const auto& [section, kv] : entries) ASSERT_TRUE(Set(tool.get(), section, kv.first, kv.second));
  // The strict parser raises an error on a repeated section or key, so a status of 0 shows that
  // none was written twice. Keeping option names as they are exposes changes of case, and the
  // single delimiter leaves "a:b" alone.
  dir.Write("read.py",
            "import configparser, sys\n"
            "p = configparser.ConfigParser(interpolation=None, delimiters=('=',), strict=True)\n"
            "p.optionxform = str\n"
            "with open(sys.argv[1], encoding='utf-8') as f:\n"
            "    p.read_file(f)\n"
            "for s in p.sections():\n"
            "    for k, v in p.items(s):\n"
            "        print(f'{s}|{k}|{v}')\n");
  th::RunResult r = th::Run(python, {"read.py", ini()}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  // Port holds COM4 under its first spelling and in its first place. Colon was written after
  // Second Section but comes out within Main.
  EXPECT_EQ(r.out,
            "Main|Port|COM4\n"
            "Main|Path|C:\\Program Files\\demo=1; not a comment\n"
            "Main|Colon|a:b\n"
            "Second Section|MixedCase|Klänge und Töne\n"
            "Empty|Nothing|\n");
}

TEST_F(ProfstoreTest, LateBoundCallsReachEveryMember) {
  dir.Write("t.ini", "[Main]\nKey=  value \n");
  ComPtr<IDispatch> disp;
  ASSERT_EQ(plat::com::CreateByProgID(PROFSTORE_PROGID, IID_IDispatch, disp.out()), S_OK);
  ASSERT_EQ(plat::com::PutProperty(disp.get(), "filename", ini()), S_OK);
  ASSERT_EQ(plat::com::PutProperty(disp.get(), "CryptKey", "k"), S_OK);

  // Property reads, with the flags the scripting hosts pass.
  for (auto [name, expect] : {std::pair{"FILENAME", ini()}, std::pair{"CryptKey", std::string("k")}}) {
    DISPID id;
    ASSERT_EQ(plat::com::DispIdOf(disp.get(), name, &id), S_OK);
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    Variant out;
    ASSERT_EQ(disp->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYGET | DISPATCH_METHOD, &none, &out, nullptr,
                           nullptr),
              S_OK);
    EXPECT_EQ(View(out.bstrVal), expect);
  }

  Variant got;
  ASSERT_EQ(plat::com::CallMethod(disp.get(), "getentry", {"main", "KEY", "d"}, &got), S_OK);
  EXPECT_EQ(got.vt, VT_BSTR);
  EXPECT_EQ(View(got.bstrVal), "value");
  Variant set;
  ASSERT_EQ(plat::com::CallMethod(disp.get(), "SetEntry", {"Main", "Other", "two"}, &set), S_OK);
  EXPECT_EQ(set.vt, VT_BOOL);
  EXPECT_EQ(set.boolVal, VARIANT_TRUE);
  // Reading trims the value but leaves the file alone: the blanks around "value" are still there
  // after another key has been added.
  EXPECT_EQ(dir.Read("t.ini"), "[Main]\nKey=  value \nOther=two\n");
  // Without the cipher class the encrypted pair fails softly.
  ASSERT_EQ(plat::com::CallMethod(disp.get(), "GetEncrypted", {"Main", "Key", "d"}, &got), S_OK);
  EXPECT_EQ(View(got.bstrVal), "False");
  ASSERT_EQ(plat::com::CallMethod(disp.get(), "SetEncrypted", {"Main", "Key", "x"}, &set), S_OK);
  EXPECT_EQ(set.boolVal, VARIANT_FALSE);

  // Arguments by reference, a number as the entry, and what is refused.
  DISPID setId;
  ASSERT_EQ(plat::com::DispIdOf(disp.get(), "SetEntry", &setId), S_OK);
  Bstr section("Main"), name("Num");
  // Arguments are stored last first: args[2] is the section, args[1] the name and args[0] the
  // entry.
  VARIANT args[3];
  args[2].vt = VT_BYREF | VT_BSTR;
  args[2].pbstrVal = section.slot();
  args[1].vt = VT_BYREF | VT_BSTR;
  args[1].pbstrVal = name.slot();
  // A 16-bit number passes through SetEntry's own conversion and is stored as the text "7".
  args[0].vt = VT_I2;
  args[0].iVal = 7;
  DISPPARAMS params{args, nullptr, 3, 0};
  ASSERT_EQ(disp->Invoke(setId, IID_NULL, 0, DISPATCH_METHOD, &params, &set, nullptr, nullptr), S_OK);
  EXPECT_EQ(set.boolVal, VARIANT_TRUE);
  EXPECT_EQ(section.view(), "Main");
  EXPECT_EQ(dir.Read("t.ini"), "[Main]\nKey=  value \nOther=two\nNum=7\n");

  UINT argErr = 99;
  args[1].vt = VT_NULL;
  EXPECT_EQ(disp->Invoke(setId, IID_NULL, 0, DISPATCH_METHOD, &params, &set, nullptr, &argErr),
            DISP_E_TYPEMISMATCH);
  // The index counts within the reversed array, so it can be used directly to find the offending
  // element; 99 would mean that it was not set.
  EXPECT_EQ(argErr, 1u);
  params.cArgs = 2;
  // Drops the entry and leaves section and name, one argument too few.
  params.rgvarg = args + 1;
  EXPECT_EQ(disp->Invoke(setId, IID_NULL, 0, DISPATCH_METHOD, &params, &set, nullptr, nullptr),
            DISP_E_BADPARAMCOUNT);
  // The flags are checked before the count: with two arguments still in place, the answer is an
  // unknown member and not a bad count.
  EXPECT_EQ(disp->Invoke(setId, IID_NULL, 0, DISPATCH_PROPERTYPUT, &params, &set, nullptr, nullptr),
            DISP_E_MEMBERNOTFOUND);
  EXPECT_EQ(disp->Invoke(99, IID_NULL, 0, DISPATCH_METHOD, &params, &set, nullptr, nullptr),
            DISP_E_MEMBERNOTFOUND);
  EXPECT_EQ(disp->Invoke(setId, IID_IDispatch, 0, DISPATCH_METHOD, &params, &set, nullptr, nullptr),
            DISP_E_UNKNOWNINTERFACE);
  DISPID id;
  EXPECT_EQ(plat::com::DispIdOf(disp.get(), "Delete", &id), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(plat::com::PutProperty(disp.get(), "GetEntry", "x"), DISP_E_MEMBERNOTFOUND);
}

TEST_F(ProfstoreTest, EncryptedPairWithoutTheCipherLeavesTheFile) {
  dir.Write("t.ini", "[S]\nk=v\n");
  ComPtr<IINITool> tool;
  Create(&tool);
  // "False", not the default "d": without a cipher the default cannot be deciphered either.
  EXPECT_EQ(GetSealed(tool.get(), "S", "k", "d"), "False");
  EXPECT_FALSE(SetSealed(tool.get(), "S", "k", "secret"));
  EXPECT_FALSE(SetSealed(tool.get(), "S", "new", "secret"));
  EXPECT_EQ(dir.Read("t.ini"), "[S]\nk=v\n");
}

TEST_F(ProfstoreTest, EncryptedPairThroughTheCipher) {
  RegisterCipher();
  ComPtr<IINITool> tool;
  Create(&tool);
  Bstr key("s3cret"), set;
  ASSERT_EQ(tool->put_CryptKey(key.get()), S_OK);
  ASSERT_EQ(tool->get_CharSet(set.out()), S_OK);
  const std::string charSet(set.view());

  ASSERT_TRUE(SetSealed(tool.get(), "Login", "Password", "Open Sesame"));
  // The record shows the order of the arguments, key before text, and that the character set
  // reached the cipher object before the call.
  EXPECT_EQ(CipherLastCall(), "Encrypt|" + charSet + "|s3cret|Open Sesame");
  const std::string file = dir.Read("t.ini");
  EXPECT_EQ(file.find("Sesame"), std::string::npos) << file;
  EXPECT_EQ(file.find("s3cret"), std::string::npos) << file;  // the key is never stored
  // Read with the plain call, which does not decipher, to get the text as it stands in the file.
  const std::string sealed = Get(tool.get(), "Login", "Password", "");
  EXPECT_NE(sealed, "");
  EXPECT_NE(sealed, "Open Sesame");

  // The library must still be loaded for this count to go on; releasing the last cipher object
  // does not unload it, and nothing here asks for that.
  int before = CipherInstances();
  EXPECT_EQ(GetSealed(tool.get(), "Login", "Password", "x"), "Open Sesame");
  EXPECT_EQ(CipherLastCall(), "Decrypt|" + charSet + "|s3cret|" + sealed);
  EXPECT_EQ(CipherInstances(), before + 1);  // a new cipher object for every call

  // A missing value: the default is what gets deciphered.
  GetSealed(tool.get(), "Login", "Missing", "dflt");
  EXPECT_EQ(CipherLastCall(), "Decrypt|" + charSet + "|s3cret|dflt");
  // Blanks around a stored value are trimmed before deciphering.
  ASSERT_TRUE(Set(tool.get(), "Login", "Padded", "  " + sealed + "  "));
  EXPECT_EQ(GetSealed(tool.get(), "Login", "Padded", "x"), "Open Sesame");

  // The object's own character set goes to the cipher; a number is enciphered as its text.
  Bstr digits("0123456789");
  ASSERT_EQ(tool->put_CharSet(digits.get()), S_OK);
  Bstr s("Pin"), n("Code");
  Variant number;
  number.vt = VT_I4;
  number.lVal = 1234;
  VARIANT_BOOL ok = VARIANT_FALSE;
  // Called directly because the SetSealed helper passes text only.
  ASSERT_EQ(tool->SetEncrypted(s.slot(), n.slot(), &number, &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  EXPECT_EQ(CipherLastCall(), "Encrypt|0123456789|s3cret|1234");
  // Characters from outside the digits occur in the key but not in the text, and the round trip
  // still gives back 1234.
  EXPECT_EQ(GetSealed(tool.get(), "Pin", "Code", ""), "1234");
  // What SetEntry refuses, SetEncrypted refuses too.
  EXPECT_FALSE(SetSealed(tool.get(), "Pin", "Co=de", "1"));

  // Late bound, as a script would call it.
  ComPtr<IDispatch> disp;
  ASSERT_EQ(tool->QueryInterface(IID_IDispatch, disp.out()), S_OK);
  Variant got;
  ASSERT_EQ(plat::com::CallMethod(disp.get(), "GetEncrypted", {"Pin", "Code", ""}, &got), S_OK);
  EXPECT_EQ(View(got.bstrVal), "1234");
  Variant done;
  ASSERT_EQ(plat::com::CallMethod(disp.get(), "setencrypted", {"Pin", "Other", "99"}, &done), S_OK);
  EXPECT_EQ(done.boolVal, VARIANT_TRUE);

  // Once the cipher class is gone again, the pair fails softly.
  Library cipher(FAKE_CIPHER_LIBRARY);
  ASSERT_EQ(cipher.Call("DllUnregisterServer"), S_OK);
  EXPECT_EQ(GetSealed(tool.get(), "Pin", "Code", ""), "False");
}

TEST_F(ProfstoreTest, HostInC) {
  // A separate process, so it has to be told which store holds the registration made in SetUp.
  th::RunResult r = th::Run(C_HOST, {ini()}, dir.path(), "",
                            {{plat::reg::kMachineStoreVar, (dir / "machine.ini").string()}});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // In order: S_OK with VARIANT_TRUE, the number read back as text, the default for an absent key,
  // and the counts after each of the two releases.
  EXPECT_EQ(r.out, "set: 0 -1\nget: 0 42\ninvoke: 0 fallback\nrelease: 1 0\n");
  EXPECT_EQ(dir.Read("t.ini"), "[Host]\nAnswer=42\n");
}

}  // namespace
