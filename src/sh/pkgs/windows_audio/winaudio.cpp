// Winaudio: sound-card playback and recording, a Thing class over the
// backend of sound.h. Device notifications become Tcl events that carry
// their own records, so buffer completions, recorded data and done commands
// are handled, and their scripts run, on a later turn of the event loop.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "cmds.h"
#include "g711.h"
#include "obj.h"
#include "thing.h"
#include "wavepkg.h"
#include "winaudio.h"
#include "winaudio_handles.h"
#include "xmalloc.h"

namespace {

// ---- the backend, chosen once per process -------------------------------

struct BackendChoice {
  // Tells "not tried yet" from "tried and failed". Once it is true, a null backend means the
  // stored error is the answer for good, until Winaudio_SetBackend changes the choice.
  bool chosen = false;
  std::unique_ptr<snd::Backend> backend;
  std::string error;
};

BackendChoice &Choice() {
  static BackendChoice *c = new BackendChoice;  // outlives every device
  return *c;
}

int Error(Tcl_Interp *interp, const std::string &msg) {
  Tcl_SetObjResult(interp, Tcl_NewStringObj(msg.c_str(), -1));
  return TCL_ERROR;
}

snd::Backend *TheBackend(Tcl_Interp *interp) {
  BackendChoice &c = Choice();
  if (!c.chosen) {
    // Set before the attempt, so a backend that fails to start is tried only once. Every later
    // call finds the backend null and reports the stored error again.
    c.chosen = true;
    const char *env = getenv("MARVISH_AUDIO");
    // A variable that is set but empty counts as unset and also gives "alsa".
    std::string setting = env && *env ? env : "alsa";
    snd::Status st = snd::MakeBackend(setting, &c.backend);
    if (!st.empty()) c.error = "sound backend \"" + setting + "\": " + st;
  }
  if (!c.backend) Error(interp, c.error);
  return c.backend.get();
}

// ---- events of the loop --------------------------------------------------

/// Work for a later turn of the event loop.
struct Job {
  // RunJob deletes jobs through this base type. The virtual destructor is what lets a derived job
  // give back its reference to the handle record.
  virtual ~Job() = default;
  virtual void Run() = 0;
};

struct JobEvent {
  // Must stay the first member: Tcl sees only a pointer to the header, and RunJob casts that
  // pointer back to a JobEvent.
  Tcl_Event header;
  Job *job;
};

// Jobs not yet run stay reachable from here.
std::set<Job *> &Jobs() {
  static std::set<Job *> *jobs = new std::set<Job *>;
  return *jobs;
}

int RunJob(Tcl_Event *ev, int flags) {
  // Returning 0 leaves the event in the queue, so a caller that services only other kinds of
  // event, such as timers, does not run sound jobs by accident.
  if (!(flags & TCL_WINDOW_EVENTS)) return 0;
  Job *job = reinterpret_cast<JobEvent *>(ev)->job;
  // Taken out of the set before Run, because a job may run scripts that enter the event loop
  // again. Returning 1 below lets Tcl free the event itself, while the job is a separate C++
  // object that has to be deleted here.
  Jobs().erase(job);
  job->Run();
  delete job;
  return 1;
}

void Queue(Job *job) {
  Jobs().insert(job);
  // Tcl frees a handled event with its own allocator, so the event must come from ckalloc and not
  // from new. Tcl_QueueEvent adds to the calling thread's queue, so device notifications have to
  // arrive on the thread that runs the interpreter; the job set has no lock either.
  JobEvent *ev = reinterpret_cast<JobEvent *>(ckalloc(sizeof(JobEvent)));
  ev->header.proc = RunJob;
  ev->header.nextPtr = nullptr;
  ev->job = job;
  Tcl_QueueEvent(&ev->header, TCL_QUEUE_TAIL);
}

void Background(Tcl_Interp *interp, int code, const char *where) {
  Tcl_AddErrorInfo(interp, where);
  Tcl_BackgroundException(interp, code);
}

// The test to make before running a script or touching a result. The pointer is null once
// InterpGone has run, and a record kept by a closing device or a queued job can see that state.
bool Alive(Tcl_Interp *interp) { return interp && !Tcl_InterpDeleted(interp) && !Obj_InExit(); }

// ---- handle records ------------------------------------------------------

// Records outlive their interpreter when its devices are still closing; an
// interpreter's deletion clears its records' pointer to it.
template <class H>
std::set<H *> &Live() {
  // One set for each record type. It exists so that InterpGone can find the records of a dying
  // interpreter; Unref takes a record out just before deleting it.
  static std::set<H *> *live = new std::set<H *>;
  return *live;
}

const char kAssocKey[] = "Winaudio";

void InterpGone(ClientData, Tcl_Interp *interp) {
  // Records are not freed here, since a device or a queued job may still point to them. With
  // interp null, Alive fails, so their events, done commands and recording callbacks are dropped
  // without a word.
  for (WaOut *h : Live<WaOut>())
    if (h->interp == interp) h->interp = nullptr;
  for (WaIn *h : Live<WaIn>())
    if (h->interp == interp) h->interp = nullptr;
}

template <class H>
void Ref(H *h) {
  h->refs++;
}

template <class H>
void Unref(H *h) {
  // A record is held by its handle and by each queued job. Whoever drops the last reference
  // deletes it, so no caller may touch the record after Unref unless it holds another reference.
  if (--h->refs > 0) return;
  Live<H>().erase(h);
  delete h;
}

template <class H>
void FreeRecord(H *h) {
  // Jobs still in the queue keep the memory alive, and they read this flag to learn that they must
  // do nothing. The record's contents go now, and the record itself with the last reference.
  h->freed = true;
  // The constexpr tests are needed because only WaOut has events and only WaIn has a mixer and
  // buffers; a plain if would not compile for the other type.
  if constexpr (std::is_same_v<H, WaOut>) h->events.clear();
  if constexpr (std::is_same_v<H, WaIn>) {
    h->mixer.reset();
    h->buffers.clear();
  }
  Unref(h);
}

// Scripts of events and done commands run through "after 1", built as a
// list so the script is substituted once; a handle's done command, set up
// after its last event, runs after it.
void After(Tcl_Interp *interp, const std::vector<std::string> &scripts, const char *where) {
  if (scripts.empty() || !Alive(interp)) return;
  Tcl_Preserve(interp);
  // This can be called in the middle of a method or of another job, so the interpreter's result
  // and error state are put aside and restored. Otherwise the timer name returned by "after" would
  // replace the method's own result.
  Tcl_InterpState saved = Tcl_SaveInterpState(interp, TCL_OK);
  for (const std::string &script : scripts) {
    Tcl_Obj *words[3] = {Tcl_NewStringObj("after", -1), Tcl_NewIntObj(1), Tcl_NewStringObj(script.c_str(), -1)};
    for (Tcl_Obj *w : words) Tcl_IncrRefCount(w);
    int code = Tcl_EvalObjv(interp, 3, words, TCL_EVAL_GLOBAL);
    for (Tcl_Obj *w : words) Tcl_DecrRefCount(w);
    // One script that cannot be scheduled is reported as a background error, and the loop goes on
    // with the rest.
    if (code != TCL_OK) Background(interp, code, where);
  }
  Tcl_RestoreInterpState(interp, saved);
  Tcl_Release(interp);
}

// Every pending event whose buffer has been played.
void RunEvents(WaOut *h, uint64_t upTo) {
  // The due scripts are collected and their entries erased before anything is handed to Tcl, so
  // the list is no longer being walked when the interpreter runs. With entries tagged 1, 2 and 4
  // and upTo 2, the first two are scheduled in their order and the last stays.
  std::vector<std::string> due;
  for (auto it = h->events.begin(); it != h->events.end();) {
    if (it->id <= upTo) {
      due.push_back(it->command);
      it = h->events.erase(it);
    } else {
      ++it;
    }
  }
  After(h->interp, due, "\n    (sound-card event)");
}

template <class H>
void Closed(H *h) {
  // The device goes first, so the handle already counts as closed when the done command runs.
  // hasDone is not cleared: a handle that is opened again runs the command again at its next
  // close. For a deleted handle this ends in FreeRecord, so callers without a reference of their
  // own must not use h afterwards.
  h->device.reset();
  if (h->hasDone) After(h->interp, {h->done}, "\n    (sound-card done command)");
  if (h->deleted) FreeRecord(h);
}

void CloseWhenIdle(WaOut *h) {
  if (h->device && h->device->Idle()) Closed(h);
}

void CloseWhenIdle(WaIn *h) {
  // An input also waits for inFlight, which drops only when InDataJob runs. A buffer that the
  // device has returned but whose job is still queued therefore keeps the device open, and its
  // data still reaches the command.
  if (h->device && !h->recording && h->inFlight == 0 && h->device->Idle()) Closed(h);
}

// The format codes of a handle: 0 is not chosen yet, 1 is 16-bit PCM and 2 is u-law. Code 0 maps
// to PCM here, which makes PCM the first format tried.
snd::SampleFormat Format(int format) { return format == 2 ? snd::SampleFormat::Ulaw : snd::SampleFormat::Pcm16; }

// Opens a device in a handle's format. A handle whose format is not chosen
// yet takes 16-bit PCM, else u-law, and keeps the one that opened.
template <typename OpenIn>
snd::Status OpenInFormat(int *format, OpenIn open) {
  snd::Status st = open(Format(*format));
  // Only an unchosen format falls back. A handle that once opened as PCM (1) does not switch to
  // u-law on a later open, even if PCM then fails. If both attempts fail, the format stays 0 and
  // the status of the u-law attempt is returned.
  if (!st.empty() && *format == 0) {
    st = open(snd::SampleFormat::Ulaw);
    if (st.empty()) *format = 2;
  }
  if (st.empty() && *format == 0) *format = 1;
  return st;
}

// Opens a handle's device if it is closed.
snd::Status Open(WaOut *h) {
  if (h->device) return "";
  // Open does not make the choice of backend itself: OpenMethod calls TheBackend before it creates
  // a handle, and the other callers start from an existing handle.
  snd::Backend *b = Choice().backend.get();
  if (!b) return Choice().error;
  snd::Status st = OpenInFormat(&h->format, [&](snd::SampleFormat f) {
    return b->OpenOutput(h->devid, h->rate, h->channels, f, h, &h->device);
  });
  if (!st.empty()) return st;
  // Counts the openings of this handle. Jobs remember the number they were made under, so a late
  // completion from an earlier opening cannot close or refill the present device.
  h->generation++;
  if (h->volumeSet) h->device->SetVolume(h->volume);
  return "";
}

snd::Status Open(WaIn *h) {
  if (h->device) return "";
  snd::Backend *b = Choice().backend.get();
  if (!b) return Choice().error;
  snd::Status st = OpenInFormat(&h->format, [&](snd::SampleFormat f) {
    return b->OpenInput(h->devid, h->rate, h->channels, f, h, &h->device);
  });
  if (!st.empty()) return st;
  h->generation++;
  // The mixer is opened with the first successful open and then kept with the record, not with the
  // device. It stays usable after the device closes on going idle. A failed OpenMixer is not tried
  // again, and MixerOf then reports that no mixer was found.
  if (h->mixerPending) {
    h->mixerPending = false;
    h->mixer = b->OpenMixer(h->devid);
    h->mixerReady = h->mixer != nullptr;
  }
  return "";
}

// A buffer of a handle has been played (what the device's done message did).
struct OutDoneJob : Job {
  WaOut *h;
  uint64_t id, generation;
  // The generation is taken when the notification arrives, not when the job runs. The reference
  // keeps the record valid even if a script deletes the handle while the job waits.
  OutDoneJob(WaOut *handle, uint64_t i) : h(handle), id(i), generation(handle->generation) { Ref(h); }
  ~OutDoneJob() override { Unref(h); }
  void Run() override {
    if (h->freed) return;
    // Events run without regard to the generation, because the buffer has been played even if the
    // device was closed and opened again since. Only the close below needs both the newest buffer
    // and the current opening: with lastId 5, the completion of buffer 4 runs its events but
    // leaves the device open.
    RunEvents(h, id);
    if (!h->freed && id == h->lastId && generation == h->generation) CloseWhenIdle(h);
  }
};

// A recording buffer came back: its data goes to the command as waves, one
// per channel, that are deleted again when the command returns.
struct InDataJob : Job {
  WaIn *h;
  uint64_t token, generation;
  std::vector<uint8_t> bytes;
  InDataJob(WaIn *handle, uint64_t t, std::vector<uint8_t> b)
      : h(handle), token(t), generation(handle->generation), bytes(std::move(b)) {
    Ref(h);
  }
  ~InDataJob() override { Unref(h); }
  void Run() override {
    if (h->freed) return;
    auto it = h->buffers.find(token);
    // A token that is no longer in the map belongs to a buffer already dropped, and its data is
    // ignored.
    if (it == h->buffers.end()) return;
    // The buffer leaves the count before the command runs. If the command deletes the handle,
    // DeleteHandle can then close an otherwise idle device at once instead of waiting for this
    // job.
    h->inFlight--;
    // A copy, not a reference: the command may delete the handle, and FreeRecord clears the map
    // while Deliver is still using the buffer's settings.
    WaRecBuffer buf = it->second;
    Deliver(buf);
    if (h->freed) return;
    // Checked after the command has run, since it may have stopped the recording or caused the
    // device to be closed. The buffer goes back under the same token, so its map entry is kept.
    if (h->recording && h->device && generation == h->generation) {
      h->inFlight++;
      snd::Status st = h->device->AddBuffer(buf.bytes, token);
      if (st.empty()) return;
      h->inFlight--;
      if (Alive(h->interp)) {
        Error(h->interp, st);
        Background(h->interp, TCL_ERROR, "\n    (sound-card recording)");
      }
    }
    // The buffer is retired, either because recording ended or because the device refused it. When
    // the last one is retired, the input may close.
    h->buffers.erase(token);
    if (h->inFlight == 0) CloseWhenIdle(h);
  }
  void Deliver(const WaRecBuffer &buf) {
    int ch = buf.channels;
    // Frames per channel: u-law has one byte a sample and PCM two. Eight bytes of two-channel PCM
    // give 8 / 2 / 2 = 2 frames. A result of 0 means the command is not called, but Run still adds
    // the buffer again while recording.
    size_t n = buf.format == 2 ? bytes.size() / ch : bytes.size() / ch / 2;
    if (n == 0 || n > INT32_MAX || !Alive(h->interp)) return;
    Tcl_Interp *interp = h->interp;
    Tcl_Preserve(interp);
    const float params[2] = {(float)buf.rate, 0};
    std::vector<std::string> names;
    int code = TCL_OK;
    for (int c = 0; c < ch && code == TCL_OK; c++) {
      int16_t *s = (int16_t *)XMALLOC(n * sizeof(int16_t));
      for (size_t j = 0; j < n; j++) {
        // Undoes the interleaving. With two channels, frame 1 of channel 1 is sample 3, so a PCM
        // value is read from byte 6 (low) and byte 7 (high).
        size_t at = j * ch + c;
        s[j] = buf.format == 2 ? G711_UlawDecode(bytes[at]) : (int16_t)(bytes[2 * at] | bytes[2 * at + 1] << 8);
      }
      code = Wave_New(interp, (int32_t)n, 2, params, s, nullptr);
      // Wave_New takes over the samples only when it succeeds, so a failure frees them here. Names
      // of channels already made stay in the list and are deleted below.
      if (code == TCL_OK)
        names.push_back(Tcl_GetStringResult(interp));
      else
        XFREE(s);
    }
    if (code == TCL_OK) {
      Tcl_DString script;
      Tcl_DStringInit(&script);
      // The command is appended as it stands, so it may be a prefix of several words. Four list
      // elements always follow, with empty ones for channels that are absent: a stereo buffer
      // gives two wave names and then two empty arguments.
      Tcl_DStringAppend(&script, buf.command.c_str(), -1);
      for (int c = 0; c < 4; c++)
        Tcl_DStringAppendElement(&script, c < (int)names.size() ? names[c].c_str() : "");
      code = Tcl_EvalEx(interp, Tcl_DStringValue(&script), Tcl_DStringLength(&script), TCL_EVAL_GLOBAL);
      Tcl_DStringFree(&script);
    }
    if (code != TCL_OK) Background(interp, code, "\n    (sound-card recording callback)");
    // The command may have deleted the interpreter. Tcl_Preserve keeps its memory valid up to the
    // release below, but its objects can no longer be looked up.
    if (Alive(interp))
      for (const std::string &name : names) Obj_Delete(interp, name.c_str());  // the script may have done it
    Tcl_ResetResult(interp);
    Tcl_Release(interp);
  }
};

}  // namespace

