// A stand-in for the outside cipher class "SimpleCrypt.Crypter": late bound
// only, CharSet as a property, Encrypt and Decrypt of (key, text). Its
// cipher shifts characters of the character set by the key's characters, so
// a wrong character set or key shows in the result. It remembers its last
// call for the tests, which read it through FakeCipherLastCall.
#include <atomic>
#include <iterator>
#include <mutex>
#include <string>

#include "com/support.h"

namespace {

using plat::com::View;

// {1F6E403F-09C0-46A1-B3E9-861D8B15D692}
const CLSID kClsid = {0x1F6E403F, 0x09C0, 0x46A1, {0xB3, 0xE9, 0x86, 0x1D, 0x8B, 0x15, 0xD6, 0x92}};
enum { kCharSet = 1, kEncrypt = 2, kDecrypt = 3 };
const plat::com::DispMember kMembers[] = {{"CharSet", kCharSet}, {"Encrypt", kEncrypt}, {"Decrypt", kDecrypt}};

// Guards g_lastCall. The instance counter is atomic and needs no lock.
std::mutex g_mutex;
std::string g_lastCall;
std::atomic<int> g_instances{0};

// Moves each character of text by 1 plus the position of the matching key character, going round
// at the end of the set. With the set 0123456789 and the key s3cret, '2' in "1234" meets '3': 2 +
// 4 = 6 gives '6'. Decryption moves back by the same amount.
std::string Shift(const std::string& set, const std::string& key, const std::string& text, bool back) {
  std::string out = text;
  if (set.empty()) return out;
  const long n = long(set.size());
  for (size_t i = 0; i < out.size(); ++i) {
    size_t p = set.find(out[i]);
    // Characters outside the set pass through as they are, in both directions, so they survive the
    // round trip.
    if (p == std::string::npos) continue;
    long k = 1;
    if (!key.empty()) {
      size_t q = set.find(key[i % key.size()]);
      // A key character outside the set counts with its byte value: 's' is 115, so '1' becomes (1
      // + 116) % 10 = 7.
      k += q == std::string::npos ? long(static_cast<unsigned char>(key[i % key.size()])) : long(q);
    }
    long to = (long(p) + (back ? -k : k)) % n;
    // The remainder of a negative number is negative in C++: going back, (7 - 116) % 10 is -9, and
    // adding 10 gives the original 1.
    out[i] = set[size_t(to < 0 ? to + n : to)];
  }
  return out;
}

class Crypter final : public plat::com::Object<Crypter, IDispatch> {
 public:
  Crypter() { ++g_instances; }
  HRESULT QueryInterface(REFIID iid, void** out) override {
    // With no interface beyond IDispatch, callers have to go through names, as with a class that
    // is late bound only.
    return QueryAs(iid, out, {&IID_IUnknown, &IID_IDispatch});
  }
  HRESULT GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, void** info) override {
    *info = nullptr;
    return DISP_E_BADINDEX;
  }
  HRESULT GetIDsOfNames(REFIID iid, OLECHAR** names, UINT count, LCID, DISPID* ids) override {
    return plat::com::FindDispIds(kMembers, std::size(kMembers), iid, names, count, ids);
  }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO*, UINT* argErr) override {
    // CharSet can be put but not read: a read falls through to the check below and is refused.
    if (id == kCharSet && (flags & DISPATCH_PROPERTYPUT)) {
      if (HRESULT hr = plat::com::CheckParams(params, 1, flags); FAILED(hr)) return hr;
      plat::com::Bstr held;
      BSTR* text;
      if (HRESULT hr = plat::com::StringArg(params, 0, &held, &text, argErr); FAILED(hr)) return hr;
      charSet_ = std::string(View(*text));
      return S_OK;
    }
    if (id != kEncrypt && id != kDecrypt) return DISP_E_MEMBERNOTFOUND;
    if (HRESULT hr = plat::com::CheckParams(params, 2, flags); FAILED(hr)) return hr;
    plat::com::Bstr held[2];
    BSTR* args[2];
    for (UINT i = 0; i < 2; ++i)
      if (HRESULT hr = plat::com::StringArg(params, i, &held[i], &args[i], argErr); FAILED(hr)) return hr;
    const std::string key(View(*args[0])), text(View(*args[1]));
    {
      // The lock covers just the record; charSet_ belongs to this one object.
      std::lock_guard<std::mutex> lock(g_mutex);
      g_lastCall = std::string(id == kEncrypt ? "Encrypt" : "Decrypt") + "|" + charSet_ + "|" + key + "|" + text;
    }
    return plat::com::ReturnText(result, Shift(charSet_, key, text, id == kDecrypt));
  }

 private:
  std::string charSet_;
};

const plat::com::ClassRegistration kRegistration = {kClsid, "Crypter", "SimpleCrypt.Crypter", "Apartment"};

}  // namespace

COM_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  return plat::com::GetClassObject<Crypter>(clsid, kClsid, iid, out);
}
COM_EXPORT HRESULT DllCanUnloadNow(void) { return plat::com::ModuleInUse() ? S_FALSE : S_OK; }
COM_EXPORT HRESULT DllRegisterServer(void) {
  return plat::com::RegisterServer(kRegistration, reinterpret_cast<const void*>(&DllRegisterServer));
}
COM_EXPORT HRESULT DllUnregisterServer(void) { return plat::com::UnregisterServer(kRegistration); }

/// "Method|CharSet|key|text" of the last call, and how many objects were made.
COM_EXPORT const char* FakeCipherLastCall(void) {
  // Static so that the returned pointer outlives the call. The next call overwrites the text, and
  // unloading the library ends it, so callers copy it first.
  static std::string copy;
  std::lock_guard<std::mutex> lock(g_mutex);
  copy = g_lastCall;
  return copy.c_str();
}
// Counts objects created since the library was loaded; it does not go down when they are released.
COM_EXPORT int FakeCipherInstances(void) { return g_instances.load(); }
