/*
 * Keeps the counts that tell whether a module is in use, writes and removes a class's registry
 * keys, and handles both ends of a late-bound call. On the server side FindDispIds turns a name
 * into an id, CheckParams vets the argument array, StringArg reads from it and the Return
 * functions fill the result. CheckParams has to come before StringArg, which indexes the array by
 * the count alone. On the client side DispIdOf gets the id, then PutProperty or CallMethod builds
 * the arguments and invokes it.
 */
#include "com/support.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <vector>

#include "registry/registry.h"

namespace plat::com {
namespace {

using plat::reg::SameName;

std::atomic<long> g_moduleCount{0};
std::atomic<long> g_moduleLocks{0};

const std::string kClasses = "Software\\Classes\\";

}  // namespace

std::string_view View(BSTR s) { return s ? std::string_view(s, SysStringLen(s)) : std::string_view(); }

std::string GuidText(REFGUID g) {
  // The text is 38 characters (2 braces, 32 digits, 4 dashes), so with its terminator it needs 39
  // of these 40 bytes.
  char buf[40];
  StringFromGUID2(g, buf, sizeof buf);
  return buf;
}

void ModuleAddRef() { ++g_moduleCount; }
void ModuleRelease() { --g_moduleCount; }
void ModuleLock(bool lock) {
  if (lock) {
    ++g_moduleLocks;
    return;
  }
  long n = g_moduleLocks.load();
  // A failed exchange reloads n, so the loop retries with the current count and stops at zero: two
  // unlocks racing for a count of 1 leave 0, not -1.
  while (n > 0 && !g_moduleLocks.compare_exchange_weak(n, n - 1)) {
  }
}
bool ModuleInUse() { return g_moduleCount.load() > 0 || g_moduleLocks.load() > 0; }

std::string ModulePath(const void* address) {
  Dl_info info;
  if (!dladdr(address, &info) || !info.dli_fname) return "";
  char real[PATH_MAX];
  if (realpath(info.dli_fname, real)) return real;
  return info.dli_fname;
}

HRESULT RegisterServer(const ClassRegistration& reg, const void* address) {
  try {
    std::string path = ModulePath(address);
    // A relative path would depend on the working directory of whichever process loads the server
    // later, so nothing is written for one.
    if (path.empty() || path[0] != '/') return SELFREG_E_CLASS;
    using plat::reg::Value;
    const std::string clsid = GuidText(reg.clsid);
    const std::string key = kClasses + "CLSID\\" + clsid;
    const std::string def(plat::reg::kDefaultValue);
    const std::pair<std::string, Value> values[] = {
        {key, Value::Str(def, std::string(reg.name))},
        {key + "\\InprocServer32", Value::Str(def, path)},
        {key + "\\InprocServer32", Value::Str("ThreadingModel", std::string(reg.threading))},
        {key + "\\ProgID", Value::Str(def, std::string(reg.progid))},
        {kClasses + std::string(reg.progid) + "\\CLSID", Value::Str(def, clsid)},
    };
    // Writes in array order and stops at the first failure, leaving earlier values in place. The
    // ProgID's link to the class comes last, so it appears only after the class key is filled in.
    for (const auto& [k, v] : values)
      if (!plat::reg::SetMachineValue(k, v)) return SELFREG_E_CLASS;
    return S_OK;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

HRESULT UnregisterServer(const ClassRegistration& reg) {
  try {
    const std::string clsid = GuidText(reg.clsid);
    const std::string progKey = kClasses + std::string(reg.progid);
    auto owner = plat::reg::MachineString(progKey + "\\CLSID", plat::reg::kDefaultValue);
    if (!owner || SameName(*owner, clsid))
      if (!plat::reg::DeleteMachineKey(progKey)) return SELFREG_E_CLASS;
    if (!plat::reg::DeleteMachineKey(kClasses + "CLSID\\" + clsid)) return SELFREG_E_CLASS;
    return S_OK;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

HRESULT FindDispIds(const DispMember* table, size_t size, REFIID iid, OLECHAR** names, UINT count,
                    DISPID* ids) {
  if (!IsEqualGUID(iid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
  if (!names || !ids) return E_POINTER;
  if (count == 0) return E_INVALIDARG;
  HRESULT hr = S_OK;
  ids[0] = DISPID_UNKNOWN;
  for (size_t i = 0; i < size; ++i)
    if (names[0] && SameName(names[0], table[i].name)) ids[0] = table[i].id;
  if (ids[0] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
  // Any further name makes the call fail, yet ids[0] keeps the member's id: a known member with id
  // 2 and one parameter name give {2, DISPID_UNKNOWN} and DISP_E_UNKNOWNNAME.
  for (UINT i = 1; i < count; ++i) {
    ids[i] = DISPID_UNKNOWN;
    hr = DISP_E_UNKNOWNNAME;
  }
  return hr;
}

HRESULT CheckParams(const DISPPARAMS* params, UINT count, WORD flags) {
  if (!params) return E_POINTER;
  UINT named = params->cNamedArgs;
  if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
    // A put may tag its value with the single named id DISPID_PROPERTYPUT or leave it unnamed;
    // both pass.
    if (named > 1 || (named == 1 && (!params->rgdispidNamedArgs ||
                                     params->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT)))
      return DISP_E_NONAMEDARGS;
  } else if (named != 0) {
    return DISP_E_NONAMEDARGS;
  }
  if (params->cArgs != count) return DISP_E_BADPARAMCOUNT;
  if (count > 0 && !params->rgvarg) return E_POINTER;
  return S_OK;
}

HRESULT StringArg(const DISPPARAMS* params, UINT i, Bstr* holder, BSTR** ref, UINT* argErr) {
  VARIANT* v = Arg(params, i);
  if (v->vt == (VT_BYREF | VT_BSTR) && v->pbstrVal) {
    *ref = v->pbstrVal;
    return S_OK;
  }
  Variant text;
  HRESULT hr = VariantChangeType(&text, v, 0, VT_BSTR);
  if (FAILED(hr)) {
    // The index reported is the position in the reversed array: argument 0 of 3 is reported as 2.
    if (argErr) *argErr = params->cArgs - 1 - i;
    return DISP_E_TYPEMISMATCH;
  }
  *holder->out() = text.bstrVal;
  // The string now belongs to holder; marking the variant empty keeps its destructor from freeing
  // it a second time.
  text.vt = VT_EMPTY;
  *ref = holder->slot();
  return S_OK;
}

HRESULT ReturnText(VARIANT* result, std::string_view text) {
  if (!result) return S_OK;
  // Copies before clearing, so a failed allocation leaves the result untouched and text may even
  // point into the old string.
  BSTR b = SysAllocStringLen(text.data(), UINT(text.size()));
  if (!b) return E_OUTOFMEMORY;
  VariantClear(result);
  result->vt = VT_BSTR;
  result->bstrVal = b;
  return S_OK;
}

HRESULT ReturnBool(VARIANT* result, bool value) {
  if (!result) return S_OK;
  VariantClear(result);
  result->vt = VT_BOOL;
  result->boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

HRESULT DispIdOf(IDispatch* d, std::string_view name, DISPID* id) {
  // The call takes writable, zero-terminated names, which a string_view does not promise, hence
  // the local copy.
  std::string n(name);
  OLECHAR* names[] = {n.data()};
  return d->GetIDsOfNames(IID_NULL, names, 1, 0, id);
}

HRESULT PutProperty(IDispatch* d, std::string_view name, std::string_view text) {
  DISPID id;
  if (HRESULT hr = DispIdOf(d, name, &id); FAILED(hr)) return hr;
  Variant value;
  value.vt = VT_BSTR;
  value.bstrVal = SysAllocStringLen(text.data(), UINT(text.size()));
  if (!value.bstrVal) return E_OUTOFMEMORY;
  DISPID put = DISPID_PROPERTYPUT;
  DISPPARAMS params{&value, &put, 1, 1};
  return d->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr);
}

HRESULT CallMethod(IDispatch* d, std::string_view name, std::initializer_list<std::string_view> args,
                   VARIANT* result) {
  DISPID id;
  if (HRESULT hr = DispIdOf(d, name, &id); FAILED(hr)) return hr;
  std::vector<Variant> values(args.size());
  size_t i = args.size();
  for (std::string_view a : args) {
    Variant& v = values[--i];  // last argument first
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocStringLen(a.data(), UINT(a.size()));
    if (!v.bstrVal) return E_OUTOFMEMORY;
  }
  DISPPARAMS params{values.data(), nullptr, UINT(values.size()), 0};
  return d->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &params, result, nullptr, nullptr);
}

HRESULT CreateByProgID(std::string_view progid, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  std::string name(progid);
  CLSID clsid;
  if (HRESULT hr = CLSIDFromProgID(name.c_str(), &clsid); FAILED(hr)) return hr;
  return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, out);
}

}  // namespace plat::com