void WaOut::BufferDone(uint64_t id) { Queue(new OutDoneJob(this, id)); }
void WaIn::BufferFilled(uint64_t token, std::vector<uint8_t> bytes) {
  Queue(new InDataJob(this, token, std::move(bytes)));
}

namespace {

// Deleting an object resets an open device; the record goes at its close.
template <class H>
void DeleteHandle(ObjEntry *e) {
  H *h = static_cast<H *>(e->data);
  // Detached first, so a second call for the same entry finds null and returns.
  e->data = nullptr;
  if (!h) return;
  h->deleted = true;
  if (Obj_InExit()) return;  // the process is ending: devices stay as they are
  if (!h->device) {
    FreeRecord(h);
    return;
  }
  // Cleared before the reset, so buffers that come back are not added again. If the device is not
  // idle yet, the jobs of the returned buffers make the close, and Closed then frees the record
  // because deleted is set.
  if constexpr (std::is_same_v<H, WaIn>) h->recording = false;
  h->device->Reset();
  CloseWhenIdle(h);
}

WaOut *OutHandle(Tcl_Interp *interp, const char *name) {
  // Clears any older result, so that only the lookup's own message is left. Callers return
  // TCL_ERROR on null without adding a text, so they depend on that message.
  Tcl_ResetResult(interp);
  return static_cast<WaOut *>(Obj_GetData(interp, "winaudio/out", name));
}

WaIn *InHandle(Tcl_Interp *interp, const char *name) {
  Tcl_ResetResult(interp);
  return static_cast<WaIn *>(Obj_GetData(interp, "winaudio/in", name));
}

int Result(Tcl_Interp *interp, const std::string &text) {
  Tcl_SetObjResult(interp, Tcl_NewStringObj(text.c_str(), -1));
  return TCL_OK;
}

int NoArgs(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], const char *method) {
  // Four words come before a method's own arguments, the same count that the other methods pass to
  // Cmds_ParseArgs.
  if (objc == 4) return TCL_OK;
  return Error(interp, std::string("wrong # args: should be \"") + Tcl_GetString(objv[2]) + " " + method + "\"");
}

