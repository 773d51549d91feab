/* The INI profile class INITool of the profstore server (libprofstore.so),
 * ProgID "profstore.INITool": its identifiers and its dual interface, for
 * hosts in C and C++. Late-bound callers reach the same members by name
 * through IDispatch. */
#ifndef PROFSTORE_PROFSTORE_H
#define PROFSTORE_PROFSTORE_H

#include "com/com.h"

#ifdef __cplusplus
extern "C" {
#endif

/* {CE453AAC-E978-41AA-8B48-0E11C869662E} */
static const CLSID CLSID_INITool = {
    0xCE453AAC, 0xE978, 0x41AA, {0x8B, 0x48, 0x0E, 0x11, 0xC8, 0x69, 0x66, 0x2E}};
/* {7666EEAD-E0C9-414C-8174-79B5D1A47065} */
static const IID IID_IINITool = {
    0x7666EEAD, 0xE0C9, 0x414C, {0x81, 0x74, 0x79, 0xB5, 0xD1, 0xA4, 0x70, 0x65}};

#define PROFSTORE_PROGID "profstore.INITool"

/* Member identifiers for Invoke. */
enum {
  DISPID_INITOOL_FILENAME = 1,
  DISPID_INITOOL_CHARSET = 2,
  DISPID_INITOOL_CRYPTKEY = 3,
  DISPID_INITOOL_GETENTRY = 4,
  DISPID_INITOOL_SETENTRY = 5,
  DISPID_INITOOL_GETENCRYPTED = 6,
  DISPID_INITOOL_SETENCRYPTED = 7
};

#ifndef __cplusplus
typedef struct IINITool IINITool;
typedef struct IINIToolVtbl {
  HRESULT (*QueryInterface)(IINITool* This, REFIID iid, void** out);
  ULONG (*AddRef)(IINITool* This);
  ULONG (*Release)(IINITool* This);
  HRESULT (*GetTypeInfoCount)(IINITool* This, UINT* count);
  HRESULT (*GetTypeInfo)(IINITool* This, UINT index, LCID lcid, void** info);
  HRESULT (*GetIDsOfNames)(IINITool* This, REFIID iid, OLECHAR** names, UINT count, LCID lcid,
                           DISPID* ids);
  HRESULT (*Invoke)(IINITool* This, DISPID id, REFIID iid, LCID lcid, WORD flags,
                    DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep, UINT* argErr);
  HRESULT (*get_FileName)(IINITool* This, BSTR* result);
  HRESULT (*put_FileName)(IINITool* This, BSTR vData);
  HRESULT (*get_CharSet)(IINITool* This, BSTR* result);
  HRESULT (*put_CharSet)(IINITool* This, BSTR value);
  HRESULT (*get_CryptKey)(IINITool* This, BSTR* result);
  HRESULT (*put_CryptKey)(IINITool* This, BSTR value);
  HRESULT (*GetEntry)(IINITool* This, BSTR* Section, BSTR* Entry, BSTR* DefaultValue,
                      VARIANT* result);
  HRESULT (*SetEntry)(IINITool* This, BSTR* Section, BSTR* EntryName, VARIANT* Entry,
                      VARIANT_BOOL* result);
  HRESULT (*GetEncrypted)(IINITool* This, BSTR* Section, BSTR* Entry, BSTR* DefaultValue,
                          BSTR* result);
  HRESULT (*SetEncrypted)(IINITool* This, BSTR* Section, BSTR* EntryName, VARIANT* Entry,
                          VARIANT_BOOL* result);
} IINIToolVtbl;
struct IINITool {
  const IINIToolVtbl* lpVtbl;
};
#endif

#ifdef __cplusplus
} /* extern "C" */

/* String parameters are passed by reference and come back as they went in;
 * results are new strings the caller frees. A result VARIANT must come
 * initialized (VariantInit): what it holds is cleared first; a result BSTR
 * is overwritten, not freed. No member fails for what it finds in the file
 * or the cipher: GetEntry falls back on DefaultValue, GetEncrypted gives
 * "False", the setters give false. */
struct IINITool : IDispatch {
  virtual HRESULT get_FileName(BSTR* result) = 0;
  virtual HRESULT put_FileName(BSTR vData) = 0;
  virtual HRESULT get_CharSet(BSTR* result) = 0;
  virtual HRESULT put_CharSet(BSTR value) = 0;
  virtual HRESULT get_CryptKey(BSTR* result) = 0;
  virtual HRESULT put_CryptKey(BSTR value) = 0;
  virtual HRESULT GetEntry(BSTR* Section, BSTR* Entry, BSTR* DefaultValue, VARIANT* result) = 0;
  virtual HRESULT SetEntry(BSTR* Section, BSTR* EntryName, VARIANT* Entry, VARIANT_BOOL* result) = 0;
  virtual HRESULT GetEncrypted(BSTR* Section, BSTR* Entry, BSTR* DefaultValue, BSTR* result) = 0;
  virtual HRESULT SetEncrypted(BSTR* Section, BSTR* EntryName, VARIANT* Entry,
                               VARIANT_BOOL* result) = 0;
};
#endif

#endif /* PROFSTORE_PROFSTORE_H */
