// Telephony layer without a telephony interface, and the error texts.
#include "tapi.h"

#include <stdio.h>

// Starting and stopping telephony both fail with the same code, which Tapi_ErrorText turns into
// "operation not available". Initialize zeroes both results before it fails, so a caller that
// ignores the code sees no lines; neither pointer may be null.
int32_t TapiLayer_Initialize(const char *, uint32_t *lineApp, uint32_t *numDevs) {
  *lineApp = 0;
  *numDevs = 0;
  return TAPI_ERR_OPERATION_UNAVAIL;
}

int32_t TapiLayer_Shutdown(uint32_t) { return TAPI_ERR_OPERATION_UNAVAIL; }

const char *Tapi_ErrorText(int32_t code) {
  // The codes have the top bit set and are negative as int32_t, so they are kept and compared
  // unsigned.
  static const struct {
    uint32_t code;
    const char *text;
  } kTexts[] = {
      {0x80000001, "device allocated"},          {0x80000002, "bad device ID"},
      {0x80000003, "bearer mode not available"}, {0x80000014, "invalid application handle"},
      {0x80000015, "invalid application name"},  {0x80000016, "invalid call completion mode"},
      {0x80000017, "invalid call completion mode"}, {0x80000018, "invalid call handle"},
      {0x80000019, "invalid call parameters"},   {0x8000001A, "invalid call privilege"},
      {0x8000001B, "invalid call select"},       {0x8000001C, "invalid call state"},
      {0x8000002F, "invalid media mode"},        {0x80000035, "invalid pointer"},
      {0x80000042, "no such device"},            {0x80000048, "operation failed"},
      {0x80000049, "operation not available"},   {0x80000050, "tapi not initialized"},
  };
  if (code == 0) return "ok";
  for (const auto &t : kTexts)
    if (t.code == (uint32_t)code) return t.text;
  // The returned text lasts only until the next unknown code overwrites it; copy it to keep it.
  static char buf[32];
  snprintf(buf, sizeof buf, "error 0x%x", (unsigned)code);
  return buf;
}