// ---- methods -------------------------------------------------------------

/*
 * post message p0 p1 --
 *	Messages of the sound devices and the internal ones carry records of
 *	this package that a script cannot make: they are refused. Any other
 *	message would reach only the default handling, so it is accepted and
 *	does nothing.
 */
int PostMethod(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  int msg = 0, p0 = 0, p1 = 0;
  if (Cmds_ParseArgs(interp, 4, objc, objv, "message %i p0 %i p1 %i", &msg, &p0, &p1) != TCL_OK) return TCL_ERROR;
  if ((msg >= 955 && msg <= 960) || (msg >= 1124 && msg <= 1127))
    return Error(interp, "message " + std::to_string(msg) + " is reserved for the sound devices");
  Tcl_ResetResult(interp);
  return TCL_OK;
}

Tcl_Obj *DeviceList(const std::vector<snd::DeviceInfo> &devs, bool out) {
  // Each device becomes a flat list of alternating keys and values, which a script can read as a
  // dict or load with "array set". The "support" key is present for output devices only.
  Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
  for (const snd::DeviceInfo &d : devs) {
    Tcl_Obj *e = Tcl_NewListObj(0, nullptr);
    auto add = [e](const char *key, Tcl_Obj *value) {
      Tcl_ListObjAppendElement(nullptr, e, Tcl_NewStringObj(key, -1));
      Tcl_ListObjAppendElement(nullptr, e, value);
    };
    auto strings = [](const std::vector<std::string> &v) {
      Tcl_Obj *l = Tcl_NewListObj(0, nullptr);
      for (const std::string &s : v) Tcl_ListObjAppendElement(nullptr, l, Tcl_NewStringObj(s.c_str(), -1));
      return l;
    };
    add("devid", Tcl_NewIntObj(d.devid));
    add("mid", Tcl_NewIntObj(d.mid));
    add("pid", Tcl_NewIntObj(d.pid));
    add("version", Tcl_ObjPrintf("%d.%d", d.versionMajor, d.versionMinor));
    add("name", Tcl_NewStringObj(d.name.c_str(), -1));
    add("channels", Tcl_NewIntObj(d.channels));
    add("formats", strings(d.formats));
    if (out) add("support", strings(d.support));
    Tcl_ListObjAppendElement(nullptr, list, e);
  }
  return list;
}

