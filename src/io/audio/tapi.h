// The telephone-line layer. This system has no telephony interface: every
// call reports "operation not available", as a missing library would.
#pragma once

#include <stdint.h>

enum { TAPI_ERR_OPERATION_UNAVAIL = (int32_t)0x80000049 };

/* Starts telephony for an application; 0 with the line count, or an error code. */
int32_t TapiLayer_Initialize(const char *appName, uint32_t *lineApp, uint32_t *numDevs);
int32_t TapiLayer_Shutdown(uint32_t lineApp);

/* "ok", the text of a known code, else "error 0x%x". */
const char *Tapi_ErrorText(int32_t code);
