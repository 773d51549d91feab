// The INI profile class: entries of one INI file, plain or enciphered by an
// outside cipher class, for hosts that bind early or late.
#include <iterator>
#include <string>
#include <string_view>

#include "com/support.h"
#include "profile/profile.h"
#include "profstore.h"

namespace {

using plat::com::Bstr;
using plat::com::ComPtr;
using plat::com::Variant;
using plat::com::View;

// Stands for a value that is missing or empty.
constexpr std::string_view kUnknown = "Unknown";
// Looked up anew on each encrypted call, so the cipher class may be registered or removed during
// the life of an INITool object.
constexpr std::string_view kCipherProgID = "SimpleCrypt.Crypter";
// The initial character set of a new object: 26 + 26 + 10 + 2 = 64 different characters. A host
// replaces it through CharSet.
constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Maps names to identifiers for late-bound callers. A member added here also needs a case in
// Dispatch, which otherwise answers DISP_E_MEMBERNOTFOUND.
const plat::com::DispMember kMembers[] = {
    {"FileName", DISPID_INITOOL_FILENAME},       {"CharSet", DISPID_INITOOL_CHARSET},
    {"CryptKey", DISPID_INITOOL_CRYPTKEY},       {"GetEntry", DISPID_INITOOL_GETENTRY},
    {"SetEntry", DISPID_INITOOL_SETENTRY},       {"GetEncrypted", DISPID_INITOOL_GETENCRYPTED},
    {"SetEncrypted", DISPID_INITOOL_SETENCRYPTED},
};

// Strips spaces and tabs, no other characters. The result points into the argument's storage, so
// it must not outlive that text; a text of blanks alone gives an empty view.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Passes the length explicitly, so a zero byte within the text does not cut it short. What *out
// held before is overwritten without being freed.
HRESULT CopyOut(std::string_view text, BSTR* out) {
  *out = SysAllocStringLen(text.data(), UINT(text.size()));
  return *out ? S_OK : E_OUTOFMEMORY;
}

class INITool final : public plat::com::Object<INITool, IINITool> {
 public:
  // ---- IUnknown
  HRESULT QueryInterface(REFIID iid, void** out) override {
    return QueryAs(iid, out, {&IID_IUnknown, &IID_IDispatch, &IID_IINITool});
  }