int DevsMethod(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  // One procedure serves both outdevs and indevs. The method table gives a non-null client data
  // for output and null for input.
  bool out = cd != nullptr;
  if (NoArgs(interp, objc, objv, out ? "outdevs" : "indevs") != TCL_OK) return TCL_ERROR;
  snd::Backend *b = TheBackend(interp);
  if (!b) return TCL_ERROR;
  Tcl_SetObjResult(interp, DeviceList(out ? b->OutputDevices() : b->InputDevices(), out));
  return TCL_OK;
}

// The checks and the first open of outopen and inopen.
template <class H>
int OpenMethod(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], const char *type) {
  int devid = 0, rate = 0, channels = 0;
  const char *command = nullptr;
  if (Cmds_ParseArgs(interp, 4, objc, objv, "devid %i rate %i channels %i command ?s", &devid, &rate, &channels,
                     &command) != TCL_OK)
    return TCL_ERROR;
  if (rate <= 0) return Error(interp, "rate must be positive");
  if (channels < 1 || channels > 4) return Error(interp, "channels must be 1 to 4");
  if (!TheBackend(interp)) return TCL_ERROR;
  H *h = new H;
  h->interp = interp;
  Live<H>().insert(h);
  h->devid = devid;
  h->rate = rate;
  h->channels = channels;
  // Opened at once so that a bad device number or rate fails here and not at the first write or
  // start. It also settles the sample format of the handle.
  snd::Status st = Open(h);
  if (!st.empty()) {
    Unref(h);
    return Error(interp, st);
  }
  Tcl_ResetResult(interp);
  if (Obj_Create(interp, type, h) != TCL_OK) {
    // The device is closed before the record is dropped, because the device was given the record
    // as the receiver of its notifications.
    h->device.reset();
    Unref(h);
    return TCL_ERROR;
  }
  // The name of the new object is the result left by Obj_Create. It is held by a reference and set
  // again at the end, so nothing done in between can replace it.
  Tcl_Obj *name = Tcl_GetObjResult(interp);
  Tcl_IncrRefCount(name);
  // The device is not kept while there is nothing to play or record; write, start and other
  // methods open it again. This comes before the done command is stored, so the close after the
  // trial opening does not run that command.
  CloseWhenIdle(h);
  if (command && *command) {
    h->hasDone = true;
    h->done = command;
  }
  Tcl_SetObjResult(interp, name);
  Tcl_DecrRefCount(name);
  return TCL_OK;
}

int OutOpenMethod(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  return OpenMethod<WaOut>(interp, objc, objv, "winaudio/out");
}

int InOpenMethod(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  return OpenMethod<WaIn>(interp, objc, objv, "winaudio/in");
}

/*
 * write handle wave... --
 *	Queues one buffer of interleaved frames, one wave per channel. The
 *	waves' rate is not compared with the device's.
 */
int WriteMethod(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *name;
  int count = 0;
  Tcl_Obj *const *words = nullptr;
  if (Cmds_ParseArgs(interp, 4, objc, objv, "handle %s wave %l", &name, &count, &words) != TCL_OK) return TCL_ERROR;
  WaOut *h = OutHandle(interp, name);
  if (!h) return TCL_ERROR;
  // Channels is at least 1, so after this test waves[0] below exists.
  if (count != h->channels) return Error(interp, "wrong # wave args: needs " + std::to_string(h->channels));
  std::vector<const Wave *> waves;
  for (int i = 0; i < count; i++) {
    const Wave *w = Wave_Get(interp, Tcl_GetString(words[i]));
    if (!w) return TCL_ERROR;
    double rate;
    if (!Wave_Rate(interp, w, &rate)) return TCL_ERROR;
    if (i > 0 && w->params[0] != waves[0]->params[0]) return Error(interp, "wave sample rates must be the same");
    if (i > 0 && w->n != waves[0]->n) return Error(interp, "waves must be of the same length");
    waves.push_back(w);
  }
  size_t n = waves[0]->n > 0 ? (size_t)waves[0]->n : 0;
  Tcl_ResetResult(interp);
  // Empty waves succeed without opening the device, and no buffer number is used up.
  if (n == 0) return TCL_OK;
  // The open has to come before the conversion: it may settle a format that was still unchosen,
  // and the size and encoding of the bytes depend on it.
  snd::Status st = Open(h);
  if (!st.empty()) return Error(interp, st);
  size_t ch = (size_t)h->channels;
  std::vector<uint8_t> bytes(n * ch * (h->format == 2 ? 1 : 2));
  for (size_t j = 0; j < n; j++)
    for (size_t c = 0; c < ch; c++) {
      int16_t s = waves[c]->samples[j];
      // Interleaves the frames: with two channels, sample 3 of channel 1 lands at position 7. In
      // PCM that is bytes 14 and 15, low byte first, so the value -2 is stored as FE FF.
      size_t at = j * ch + c;
      if (h->format == 2) {
        bytes[at] = G711_UlawEncode(s);
      } else {
        bytes[2 * at] = (uint8_t)(s & 0xFF);
        bytes[2 * at + 1] = (uint8_t)((uint16_t)s >> 8);
      }
    }
  // The number identifies the buffer in BufferDone. Since numbers only grow, "played up to this
  // number" is enough for RunEvents, and equality with lastId marks the last buffer queued.
  st = h->device->Write(std::move(bytes), ++h->lastId);
  if (!st.empty()) {
    CloseWhenIdle(h);
    return Error(interp, st);
  }
  return TCL_OK;
}

int PauseMethod(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *name;
  if (Cmds_ParseArgs(interp, 4, objc, objv, "handle %s", &name) != TCL_OK) return TCL_ERROR;
  WaOut *h = OutHandle(interp, name);
  if (!h) return TCL_ERROR;
  // Opens a closed device, so output can be paused before anything is written. There is no
  // CloseWhenIdle on success, as closing an idle device would lose the pause; restart does that
  // instead.
  snd::Status st = Open(h);
  if (st.empty()) st = h->device->Pause();
  return st.empty() ? Result(interp, "") : Error(interp, st);
}

int RestartMethod(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *name;
  if (Cmds_ParseArgs(interp, 4, objc, objv, "handle %s", &name) != TCL_OK) return TCL_ERROR;
  WaOut *h = OutHandle(interp, name);
  if (!h) return TCL_ERROR;
  if (h->device) {
    snd::Status st = h->device->Restart();
    if (!st.empty()) return Error(interp, st);
    // If nothing was written during the pause, no buffer completion will come to close the device,
    // so it is tried here.
    CloseWhenIdle(h);
  }
  return Result(interp, "");
}

/*
 * volume handle ?volume? --
 *	Sets both channels to the fraction and returns the level read back.
 *	The level is kept with the handle and set again on every open, since
 *	the device closes when it goes idle.
 */
