/* A host written in C: creates the class by its ProgID and calls it through
 * the C tables, typed and late bound. Usage: profstore_c_host FILE.ini */
#include <stdio.h>
#include <string.h>

#include "profstore.h"

static int Fail(const char* what, HRESULT hr) {
  printf("%s failed: 0x%08X\n", what, (unsigned)hr);
  return 1;
}

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  CLSID clsid;
  HRESULT hr = CLSIDFromProgID(PROFSTORE_PROGID, &clsid);
  if (FAILED(hr)) return Fail("CLSIDFromProgID", hr);
  IINITool* tool = NULL;
  hr = CoCreateInstance(&clsid, NULL, CLSCTX_INPROC_SERVER, &IID_IINITool, (void**)&tool);
  if (FAILED(hr)) return Fail("CoCreateInstance", hr);

  /* put_FileName copies the text into the object, so the string can be freed as soon as the call
     returns. */
  BSTR file = SysAllocString(argv[1]);
  tool->lpVtbl->put_FileName(tool, file);
  SysFreeString(file);

  /* Passed by reference below and still owned here, so the same strings serve several calls and
     are freed once at the end. */
  BSTR section = SysAllocString("Host"), key = SysAllocString("Answer"), def = SysAllocString("none");
  VARIANT value;
  VariantInit(&value);
  value.vt = VT_I4;
  value.lVal = 42;
  VARIANT_BOOL ok = VARIANT_FALSE;
  hr = tool->lpVtbl->SetEntry(tool, &section, &key, &value, &ok);
  /* VARIANT_TRUE is -1, so a successful write prints "set: 0 -1". */
  printf("set: %d %d\n", (int)hr, (int)ok);

  VARIANT got;
  VariantInit(&got);
  hr = tool->lpVtbl->GetEntry(tool, &section, &key, &def, &got);
  printf("get: %d %s\n", (int)hr, got.vt == VT_BSTR ? got.bstrVal : "?");
  VariantClear(&got);

  IDispatch* disp = NULL;
  hr = tool->lpVtbl->QueryInterface(tool, &IID_IDispatch, (void**)&disp);
  if (FAILED(hr)) return Fail("QueryInterface", hr);
  /* Upper case on purpose: the lookup of names ignores case. An array, since GetIDsOfNames takes
     pointers to writable characters. */
  char name[] = "GETENTRY";
  OLECHAR* names[1] = {name};
  DISPID id = 0;
  hr = disp->lpVtbl->GetIDsOfNames(disp, &IID_NULL, names, 1, 0, &id);
  if (FAILED(hr)) return Fail("GetIDsOfNames", hr);
  VARIANT args[3];
  for (int i = 0; i < 3; ++i) VariantInit(&args[i]);
  args[2].vt = VT_BYREF | VT_BSTR; /* the last argument comes first */
  args[2].pbstrVal = &section;
  args[1].vt = VT_BSTR;
  args[1].bstrVal = SysAllocString("Missing");
  args[0].vt = VT_BSTR;
  args[0].bstrVal = SysAllocString("fallback");
  DISPPARAMS params = {args, NULL, 3, 0};
  hr = disp->lpVtbl->Invoke(disp, id, &IID_NULL, 0, DISPATCH_METHOD, &params, &got, NULL, NULL);
  printf("invoke: %d %s\n", (int)hr, got.vt == VT_BSTR ? got.bstrVal : "?");
  VariantClear(&got);
  /* Frees the two strings made for this call. Clearing the by-reference variant leaves section
     alone, which is freed further down. */
  for (int i = 0; i < 3; ++i) VariantClear(&args[i]);

  /* Released in a statement of its own because C does not fix the order in which the arguments of
     printf are evaluated. Two references are held, so the counts are 1 and then 0. */
  ULONG left = disp->lpVtbl->Release(disp);
  printf("release: %u %u\n", (unsigned)left, (unsigned)tool->lpVtbl->Release(tool));
  SysFreeString(section);
  SysFreeString(key);
  SysFreeString(def);
  CoFreeUnusedLibraries();
  return 0;
}