  // ---- IDispatch
  HRESULT GetTypeInfoCount(UINT* count) override {
    // Zero means that no type information is offered, in keeping with GetTypeInfo, which refuses
    // whatever index it is given.
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, void** info) override {
    if (info) *info = nullptr;
    return DISP_E_BADINDEX;
  }
  HRESULT GetIDsOfNames(REFIID iid, OLECHAR** names, UINT count, LCID, DISPID* ids) override {
    return plat::com::FindDispIds(kMembers, std::size(kMembers), iid, names, count, ids);
  }
  HRESULT Invoke(DISPID id, REFIID iid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO*, UINT* argErr) override {
    // IDispatch reserves this parameter; a caller has to pass IID_NULL.
    if (!IsEqualGUID(iid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    // Exceptions must not cross the COM boundary into a host that may be written in C or another
    // language, so they end here as a result code.
    try {
      return Dispatch(id, flags, params, result, argErr);
    } catch (...) {
      return E_OUTOFMEMORY;
    }
  }

  // ---- Properties
  HRESULT get_FileName(BSTR* result) override { return Get(fileName_, result); }
  HRESULT put_FileName(BSTR vData) override { return Put(&fileName_, vData); }
  HRESULT get_CharSet(BSTR* result) override { return Get(charSet_, result); }
  HRESULT put_CharSet(BSTR value) override { return Put(&charSet_, value); }
  HRESULT get_CryptKey(BSTR* result) override { return Get(cryptKey_, result); }
  HRESULT put_CryptKey(BSTR value) override { return Put(&cryptKey_, value); }

  // ---- Methods
  HRESULT GetEntry(BSTR* section, BSTR* entry, BSTR* defaultValue, VARIANT* result) override {
    if (!section || !entry || !defaultValue || !result) return E_POINTER;
    // If building the text throws, the handler still returns the default, in line with the rule
    // that this call does not fail for what it finds in the file.
    try {
      return plat::com::ReturnText(result, EntryText(View(*section), View(*entry), View(*defaultValue)));
    } catch (...) {
      return plat::com::ReturnText(result, View(*defaultValue));
    }
  }

  HRESULT SetEntry(BSTR* section, BSTR* entryName, VARIANT* entry, VARIANT_BOOL* result) override {
    if (!section || !entryName || !entry || !result) return E_POINTER;
    bool ok = false;
    try {
      std::string text;
      // Both a value with no text form, such as VT_NULL, and a refused write leave ok false. The
      // caller sees S_OK with VARIANT_FALSE in either case; only null pointers give an error code.
      ok = Text(entry, &text) && Write(View(*section), View(*entryName), text);
    } catch (...) {
    }
    *result = ok ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }

  HRESULT GetEncrypted(BSTR* section, BSTR* entry, BSTR* defaultValue, BSTR* result) override {
    if (!section || !entry || !defaultValue || !result) return E_POINTER;
    // The answer for every way the cipher can fail: class not registered, character set refused,
    // call failed or result not text. The default value is not used for these.
    std::string plain = "False";
    try {
      ComPtr<IDispatch> cipher;
      if (OpenCipher(&cipher)) {
        // The default goes through Decrypt as well when the entry has no value, so a host has to
        // pass an enciphered default if it wants a readable one back.
        std::string stored = EntryText(View(*section), View(*entry), View(*defaultValue));
        Variant out;
        if (SUCCEEDED(plat::com::CallMethod(cipher.get(), "Decrypt", {cryptKey_, stored}, &out)))
          (void)Text(&out, &plain);  // unchanged, so "False", when not text
      }
    } catch (...) {
      plain = "False";
    }
    return CopyOut(plain, result);
  }

  HRESULT SetEncrypted(BSTR* section, BSTR* entryName, VARIANT* entry, VARIANT_BOOL* result) override {
    if (!section || !entryName || !entry || !result) return E_POINTER;
    bool ok = false;
    try {
      ComPtr<IDispatch> cipher;
      std::string text, sealed;
      // The conversion to text comes before the cipher call, so the number 1234 is enciphered as
      // the four characters "1234".
      if (OpenCipher(&cipher) && Text(entry, &text)) {
        Variant out;
        // The file is written last, after encryption and conversion have both succeeded; a failure
        // in either leaves the stored entry as it was.
        ok = SUCCEEDED(plat::com::CallMethod(cipher.get(), "Encrypt", {cryptKey_, text}, &out)) &&
             Text(&out, &sealed) && Write(View(*section), View(*entryName), sealed);
      }
    } catch (...) {
      ok = false;
    }
    *result = ok ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }

 private:
  static HRESULT Get(const std::string& member, BSTR* result) {
    if (!result) return E_POINTER;
    return CopyOut(member, result);
  }
  static HRESULT Put(std::string* member, BSTR value) {
    try {
      member->assign(View(value));
      return S_OK;
    } catch (...) {
      return E_OUTOFMEMORY;
    }
  }

  // Converts a copy, so the caller's variant keeps its type and value. On failure *out is left
  // unchanged, which GetEncrypted relies on to keep "False".
  static bool Text(const VARIANT* v, std::string* out) {
    Variant text;
    if (FAILED(VariantChangeType(&text, v, 0, VT_BSTR))) return false;
    out->assign(View(text.bstrVal));
    return true;
  }

  // The stored value, trimmed, or `def` when the key has none (or holds
  // the word that stands for none).
  std::string EntryText(std::string_view section, std::string_view entry, std::string_view def) const {
    std::string raw;
    // An absent key and an empty value are both turned into the marker word, so that one
    // comparison below covers them together with a stored "Unknown". That comparison is
    // case-sensitive: a stored "unknown" is returned as it is.
    if (!plat::profile::GetString(fileName_, section, entry, &raw) || raw.empty())
      raw = std::string(kUnknown);
    std::string_view trimmed = Trim(raw);
    // Copied into a new string because trimmed points into raw, which ends with this function.
    return std::string(trimmed != kUnknown ? trimmed : def);
  }

  bool Write(std::string_view section, std::string_view entry, std::string_view value) const {
    return plat::profile::WriteString(fileName_, section, entry, value);
  }

  // A fresh cipher object with this object's character set.
  bool OpenCipher(ComPtr<IDispatch>* cipher) const {
    // The character set must be set before the first Encrypt or Decrypt, and a failure to set it
    // counts as having no cipher.
    return SUCCEEDED(plat::com::CreateByProgID(kCipherProgID, IID_IDispatch, cipher->out())) &&
           SUCCEEDED(plat::com::PutProperty(cipher->get(), "CharSet", charSet_));
  }

  // Checks the identifier first, then the flags, then the argument count, then the argument types;
  // callers get the error of the first check that fails. Methods are then routed to the same
  // functions that early-bound hosts call.
  HRESULT Dispatch(DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result, UINT* argErr) {
    const bool put = flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF);
    // Some script hosts pass the get and method flags together because they cannot tell a property
    // read from a call, so either one is accepted for both.
    const bool call = flags & (DISPATCH_METHOD | DISPATCH_PROPERTYGET);
    switch (id) {
      case DISPID_INITOOL_FILENAME:
      case DISPID_INITOOL_CHARSET:
      case DISPID_INITOOL_CRYPTKEY: {
        std::string* member = id == DISPID_INITOOL_FILENAME  ? &fileName_
                              : id == DISPID_INITOOL_CHARSET ? &charSet_
                                                             : &cryptKey_;
        if (put) {
          if (HRESULT hr = plat::com::CheckParams(params, 1, flags); FAILED(hr)) return hr;
          std::string text;
          if (!Text(plat::com::Arg(params, 0), &text)) {
            // The index of the offending argument; a property put has just the one.
            if (argErr) *argErr = 0;
            return DISP_E_TYPEMISMATCH;
          }
          *member = std::move(text);
          return S_OK;
        }
        if (!call) return DISP_E_MEMBERNOTFOUND;
        if (HRESULT hr = plat::com::CheckParams(params, 0, flags); FAILED(hr)) return hr;
        return plat::com::ReturnText(result, *member);
      }
      case DISPID_INITOOL_GETENTRY:
      case DISPID_INITOOL_SETENTRY:
      case DISPID_INITOOL_GETENCRYPTED:
      case DISPID_INITOOL_SETENCRYPTED: break;
      default: return DISP_E_MEMBERNOTFOUND;
    }
    if (!call || put) return DISP_E_MEMBERNOTFOUND;
    if (HRESULT hr = plat::com::CheckParams(params, 3, flags); FAILED(hr)) return hr;
    // Must stay in scope until the member has returned, as args may point to strings held here.
    Bstr held[3];
    BSTR* args[3] = {};
    const bool setter = id == DISPID_INITOOL_SETENTRY || id == DISPID_INITOOL_SETENCRYPTED;
    // The setters convert two arguments only. Their third stays a variant, so a value without a
    // text form gives false from SetEntry, not a type mismatch from here.
    for (UINT i = 0; i < (setter ? 2u : 3u); ++i)
      if (HRESULT hr = plat::com::StringArg(params, i, &held[i], &args[i], argErr); FAILED(hr)) return hr;
    Variant out;
    HRESULT hr = S_OK;
    if (setter) {
      VARIANT_BOOL ok = VARIANT_FALSE;
      VARIANT* entry = plat::com::Arg(params, 2);
      hr = id == DISPID_INITOOL_SETENTRY ? SetEntry(args[0], args[1], entry, &ok)
                                         : SetEncrypted(args[0], args[1], entry, &ok);
      out.vt = VT_BOOL;
      out.boolVal = ok;
    } else if (id == DISPID_INITOOL_GETENTRY) {
      hr = GetEntry(args[0], args[1], args[2], &out);
    } else {
      BSTR text = nullptr;
      hr = GetEncrypted(args[0], args[1], args[2], &text);
      out.vt = VT_BSTR;
      out.bstrVal = text;
    }
    if (FAILED(hr) || !result) return hr;
    VariantClear(result);
    *result = out;
    // The bitwise copy above handed the string to the caller. Marking out as empty keeps its
    // destructor from freeing that string a second time.
    out.vt = VT_EMPTY;
    return S_OK;
  }

  std::string fileName_;
  std::string charSet_{kAlphabet};
  std::string cryptKey_;
};

// The object's strings have no lock of their own; the class is registered with the Apartment
// threading model.
const plat::com::ClassRegistration kRegistration = {CLSID_INITool, "INITool", PROFSTORE_PROGID,
                                                    "Apartment"};

}  // namespace

COM_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  return plat::com::GetClassObject<INITool>(clsid, CLSID_INITool, iid, out);
}

COM_EXPORT HRESULT DllCanUnloadNow(void) {
  // Live objects and factory locks both count as use, so a host that holds just a lock keeps the
  // server loaded.
  if (plat::com::ModuleInUse()) return S_FALSE;
  // The cipher servers this one loaded go with it.
  CoFreeUnusedLibraries();
  return S_OK;
}

COM_EXPORT HRESULT DllRegisterServer(void) {
  // The function's own address tells the registration code which library file it is in; that
  // file's path is what InprocServer32 has to hold.
  return plat::com::RegisterServer(kRegistration, reinterpret_cast<const void*>(&DllRegisterServer));
}

COM_EXPORT HRESULT DllUnregisterServer(void) { return plat::com::UnregisterServer(kRegistration); }