int VolumeMethod(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *name;
  double value = 0;
  int given = 0;
  if (Cmds_ParseArgs(interp, 4, objc, objv, "handle %s volume !d", &name, &value, &given) != TCL_OK)
    return TCL_ERROR;
  WaOut *h = OutHandle(interp, name);
  if (!h) return TCL_ERROR;
  // Written as a negated range so that NaN is refused too, since each comparison with it is false.
  if (given && !(value >= 0 && value <= 1)) return Error(interp, "volume out of range: should be [0..1]");
  snd::Status st = Open(h);
  if (!st.empty()) return Error(interp, st);
  if (given) {
    uint32_t v = (uint32_t)(value * 65535);
    // Multiplying by 65537 copies the 16-bit level into both halves, one for each channel. A
    // volume of 0.5 gives 32767, or 7FFF in hex, and so 7FFF7FFF. Reading back uses the low half
    // only and returns 32767 / 65535, slightly under 0.5.
    h->volume = v * 65537u;
    h->volumeSet = true;
    st = h->device->SetVolume(h->volume);
  }
  uint32_t now = 0;
  if (st.empty()) st = h->device->GetVolume(&now);
  CloseWhenIdle(h);
  if (!st.empty()) return Error(interp, st);
  Tcl_SetObjResult(interp, Tcl_NewDoubleObj((now & 0xFFFF) / 65535.0));
  return TCL_OK;
}

int EventMethod(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *name, *script;
  if (Cmds_ParseArgs(interp, 4, objc, objv, "handle %s event %s", &name, &script) != TCL_OK) return TCL_ERROR;
  WaOut *h = OutHandle(interp, name);
  if (!h) return TCL_ERROR;
  // The event is tied to the newest buffer at this moment. If lastId is 3, the script runs once
  // buffer 3 has been played, and a fourth buffer written later does not delay it. With the device
  // closed nothing is left to play, so the script is scheduled at once.
  h->events.push_back({script, h->lastId});
  if (!h->device) RunEvents(h, h->lastId);
  return Result(interp, "");
}

/*
 * start handle command ?-blocksize ms? ?-buffers n? --
 *	Records into n buffers of rate x ms / 1000 frames; each full buffer
 *	goes to the command and is added again while recording.
 */
int StartMethod(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *name, *command;
  int blocksize = 250, nbuf = 8;
  if (Cmds_ParseArgs(interp, 4, objc, objv, "handle %s command %s -blocksize %i -buffers %i", &name, &command,
                     &blocksize, &nbuf) != TCL_OK)
    return TCL_ERROR;
  WaIn *h = InHandle(interp, name);
  if (!h) return TCL_ERROR;
  if (blocksize <= 0) return Error(interp, "blocksize must be positive");
  if (nbuf <= 0) return Error(interp, "buffers must be positive");
  // Widened to 64 bits before the multiplication, since rate times milliseconds can pass the range
  // of int. At rate 8000 and 250 ms this gives 2000 frames, which is 4000 bytes for one channel.
  // Rate 500 with 1 ms gives 0 and is refused next.
  int64_t frames = (int64_t)h->rate * blocksize / 1000;
  if (frames == 0) return Error(interp, "blocksize holds no samples");
  uint64_t bytes = (uint64_t)frames * h->channels * 2;
  if (bytes * (uint64_t)nbuf > Cntr_MaxObjectSize()) return Error(interp, "recording buffers too large");
  snd::Status st = Open(h);
  if (!st.empty()) return Error(interp, st);
  for (int i = 0; i < nbuf && st.empty(); i++) {
    uint64_t token = ++h->nextToken;
    // Each buffer carries its own copy of the command and the format, so buffers from an earlier
    // start still go to the command they were queued for. The entry is made before AddBuffer, so
    // the token is known when the buffer comes back.
    h->buffers[token] = {(size_t)bytes, command, h->rate, h->channels, h->format};
    h->inFlight++;
    st = h->device->AddBuffer((size_t)bytes, token);
    if (!st.empty()) {
      h->inFlight--;
      h->buffers.erase(token);
    }
  }
  if (st.empty()) {
    h->recording = true;
    st = h->device->Start();
  }
  if (!st.empty()) {
    CloseWhenIdle(h);
    return Error(interp, st);
  }
  return Result(interp, "");
}

int StopMethod(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *name;
  if (Cmds_ParseArgs(interp, 4, objc, objv, "handle %s", &name) != TCL_OK) return TCL_ERROR;
  WaIn *h = InHandle(interp, name);
  if (!h) return TCL_ERROR;
  // Must come before the reset: InDataJob adds a buffer again while this is true. The buffers that
  // come back are still delivered, and the job of the last one closes the device.
  h->recording = false;
  snd::Status st;
  if (h->device) {
    st = h->device->Stop();
    if (st.empty()) st = h->device->Reset();
  }
  return st.empty() ? Result(interp, "") : Error(interp, st);
}

int ResetMethod(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *name;
  if (Cmds_ParseArgs(interp, 4, objc, objv, "handle %s", &name) != TCL_OK) return TCL_ERROR;
  Tcl_ResetResult(interp);
  // Looked up without a type, because the method takes both kinds of handle; the type name then
  // decides which record the data pointer is. For an input, recording stays set, so unlike stop
  // this does not end the refilling of returned buffers.
  ObjEntry *e = Obj_Get(interp, nullptr, name);
  if (!e) return TCL_ERROR;
  snd::Status st;
  if (strcmp(Cntr_Name(e->type), "winaudio/out") == 0) {
    WaOut *h = static_cast<WaOut *>(e->data);
    if (h->device) st = h->device->Reset();
  } else if (strcmp(Cntr_Name(e->type), "winaudio/in") == 0) {
    WaIn *h = static_cast<WaIn *>(e->data);
    if (h->device) st = h->device->Reset();
  } else {
    return Error(interp, std::string("\"") + name + "\" is not a \"winaudio/out\" or \"winaudio/in\" object");
  }
  return st.empty() ? Result(interp, "") : Error(interp, st);
}

int DuplexMethod(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *rec, *play;
  if (Cmds_ParseArgs(interp, 4, objc, objv, "record %s play %s", &rec, &play) != TCL_OK) return TCL_ERROR;
  WaIn *in = InHandle(interp, rec);
  if (!in) return TCL_ERROR;
  WaOut *out = OutHandle(interp, play);
  if (!out) return TCL_ERROR;
  bool full = Open(in).empty();
  // Open stands before the && so that playback is tried even when recording failed. Both devices
  // must be open at the same moment for "full", hence neither is closed until both have been
  // tried. A failed open gives "half" and not an error.
  full = Open(out).empty() && full;
  CloseWhenIdle(in);
  CloseWhenIdle(out);
  return Result(interp, full ? "full" : "half");
}

// ---- mixer ---------------------------------------------------------------

using Type = snd::MixerControl::Type;

