// Container declarations of the sound-card handles: sizes only, they hold
// open devices and are never serialised.
#include "winaudio_handles.h"

extern "C" const Cntr_Decl kWinaudioOutDecl = {"winaudio/out", "winaudio.h", sizeof(WaOut), 0, nullptr, CNTR_NOSERIAL};
extern "C" const Cntr_Decl kWinaudioInDecl = {"winaudio/in", "winaudio.h", sizeof(WaIn), 0, nullptr, CNTR_NOSERIAL};
CNTR_REGISTER_DECL(kWinaudioOutDecl)
CNTR_REGISTER_DECL(kWinaudioInDecl)
