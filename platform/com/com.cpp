// Strings, variants, identifiers and the client side of the component ABI.
#include "com/com.h"

#include <dlfcn.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "com/support.h"
#include "registry/registry.h"

namespace {

// A BSTR points just past this prefix, which holds the length in bytes without the NUL.
constexpr size_t kPrefix = sizeof(uint32_t);

// memcpy reads the prefix without assuming alignment or breaking the aliasing rules.
uint32_t StoredLength(BSTR s) {
  uint32_t n;
  std::memcpy(&n, s - kPrefix, kPrefix);
  return n;
}

char Fold(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// Number and Boolean texts as the hosts' scripting languages write them:
// up to 15 significant digits, "E" exponents, no locale.
std::string NumberText(double d) {
  // Catches negative zero too, which would otherwise print as "-0".
  if (d == 0) return "0";
  char buf[64];
  // Fifteen digits hide binary rounding: 0.1 + 0.2 gives "0.3". Large values switch to an
  // exponent, 1e20 becoming "1E+20" after the loop below.
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::general, 15);
  std::string s(buf, r.ptr);
  for (char& c : s)
    if (c == 'e') c = 'E';
  return s;
}

// Reads `src` without changing it or taking ownership. By-reference kinds check their pointer
// first and return E_POINTER on null.
HRESULT ToText(const VARIANT* src, std::string* out, int depth = 0) {
  switch (src->vt) {
    case VT_EMPTY: out->clear(); return S_OK;
    case VT_I2: *out = std::to_string(src->iVal); return S_OK;
    case VT_I4: *out = std::to_string(src->lVal); return S_OK;
    case VT_R8: *out = NumberText(src->dblVal); return S_OK;
    case VT_BOOL: *out = src->boolVal ? "True" : "False"; return S_OK;
    case VT_BSTR: *out = std::string(plat::com::View(src->bstrVal)); return S_OK;
    case VT_BYREF | VT_I2: if (!src->piVal) return E_POINTER; *out = std::to_string(*src->piVal); return S_OK;
    case VT_BYREF | VT_I4: if (!src->plVal) return E_POINTER; *out = std::to_string(*src->plVal); return S_OK;
    case VT_BYREF | VT_R8: if (!src->pdblVal) return E_POINTER; *out = NumberText(*src->pdblVal); return S_OK;
    case VT_BYREF | VT_BOOL:
      if (!src->pboolVal) return E_POINTER;
      *out = *src->pboolVal ? "True" : "False";
      return S_OK;
    case VT_BYREF | VT_BSTR:
      if (!src->pbstrVal) return E_POINTER;
      *out = std::string(plat::com::View(*src->pbstrVal));
      return S_OK;
    case VT_BYREF | VT_VARIANT:
      if (!src->pvarVal) return E_POINTER;
      // The inner variant may itself refer to a number or string, but not to another variant. This
      // also bounds the recursion if a variant points at itself.
      if (depth > 0) return DISP_E_BADVARTYPE;  // a reference is followed once
      return ToText(src->pvarVal, out, depth + 1);
    // These kinds are known but have no text, which callers can tell from a kind that is not
    // supported at all.
    case VT_NULL:
    case VT_DISPATCH:
    case VT_UNKNOWN: return DISP_E_TYPEMISMATCH;
    default: return DISP_E_BADVARTYPE;
  }
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = Fold(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// ---- Servers this module has loaded, by path.

struct Loaded {
  void* handle;
  LPFNGETCLASSOBJECT getClassObject;
  // Null when the server does not export DllCanUnloadNow; such a server stays loaded.
  LPFNCANUNLOADNOW canUnloadNow;
};

// Guards the map below, and is held for every access to it. Both are function-local statics, so
// they are built on first use, whatever the order of static initialisation.
std::mutex& LoadedMutex() {
  static std::mutex m;
  return m;
}
std::map<std::string, Loaded>& LoadedServers() {
  static std::map<std::string, Loaded> servers;
  return servers;
}

std::string ClassKey(REFCLSID clsid) { return "Software\\Classes\\CLSID\\" + plat::com::GuidText(clsid); }

}  // namespace

extern "C" {

BSTR SysAllocStringLen(const OLECHAR* s, UINT len) {
  // Widening `len` before adding keeps a length near the 32-bit limit from wrapping into a tiny
  // block. "abc" takes 4 + 3 + 1 = 8 bytes.
  char* block = static_cast<char*>(std::malloc(kPrefix + size_t(len) + 1));
  if (!block) return nullptr;
  std::memcpy(block, &len, kPrefix);
  BSTR b = block + kPrefix;
  // Copies by length, so embedded NULs survive; SysAllocString, which measures with strlen, stops
  // at the first one.
  if (s) std::memcpy(b, s, len);
  else std::memset(b, 0, len);
  b[len] = '\0';
  return b;
}

BSTR SysAllocString(const OLECHAR* s) {
  if (!s) return nullptr;
  return SysAllocStringLen(s, UINT(std::strlen(s)));
}

void SysFreeString(BSTR s) {
  // The block starts at the prefix, so that address is what free must get, not `s`.
  if (s) std::free(s - kPrefix);
}

UINT SysStringLen(BSTR s) { return s ? StoredLength(s) : 0; }

void VariantInit(VARIANT* v) {
  std::memset(v, 0, sizeof *v);
  v->vt = VT_EMPTY;
}

// Gives up whatever the variant owns: the string is freed, an interface loses one reference.
// By-reference kinds own nothing, so their targets are left alone.
HRESULT VariantClear(VARIANT* v) {
  if (!v) return E_INVALIDARG;
  switch (v->vt) {
    case VT_BSTR: SysFreeString(v->bstrVal); break;
    case VT_DISPATCH:
      if (v->pdispVal) v->pdispVal->Release();
      break;
    case VT_UNKNOWN:
      if (v->punkVal) v->punkVal->Release();
      break;
    default: break;  // numbers, and references owned by someone else
  }
  // Resetting to VT_EMPTY makes a second clear harmless.
  VariantInit(v);
  return S_OK;
}

HRESULT VariantCopy(VARIANT* dst, const VARIANT* src) {
  if (!dst || !src) return E_INVALIDARG;
  if (dst == src) return S_OK;
  // The bitwise copy suffices for numbers and by-reference kinds, which go on sharing their
  // target. Strings are duplicated and interfaces gain a reference below.
  VARIANT copy = *src;
  if (src->vt == VT_BSTR && src->bstrVal) {
    copy.bstrVal = SysAllocStringLen(src->bstrVal, SysStringLen(src->bstrVal));
    if (!copy.bstrVal) return E_OUTOFMEMORY;
  } else if (src->vt == VT_DISPATCH && src->pdispVal) {
    src->pdispVal->AddRef();
  } else if (src->vt == VT_UNKNOWN && src->punkVal) {
    src->punkVal->AddRef();
  }
  // Clearing comes after the copy has its own string or reference: releasing the old value might
  // destroy the object `src` holds, and a failed allocation above must leave `dst` as it was.
  VariantClear(dst);
  *dst = copy;
  return S_OK;
}

HRESULT VariantChangeType(VARIANT* dst, const VARIANT* src, WORD /*flags*/, VARTYPE vt) {
  if (!dst || !src) return E_INVALIDARG;
  // Text is the one real conversion. For other targets a matching kind is a plain copy, and
  // anything else is refused.
  if (vt != VT_BSTR) return vt == src->vt ? VariantCopy(dst, src) : DISP_E_BADVARTYPE;
  std::string text;
  // Exceptions from std::string must not cross the C interface, so they become a result code here.
  try {
    if (HRESULT hr = ToText(src, &text); FAILED(hr)) return hr;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  BSTR b = SysAllocStringLen(text.data(), UINT(text.size()));
  if (!b) return E_OUTOFMEMORY;
  // `dst` may be `src`, so the old value goes after its text has been copied into `b`. Every
  // failure above leaves `dst` untouched.
  VariantClear(dst);
  dst->vt = VT_BSTR;
  dst->bstrVal = b;
  return S_OK;
}

BOOL IsEqualGUID(REFGUID a, REFGUID b) {
  return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3 &&
         std::memcmp(a.Data4, b.Data4, sizeof a.Data4) == 0;
}

int StringFromGUID2(REFGUID g, OLECHAR* buf, int size) {
  // 32 digits, 4 hyphens and 2 braces make 38 characters, 39 with the NUL.
  if (!buf || size < 39) return 0;
  std::snprintf(buf, size_t(size), "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                unsigned(g.Data1), unsigned(g.Data2), unsigned(g.Data3), g.Data4[0], g.Data4[1],
                g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return 39;
}

HRESULT CLSIDFromString(const OLECHAR* text, CLSID* out) {
  if (!text || !out) return E_INVALIDARG;
  static const char shape[] = "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}";
  // Checking the length first lets the loop index `text` by the template without running past its
  // end.
  if (std::strlen(text) != sizeof shape - 1) return CO_E_CLASSSTRING;
  uint8_t bytes[16];
  int nibble = 0;
  for (size_t i = 0; i < sizeof shape - 1; ++i) {
    if (shape[i] != 'X') {
      if (text[i] != shape[i]) return CO_E_CLASSSTRING;
      continue;
    }
    int h = HexValue(text[i]);
    if (h < 0) return CO_E_CLASSSTRING;
    // The first digit of a pair fills the high half and clears the low one, the second is or-ed
    // in: "7F" gives 0x70, then 0x7F.
    if (nibble % 2 == 0) bytes[nibble / 2] = uint8_t(h << 4);
    else bytes[nibble / 2] |= uint8_t(h);
    ++nibble;
  }
  // The text has the most significant digits first, so the three numeric fields are assembled by
  // value, whatever the host byte order, while Data4 is plain bytes in text order. `out` is
  // written once the whole text has passed.
  out->Data1 = uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
  out->Data2 = uint16_t(bytes[4] << 8 | bytes[5]);
  out->Data3 = uint16_t(bytes[6] << 8 | bytes[7]);
  std::memcpy(out->Data4, bytes + 8, 8);
  return S_OK;
}

HRESULT CLSIDFromProgID(const OLECHAR* progid, CLSID* out) {
  if (!progid || !out) return E_INVALIDARG;
  try {
    std::string name(progid);
    // A backslash would turn the name into a path and reach some other key.
    if (name.empty() || name.find('\\') != std::string::npos) return CO_E_CLASSSTRING;
    auto text = plat::reg::MachineString("Software\\Classes\\" + name + "\\CLSID",
                                         plat::reg::kDefaultValue);
    if (!text) return CO_E_CLASSSTRING;
    return CLSIDFromString(text->c_str(), out);
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

// Looks up the server path for the class, loads the library on first use and asks its
// DllGetClassObject for the requested interface. Later calls with the same path reuse the map
// entry.
HRESULT CoGetClassObject(REFCLSID clsid, UINT clsctx, void* /*reserved*/, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!(clsctx & CLSCTX_INPROC_SERVER)) return REGDB_E_CLASSNOTREG;
  LPFNGETCLASSOBJECT get = nullptr;
  try {
    auto path = plat::reg::MachineString(ClassKey(clsid) + "\\InprocServer32", plat::reg::kDefaultValue);
    if (!path) return REGDB_E_CLASSNOTREG;
    // Only a full path: a bare name would be looked for along the library path.
    if (path->empty() || (*path)[0] != '/') return CO_E_DLLNOTFOUND;
    std::lock_guard<std::mutex> lock(LoadedMutex());
    auto& servers = LoadedServers();
    auto it = servers.find(*path);
    if (it == servers.end()) {
      // RTLD_NOW makes unresolved symbols fail here and not in a later call; RTLD_LOCAL keeps
      // apart the servers' exports, which share the same names.
      void* handle = dlopen(path->c_str(), RTLD_NOW | RTLD_LOCAL);
      if (!handle) return CO_E_DLLNOTFOUND;
      auto g = reinterpret_cast<LPFNGETCLASSOBJECT>(dlsym(handle, "DllGetClassObject"));
      auto c = reinterpret_cast<LPFNCANUNLOADNOW>(dlsym(handle, "DllCanUnloadNow"));
      // This export is required, DllCanUnloadNow is not. A library without it is closed again and
      // not remembered.
      if (!g) {
        dlclose(handle);
        return CO_E_ERRORINDLL;
      }
      it = servers.emplace(*path, Loaded{handle, g, c}).first;
    }
    get = it->second.getClassObject;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  // Called after the lock is released: the server may itself ask for another class, and the mutex
  // is not recursive.
  return get(clsid, iid, out);
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, UINT clsctx, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  IClassFactory* factory = nullptr;
  HRESULT hr = CoGetClassObject(clsid, clsctx, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) return hr;
  hr = factory->CreateInstance(outer, iid, out);
  // The factory is a temporary reference and is released whether or not creation worked; the
  // result of CreateInstance is what the caller sees.
  factory->Release();
  return hr;
}

void CoFreeUnusedLibraries(void) {
  // The lock stays held while each server is asked, so a DllCanUnloadNow that called back into
  // CoGetClassObject would deadlock.
  std::lock_guard<std::mutex> lock(LoadedMutex());
  auto& servers = LoadedServers();
  for (auto it = servers.begin(); it != servers.end();) {
    if (it->second.canUnloadNow && it->second.canUnloadNow() == S_OK) {
      dlclose(it->second.handle);
      // erase returns the following entry, so the loop advances by itself only when the server
      // stays.
      it = servers.erase(it);
    } else {
      ++it;
    }
  }
}

}  // extern "C"