const char *TypeName(Type t) {
  // These words are part of the script interface in both directions: they are reported to scripts,
  // and mixerSwitch compares its control argument with them.
  switch (t) {
    case Type::Fader: return "fader";
    case Type::Boolean: return "boolean";
    case Type::OnOff: return "onoff";
    case Type::Mute: return "mute";
    case Type::Mono: return "mono";
    case Type::Loudness: return "loudness";
    case Type::StereoEnh: return "stereoenh";
    case Type::Button: return "button";
    case Type::Mixer: return "mixer";
    case Type::MultipleSelect: return "multipleselect";
    case Type::Mux: return "mux";
    case Type::SingleSelect: return "singleselect";
  }
  return "unknown";
}

bool IsSwitch(Type t) {
  // The same seven types are listed again in MixerSwitchMethod, where a type word is turned back
  // into a type. A new switch type has to go into both places.
  return t == Type::Boolean || t == Type::OnOff || t == Type::Mute || t == Type::Mono || t == Type::Loudness ||
         t == Type::StereoEnh || t == Type::Button;
}

bool IsList(Type t) {
  return t == Type::Mixer || t == Type::MultipleSelect || t == Type::Mux || t == Type::SingleSelect;
}

snd::Mixer *MixerOf(Tcl_Interp *interp, const char *name) {
  WaIn *h = InHandle(interp, name);
  if (!h) return nullptr;
  if (!h->mixerReady || !h->mixer) {
    Error(interp, "no mixer found");
    return nullptr;
  }
  return h->mixer.get();
}

const snd::MixerControl &ControlAt(snd::Mixer *m, int line, int control) {
  // A line number below 0 stands for the destination line, and 0 or more is an index into the
  // sources. The index is not checked here, so callers must have found it first.
  return line < 0 ? m->Destination().controls[control] : m->Sources()[line].controls[control];
}

int FindLine(snd::Mixer *m, const std::string &name) {
  for (size_t i = 0; i < m->Sources().size(); i++)
    if (m->Sources()[i].name == name) return (int)i;
  // Not found is -2 and not -1, because -1 already means the destination line in calls such as
  // GetValues.
  return -2;
}

int FirstMic(snd::Mixer *m) {
  for (size_t i = 0; i < m->Sources().size(); i++)
    if (m->Sources()[i].name.rfind("Mic", 0) == 0) return (int)i;
  return -2;
}

int FindControl(const snd::MixerLine &line, Type type) {
  for (size_t i = 0; i < line.controls.size(); i++)
    if (line.controls[i].type == type) return (int)i;
  return -1;
}

double Fraction(const snd::MixerControl &c, long v) {
  // A control with an empty range gives 0, which avoids a division by zero. With a range of 10 to
  // 30, the value 15 gives 5 / 20 = 0.25.
  return c.maximum > c.minimum ? (double)(v - c.minimum) / (double)(c.maximum - c.minimum) : 0;
}

void Drop(Tcl_Obj *obj) {
  // A new Tcl object has a reference count of 0. Raising and lowering it frees the object, which
  // is how a half-built list is discarded on an error path.
  Tcl_IncrRefCount(obj);
  Tcl_DecrRefCount(obj);
}

void Append(Tcl_Obj *list, const std::string &s) {
  Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(s.c_str(), -1));
}

std::string Printf(const char *fmt, double v) {
  char buf[64];
  snprintf(buf, sizeof buf, fmt, v);
  return buf;
}

Tcl_Obj *SourcesWithControls(snd::Mixer *m) {
  Tcl_Obj *l = Tcl_NewListObj(0, nullptr);
  for (const snd::MixerLine &line : m->Sources())
    if (!line.controls.empty()) Append(l, line.name);
  return l;
}

int MixerMethod(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *name;
  if (Cmds_ParseArgs(interp, 4, objc, objv, "handle %s", &name) != TCL_OK) return TCL_ERROR;
  snd::Mixer *m = MixerOf(interp, name);
  if (!m) return TCL_ERROR;
  int mic = FirstMic(m);
  if (mic < 0) return Error(interp, "mixer line \"Mic*\" not found");
  const snd::MixerLine &line = m->Sources()[mic];
  Tcl_Obj *out = Tcl_NewListObj(0, nullptr);
  std::vector<long> v;
  // Holds the first failure. Later reads are skipped once it is set, and the list built so far is
  // dropped at the end, so a script never gets a partial answer.
  snd::Status st;
  int mute = FindControl(line, Type::Mute);
  Append(out, "recordmute");
  if (mute < 0) {
    Append(out, "0");
  } else {
    st = m->GetValues(mic, mute, &v);
    Append(out, "1");
    Append(out, "muted");
    Append(out, std::to_string(v.empty() ? 0 : v[0]));
  }
  int fader = FindControl(line, Type::Fader);
  double frac = 0;
  if (fader >= 0 && st.empty() && (st = m->GetValues(mic, fader, &v)).empty() && !v.empty())
    frac = Fraction(line.controls[fader], v[0]);
  Append(out, "volume");
  Append(out, Printf("%f", frac));
  int sel = -1;
  // The types are tried in this order across all controls, so a Mixer control wins over a Mux even
  // if the Mux stands earlier in the line.
  for (Type t : {Type::Mixer, Type::MultipleSelect, Type::Mux, Type::SingleSelect})
    if (sel < 0) sel = FindControl(m->Destination(), t);
  Append(out, "muxtype");
  if (sel < 0) {
    Append(out, "unknown");
  } else {
    const snd::MixerControl &c = m->Destination().controls[sel];
    Append(out, TypeName(c.type));
    Append(out, "shortname");
    Append(out, c.shortName);
    Append(out, "name");
    Append(out, c.name);
    if (st.empty()) st = m->GetValues(-1, sel, &v);
    for (size_t i = 0; i < c.items.size() && st.empty(); i++) {
      Append(out, "mux_" + c.items[i]);
      // Items beyond the values that the mixer returned count as not selected.
      Append(out, i < v.size() && v[i] ? "1" : "0");
    }
  }
  if (!st.empty()) {
    Drop(out);
    return Error(interp, st);
  }
  Tcl_SetObjResult(interp, out);
  return TCL_OK;
}

