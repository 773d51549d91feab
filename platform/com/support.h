// C++ side of the component ABI: owners for strings, variants and interface
// pointers, what a server needs (module count, class factory, registration,
// member tables for late binding) and late-bound calls by member name.
#pragma once

#include <atomic>
#include <initializer_list>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "com/com.h"

namespace plat::com {

/// The text of a BSTR; a null BSTR is empty.
std::string_view View(BSTR s);

/// Owns one BSTR.
class Bstr {
 public:
  Bstr() = default;
  explicit Bstr(std::string_view text) : s_(SysAllocStringLen(text.data(), UINT(text.size()))) {}
  ~Bstr() { SysFreeString(s_); }
  Bstr(Bstr&& o) noexcept : s_(std::exchange(o.s_, nullptr)) {}
  Bstr& operator=(Bstr&& o) noexcept {
    std::swap(s_, o.s_);
    return *this;
  }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;

  BSTR get() const { return s_; }
  /// Frees the string held and hands out the slot for a callee to fill.
  BSTR* out() {
    SysFreeString(std::exchange(s_, nullptr));
    return &s_;
  }
  BSTR* slot() { return &s_; }  ///< the string's own slot, left as it is
  BSTR release() { return std::exchange(s_, nullptr); }
  std::string_view view() const { return View(s_); }

 private:
  BSTR s_ = nullptr;
};

/// Owns one VARIANT.
struct Variant : VARIANT {
  Variant() { VariantInit(this); }
  ~Variant() { VariantClear(this); }
  Variant(Variant&& o) noexcept : VARIANT(o) { VariantInit(&o); }
  Variant(const Variant&) = delete;
  Variant& operator=(const Variant&) = delete;
};

/// Owns one reference to an interface.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ~ComPtr() { reset(); }
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  void reset() {
    if (T* p = std::exchange(p_, nullptr)) p->Release();
  }
  void** out() {
    reset();
    return reinterpret_cast<void**>(&p_);
  }

 private:
  T* p_ = nullptr;
};

std::string GuidText(REFGUID g);

// ---- Servers

/// Objects and factory locks alive in this module; DllCanUnloadNow answers
/// S_OK only at zero.
void ModuleAddRef();
void ModuleRelease();
/// A host's lock on the module (IClassFactory::LockServer); an unlock
/// without a lock is ignored.
void ModuleLock(bool lock);
bool ModuleInUse();

/// Reference counting and QueryInterface of a server object `Derived` that
/// implements one interface chain ending in `Iface`: made with one
/// reference, counted in the module while it lives.
template <class Derived, class Iface>
class Object : public Iface {
 public:
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    ULONG n = --refs_;
    if (n == 0) delete static_cast<Derived*>(this);
    return n;
  }

 protected:
  Object() { ModuleAddRef(); }
  ~Object() { ModuleRelease(); }
  /// QueryInterface answering the interfaces of the chain, all one pointer.
  HRESULT QueryAs(REFIID iid, void** out, std::initializer_list<const IID*> iids) {
    if (!out) return E_POINTER;
    for (const IID* known : iids) {
      if (IsEqualGUID(iid, *known)) {
        *out = static_cast<Iface*>(this);
        AddRef();
        return S_OK;
      }
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }

 private:
  std::atomic<ULONG> refs_{1};
};

/// The class factory of a class T that is created with one reference.
template <class T>
class ClassFactory final : public Object<ClassFactory<T>, IClassFactory> {
 public:
  HRESULT QueryInterface(REFIID iid, void** out) override {
    return this->QueryAs(iid, out, {&IID_IUnknown, &IID_IClassFactory});
  }
  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    T* obj = nullptr;
    try {
      obj = new T;
    } catch (...) {
      return E_OUTOFMEMORY;
    }
    HRESULT hr = obj->QueryInterface(iid, out);
    obj->Release();
    return hr;
  }
  HRESULT LockServer(BOOL lock) override {
    ModuleLock(lock != 0);
    return S_OK;
  }
};

/// DllGetClassObject for a module of one class.
template <class T>
HRESULT GetClassObject(REFCLSID asked, REFCLSID ours, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!IsEqualGUID(asked, ours)) return CLASS_E_CLASSNOTAVAILABLE;
  auto* factory = new (std::nothrow) ClassFactory<T>;
  if (!factory) return E_OUTOFMEMORY;
  HRESULT hr = factory->QueryInterface(iid, out);
  factory->Release();
  return hr;
}

/// What DllRegisterServer writes for one class.
struct ClassRegistration {
  CLSID clsid;
  std::string_view name;       ///< the class key's default value
  std::string_view progid;     ///< "server.Class"
  std::string_view threading;  ///< ThreadingModel
};

/// Full path of the module (executable or shared library) holding `address`.
std::string ModulePath(const void* address);
/// Writes the class keys, with the module holding `address` as the server.
HRESULT RegisterServer(const ClassRegistration& reg, const void* address);
/// Removes the class keys, and the ProgID unless another class has taken it.
HRESULT UnregisterServer(const ClassRegistration& reg);

/// A member that late binding finds by name (compared without regard to case).
struct DispMember {
  const char* name;
  DISPID id;
};

/// GetIDsOfNames over a table: the first name is the member; parameter names
/// are not known.
HRESULT FindDispIds(const DispMember* table, size_t size, REFIID iid, OLECHAR** names, UINT count,
                    DISPID* ids);

/// Checks a late-bound call's arguments: `count` of them, no named ones but
/// the value of a property put.
HRESULT CheckParams(const DISPPARAMS* params, UINT count, WORD flags);

/// Argument `i` as written in the call (the array holds them last first).
inline VARIANT* Arg(const DISPPARAMS* params, UINT i) {
  return &params->rgvarg[params->cArgs - 1 - i];
}

/// A by-reference string argument: the caller's own BSTR slot when it passed
/// one, else its value as text in `holder`. Failure sets `*argErr`.
HRESULT StringArg(const DISPPARAMS* params, UINT i, Bstr* holder, BSTR** ref, UINT* argErr);

/// Fills `*result` (when given) with a copy of `text` / a Boolean.
HRESULT ReturnText(VARIANT* result, std::string_view text);
HRESULT ReturnBool(VARIANT* result, bool value);

// ---- Late-bound calls

HRESULT DispIdOf(IDispatch* d, std::string_view name, DISPID* id);
HRESULT PutProperty(IDispatch* d, std::string_view name, std::string_view text);
/// Calls a method with text arguments, written in call order.
HRESULT CallMethod(IDispatch* d, std::string_view name, std::initializer_list<std::string_view> args,
                   VARIANT* result);

/// Creates an instance of the class registered under `progid`.
HRESULT CreateByProgID(std::string_view progid, REFIID iid, void** out);

}  // namespace plat::com