int MixerSelectMethod(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *name, *lineName = nullptr;
  int value = 0, given = 0;
  if (Cmds_ParseArgs(interp, 4, objc, objv, "handle %s line ?s value !i", &name, &lineName, &value, &given) !=
      TCL_OK)
    return TCL_ERROR;
  snd::Mixer *m = MixerOf(interp, name);
  if (!m) return TCL_ERROR;
  // The selector: the destination line's first list control, or the
  // microphone line's when the destination has no controls.
  int line = -1;
  if (m->Destination().controls.empty()) line = FirstMic(m);
  // A line of -2, when the destination has no controls and no microphone line exists, gives a null
  // pointer. The code below then reports the type "unknown" with no lines.
  const snd::MixerLine *controls = line == -1 ? &m->Destination() : line >= 0 ? &m->Sources()[line] : nullptr;
  int sel = -1;
  // Stays true only if the line has at least one control and all of them are faders; an empty line
  // must not be reported as "fader".
  bool faders = controls && !controls->controls.empty();
  if (controls)
    for (size_t i = 0; i < controls->controls.size(); i++) {
      if (sel < 0 && IsList(controls->controls[i].type)) sel = (int)i;
      if (controls->controls[i].type != Type::Fader) faders = false;
    }
  Tcl_Obj *out = Tcl_NewListObj(0, nullptr);
  if (sel < 0) {
    if (lineName) {
      Drop(out);
      return Error(interp, std::string("\"") + lineName + "\" is not a valid line name");
    }
    Append(out, "mixertype");
    Tcl_Obj *names = Tcl_NewListObj(0, nullptr);
    if (faders) {
      Append(out, "fader");
      for (const snd::MixerControl &c : controls->controls) Append(names, c.name);
    } else {
      Append(out, "unknown");
    }
    Append(out, "lines");
    Tcl_ListObjAppendElement(nullptr, out, names);
    Tcl_SetObjResult(interp, out);
    return TCL_OK;
  }
  const snd::MixerControl &c = controls->controls[sel];
  if (!lineName) {
    Append(out, "mixertype");
    Append(out, TypeName(c.type));
    Append(out, "lines");
    // These are names of source lines, while a line argument is compared with the selector's own
    // items. The names that the argument accepts are those under "lines_orig" below.
    Tcl_ListObjAppendElement(nullptr, out, SourcesWithControls(m));
    Append(out, "lines_orig");
    Tcl_Obj *items = Tcl_NewListObj(0, nullptr);
    for (const std::string &item : c.items) Append(items, item);
    Tcl_ListObjAppendElement(nullptr, out, items);
    Tcl_SetObjResult(interp, out);
    return TCL_OK;
  }
  Drop(out);
  size_t item = 0;
  while (item < c.items.size() && c.items[item] != lineName) item++;
  if (item == c.items.size()) return Error(interp, std::string("\"") + lineName + "\" is not a valid line name");
  std::vector<long> v;
  snd::Status st = m->GetValues(line, sel, &v);
  if (!st.empty()) return Error(interp, st);
  // The mixer may return fewer values than there are items; the missing ones are taken as 0, so
  // indexing by item stays in range.
  v.resize(c.items.size());
  if (!given) return Result(interp, v[item] ? "1" : "0");
  // These two types allow one choice, so the others are cleared first. With values 1 0 0,
  // switching on the second item gives 0 1 0 here, but 1 1 0 for a Mixer or MultipleSelect
  // control.
  if (c.type == Type::Mux || c.type == Type::SingleSelect) std::fill(v.begin(), v.end(), 0);
  v[item] = value ? 1 : 0;
  st = m->SetValues(line, sel, v);
  return st.empty() ? Result(interp, "") : Error(interp, st);
}

int MixerVolumeMethod(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *name, *lineName = nullptr;
  double value = 0;
  int given = 0;
  if (Cmds_ParseArgs(interp, 4, objc, objv, "handle %s line ?s value !d", &name, &lineName, &value, &given) !=
      TCL_OK)
    return TCL_ERROR;
  snd::Mixer *m = MixerOf(interp, name);
  if (!m) return TCL_ERROR;
  if (!lineName) {
    Tcl_SetObjResult(interp, SourcesWithControls(m));
    return TCL_OK;
  }
  int line = FindLine(m, lineName), control = -1;
  if (line >= 0) {
    control = FindControl(m->Sources()[line], Type::Fader);
  } else {
    // Not a source line, so the name is tried as a control of the destination line. FindLine's -2
    // has to become -1, the number GetValues and SetValues use for the destination.
    line = -1;
    const auto &dc = m->Destination().controls;
    for (size_t i = 0; i < dc.size() && control < 0; i++)
      if (dc[i].name == lineName) control = (int)i;
  }
  if (control < 0) return Error(interp, std::string("mixer line \"") + lineName + "\" not found");
  const snd::MixerControl &c = ControlAt(m, line, control);
  std::vector<long> v;
  snd::Status st = m->GetValues(line, control, &v);
  if (st.empty() && given && !v.empty()) {
    // Scales the fraction into the control's range and cuts off the rest: for 0 to 31, a value of
    // 0.5 gives 15. Writing both the first and last value sets both sides of a stereo control, and
    // with a single value they are the same element.
    long set = c.minimum + (long)((double)(c.maximum - c.minimum) * value);
    v.front() = set;
    v.back() = set;
    st = m->SetValues(line, control, v);
    // Read back, so the returned volume is the level the mixer really took. In the example above
    // that would be 15 / 31, printed as 0.483871, if the mixer keeps the value.
    if (st.empty()) st = m->GetValues(line, control, &v);
  }
  if (!st.empty()) return Error(interp, st);
  Tcl_Obj *out = Tcl_NewListObj(0, nullptr);
  Append(out, "volume");
  Append(out, Printf("%f", v.empty() ? 0 : Fraction(c, v[0])));
  Tcl_SetObjResult(interp, out);
  return TCL_OK;
}

int MixerSwitchMethod(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *name, *lineName = nullptr, *control = nullptr;
  int value = 0, given = 0;
  if (Cmds_ParseArgs(interp, 4, objc, objv, "handle %s line ?s control ?s value !i", &name, &lineName, &control,
                     &value, &given) != TCL_OK)
    return TCL_ERROR;
  snd::Mixer *m = MixerOf(interp, name);
  if (!m) return TCL_ERROR;
  Tcl_Obj *out = Tcl_NewListObj(0, nullptr);
  if (!lineName) {
    for (const snd::MixerLine &l : m->Sources()) Append(out, l.name);
    Tcl_SetObjResult(interp, out);
    return TCL_OK;
  }
  int line = FindLine(m, lineName);
  if (line < 0) {
    Drop(out);
    return Error(interp, std::string("mixer line \"") + lineName + "\" not found");
  }
  const snd::MixerLine &l = m->Sources()[line];
  if (!control) {
    for (const snd::MixerControl &c : l.controls)
      if (IsSwitch(c.type)) {
        // Each pair has the form that the control argument expects, so a script can pass an
        // element of this list straight back.
        Tcl_Obj *pair = Tcl_NewListObj(0, nullptr);
        Append(pair, TypeName(c.type));
        Append(pair, c.name);
        Tcl_ListObjAppendElement(nullptr, out, pair);
      }
    Tcl_SetObjResult(interp, out);
    return TCL_OK;
  }
  Drop(out);
  int n = 0;
  const char **parts = nullptr;
  if (Tcl_SplitList(nullptr, control, &n, &parts) != TCL_OK || n != 2) {
    // A list that parsed but has the wrong number of elements was still allocated and must be
    // freed; a list that failed to parse leaves the pointer null.
    if (parts) Tcl_Free((char *)parts);
    return Error(interp, "control parameter should be a list with two elements");
  }
  // Copied into strings first, because Tcl_Free releases the array and the text of its elements
  // together.
  std::string typeName = parts[0], controlName = parts[1];
  Tcl_Free((char *)parts);
  int want = -1;
  for (Type t : {Type::Boolean, Type::OnOff, Type::Mute, Type::Mono, Type::Loudness, Type::StereoEnh, Type::Button})
    if (typeName == TypeName(t)) want = (int)t;
  if (want < 0) return Error(interp, "\"" + typeName + "\" is not a valid switch control type");
  int found = -1;
  for (size_t i = 0; i < l.controls.size() && found < 0; i++)
    if ((int)l.controls[i].type == want && l.controls[i].name == controlName) found = (int)i;
  if (found < 0)
    return Error(interp,
                 std::string("mixer line \"") + lineName + "\" does not have a \"" + controlName + "\" control");
  std::vector<long> v;
  snd::Status st = m->GetValues(line, found, &v);
  if (!st.empty()) return Error(interp, st);
  if (v.empty()) v.push_back(0);
  if (given) {
    // Only the first value changes; the others go back to the mixer as they were read.
    v[0] = value;
    st = m->SetValues(line, found, v);
    return st.empty() ? Result(interp, "") : Error(interp, st);
  }
  Tcl_Obj *res = Tcl_NewListObj(0, nullptr);
  Append(res, std::to_string((unsigned long)(unsigned)v[0]));
  Append(res, controlName);
  Tcl_SetObjResult(interp, res);
  return TCL_OK;
}

// The package's script methods: open, retrying while the device is busy.
// The wait runs the event loop, so a device this process holds can close.
const char kRetryScript[] = R"(
namespace eval ::Windows_Audio { variable waits 0 }
foreach {m open} {outopen_t outopen inopen_t inopen} {
    Winaudio method $m {id rate channels {callback {}} {retries 10} {wait 100}} [string map [list @OPEN@ $open] {
        for {set try 1} {1} {incr try} {
            if {![catch {$thing @OPEN@ $id $rate $channels $callback} result]} {
                return $result
            }
            if {[string first "The specified device is already in use." $result] != 0 || $try >= $retries} {
                return -code error $result
            }
            set var ::Windows_Audio::wait[incr ::Windows_Audio::waits]
            after $wait [list set $var 1]
            vwait $var
            unset $var
        }
    }]
}
unset m open
)";

struct Method {
  const char *name;
  Tcl_ObjCmdProc *proc;
  // Passed to the procedure on each call. DevsMethod is the one that reads it, to tell output from
  // input.
  ClientData cd;
};

}  // namespace

int Winaudio_Setup(Tcl_Interp *interp, bool safe) {
  // Scripts get recorded data as waves and write plays them, so the Wave commands must exist
  // first. A failed presence test leaves an error message in the result, which is cleared before
  // going on.
  if (!Tcl_PkgPresent(interp, "Wave", nullptr, 0)) {
    Tcl_ResetResult(interp);
    if ((safe ? Wave_SafeInit(interp) : Wave_Init(interp)) != TCL_OK) return TCL_ERROR;
  }
  if (Obj_Init(interp) != TCL_OK) return TCL_ERROR;
  // Registered once per interpreter, so that its deletion runs InterpGone. The value 1 carries no
  // meaning beyond being non-null, which is what the test for an earlier registration needs.
  if (!Tcl_GetAssocData(interp, kAssocKey, nullptr)) Tcl_SetAssocData(interp, kAssocKey, InterpGone, (ClientData)1);
  GS_Result *r = Obj_Result(interp);
  Cntr *out = nullptr, *in = nullptr;
  if (Cntr_FindDecl(r, &kWinaudioOutDecl, &out) || Cntr_FindDecl(r, &kWinaudioInDecl, &in))
    return Error(interp, GS_GetResult(r));
  Cntr_SetDestructor(r, out, DeleteHandle<WaOut>);
  Cntr_SetDestructor(r, in, DeleteHandle<WaIn>);
  Obj_AttachDestructor(interp, out, DeleteHandle<WaOut>);
  Obj_AttachDestructor(interp, in, DeleteHandle<WaIn>);
  // The class must exist before methods are attached to it, and the retry script further down also
  // needs it, as it adds its methods through the Winaudio command.
  if (thingStubsPtr->thingCreate(interp, "Winaudio", 0, nullptr) != TCL_OK) return TCL_ERROR;
  if (thingStubsPtr->thingIsa(interp, "Winaudio", "Thing") != TCL_OK) return TCL_ERROR;
  static const Method kMethods[] = {
      {"outdevs", DevsMethod, (ClientData)1},
      {"outopen", OutOpenMethod, nullptr},
      {"write", WriteMethod, nullptr},
      {"pause", PauseMethod, nullptr},
      {"restart", RestartMethod, nullptr},
      {"volume", VolumeMethod, nullptr},
      {"event", EventMethod, nullptr},
      {"indevs", DevsMethod, nullptr},
      {"inopen", InOpenMethod, nullptr},
      {"start", StartMethod, nullptr},
      {"stop", StopMethod, nullptr},
      {"reset", ResetMethod, nullptr},
      {"duplex", DuplexMethod, nullptr},
      {"mixer", MixerMethod, nullptr},
      {"mixerSwitch", MixerSwitchMethod, nullptr},
      {"mixerSelect", MixerSelectMethod, nullptr},
      {"mixerVolume", MixerVolumeMethod, nullptr},
  };
  for (const Method &m : kMethods)
    thingStubsPtr->thingCreateObjMethod(interp, "Winaudio", m.name, m.proc, m.cd, nullptr);
  // post reaches the device layer's own message numbers: trusted interpreters only.
  if (!safe) thingStubsPtr->thingCreateObjMethod(interp, "Winaudio", "post", PostMethod, nullptr, nullptr);
  // Adds outopen_t and inopen_t. They retry only when the error begins with the text named in the
  // script, so a backend must use that wording for a busy device. With the defaults of 10 tries
  // and 100 ms there are at most nine waits.
  if (Tcl_Eval(interp, kRetryScript) != TCL_OK) return TCL_ERROR;
  Tcl_ResetResult(interp);
  return TCL_OK;
}

void Winaudio_SetBackend(std::unique_ptr<snd::Backend> backend) {
  BackendChoice &c = Choice();
  // Passing null undoes the choice: the next TheBackend call reads MARVISH_AUDIO again. A non-null
  // backend is taken over and used as it is, and the old error text is cleared in either case.
  c.chosen = backend != nullptr;
  c.error.clear();
  c.backend = std::move(backend);
}

namespace {

int Init(Tcl_Interp *interp, bool safe) {
  if (Thing_Require(interp) != TCL_OK) return TCL_ERROR;
  // Fills the stubs table through which Winaudio_Setup makes its class and methods, so it has to
  // succeed before that call.
  if (!Thing_InitStubs(interp, "2.0", 0)) return TCL_ERROR;
  if (TapiLine_Setup(interp, safe) != TCL_OK) return TCL_ERROR;
  if (Winaudio_Setup(interp, safe) != TCL_OK) return TCL_ERROR;
  // Comes last, so the package counts as present only when each part has been set up.
  return Tcl_PkgProvide(interp, "Windows_Audio", "1.0");
}

}  // namespace

extern "C" int Windows_Audio_Init(Tcl_Interp *interp) { return Init(interp, false); }
extern "C" int Windows_Audio_SafeInit(Tcl_Interp *interp) { return Init(interp, true); }
