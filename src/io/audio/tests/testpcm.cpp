// Plugins for the tests, loaded by the library from the test's own
// configuration: the PCM "engbusy" is always in use; "engclock" plays and
// records at its rate by the monotonic clock, so delays, underruns, overruns
// and pauses happen as on a sound card (its "pause" setting says whether the
// device can pause); the control device "engctl" has a card's mixer controls.
#include <alsa/asoundlib.h>
#include <alsa/control_external.h>
#include <alsa/pcm_external.h>
#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <stdint.h>

#include <algorithm>
#include <vector>

// Gives alsa-lib the open functions it loads by name, and gives the test plain C functions to ask
// what the devices did. An open builds a plugin object, hands it a callback table and leaves its
// release to the close callback. The clock PCM moves no audio: its position is computed from the
// time since the start, and a timer descriptor wakes whoever polls it. The control device answers
// from one table in memory, which the query function reads as well. Both queries rely on globals
// without locking.
extern "C" int _snd_pcm_engbusy_open(snd_pcm_t **, const char *, snd_config_t *, snd_config_t *, snd_pcm_stream_t,
                                     int) {
  return -EBUSY;
}
extern "C" {
// Exports the version symbol alsa-lib looks up beside the open function; without it the plugin is
// refused.
SND_PCM_PLUGIN_SYMBOL(engbusy)
}

namespace {

// State of one open clock device. It embeds the plugin object, and `private_data` points back
// here, so it must stay at one address until Close deletes it. At a pause or stop the position is
// frozen in `base`; the next start measures from a new `since`.
struct Clock {
  snd_pcm_ioplug_t io;
  int timer = -1;
  bool running = false;
  timespec since{};
  unsigned long long base = 0;   // frames played before `since`
  unsigned long long last = 0;   // frames played in this run, as last seen
  unsigned long long total = 0;  // frames played before the last prepare
  // Frames handed to the reader, not frames elapsed. Prepare leaves it alone, so the sample values
  // carry on across an overrun.
  unsigned long long recorded = 0;
  int xruns = 0;
};

// The device the query functions report on: set by each successful open, cleared when that same
// device closes.
Clock *latest = nullptr;

// Position by the clock alone, not limited to what was written. 50 ms at 8000 Hz gives 50,000,000
// * 8000 / 1,000,000,000 = 400 frames on top of `base`.
unsigned long long Elapsed(const Clock *c) {
  if (!c->running) return c->base;
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  const long long ns = (now.tv_sec - c->since.tv_sec) * 1000000000LL + (now.tv_nsec - c->since.tv_nsec);
  return c->base + static_cast<unsigned long long>(ns) * c->io.rate / 1000000000ULL;
}

// Limits the elapsed count to the frames written, since a device can't have played more than it
// was given. The maximum with `last` keeps the result from going backwards until Prepare resets
// it.
unsigned long long Played(Clock *c) {
  c->last = std::max(c->last, std::min<unsigned long long>(Elapsed(c), c->io.appl_ptr));
  return c->last;
}

// Arms the timer once per period, 400 frames at 8000 Hz being 50 ms, but no faster than every
// millisecond. Turned off, the all-zero setting disarms it.
void Tick(Clock *c, bool on) {
  itimerspec t{};
  if (on) {
    const long ns = static_cast<long>(c->io.period_size * 1000000000ULL / c->io.rate);
    t.it_interval.tv_nsec = t.it_value.tv_nsec = std::max(ns, 1000000L);
  }
  timerfd_settime(c->timer, 0, &t, nullptr);
}

int Start(snd_pcm_ioplug_t *io) {
  Clock *c = static_cast<Clock *>(io->private_data);
  clock_gettime(CLOCK_MONOTONIC, &c->since);
  c->running = true;
  Tick(c, true);
  return 0;
}
int Stop(snd_pcm_ioplug_t *io) {
  Clock *c = static_cast<Clock *>(io->private_data);
  // Must come before `running` is cleared: afterwards Elapsed returns the old `base` and the run's
  // frames would be lost.
  c->base = Played(c);
  c->running = false;
  Tick(c, false);
  return 0;
}
// Returns a running frame count rather than an offset into the buffer, which is what the boundary
// flag set at open announces. -EPIPE reports the underrun or overrun to the library.
snd_pcm_sframes_t Pointer(snd_pcm_ioplug_t *io) {
  Clock *c = static_cast<Clock *>(io->private_data);
  const unsigned long long e = Elapsed(c);
  if (io->stream == SND_PCM_STREAM_CAPTURE) {
    // Recorded frames that nobody read for a whole buffer are an overrun.
    if (c->running && e > io->appl_ptr + io->buffer_size) {
      ++c->xruns;
      return -EPIPE;
    }
    return static_cast<snd_pcm_sframes_t>(e);
  }
  // Brings `last` up to date before the underrun check, so frames played up to the moment the
  // stream ran dry still count.
  Played(c);
  if (c->running && e > io->appl_ptr) {
    ++c->xruns;
    return -EPIPE;
  }
  return static_cast<snd_pcm_sframes_t>(std::min<unsigned long long>(e, io->appl_ptr));
}
// Playback is discarded; recording delivers the count of frames recorded
// so far as each frame's 16-bit samples.
snd_pcm_sframes_t Transfer(snd_pcm_ioplug_t *io, const snd_pcm_channel_area_t *areas, snd_pcm_uframes_t offset,
                           snd_pcm_uframes_t size) {
  Clock *c = static_cast<Clock *>(io->private_data);
  if (io->stream == SND_PCM_STREAM_CAPTURE && io->format == SND_PCM_FORMAT_S16_LE) {
    for (snd_pcm_uframes_t k = 0; k < size; ++k) {
      const int16_t v = static_cast<int16_t>((c->recorded + k) & 0x7FFF);
      for (unsigned ch = 0; ch < io->channels; ++ch) {
        const snd_pcm_channel_area_t &a = areas[ch];
        // Areas are given in bits. In interleaved 16-bit stereo, frame 3 of the right channel lies
        // at (16 + 3 * 32) / 8 = byte 14.
        uint8_t *p = static_cast<uint8_t *>(a.addr) + (a.first + (offset + k) * a.step) / 8;
        p[0] = static_cast<uint8_t>(v & 0xFF);
        p[1] = static_cast<uint8_t>(v >> 8);
      }
    }
  }
  if (io->stream == SND_PCM_STREAM_CAPTURE) c->recorded += size;
  // Takes everything at once; the pacing comes from Pointer, not from here.
  return static_cast<snd_pcm_sframes_t>(size);
}
// Adds the finished run to `total` before the counters restart at 0. After 2400 frames, a prepare
// and 400 more, the device reports 2800.
int Prepare(snd_pcm_ioplug_t *io) {
  Clock *c = static_cast<Clock *>(io->private_data);
  c->total += c->last;
  c->last = 0;
  c->base = 0;
  c->running = false;
  Tick(c, false);
  return 0;
}
int Pause(snd_pcm_ioplug_t *io, int enable) {
  Clock *c = static_cast<Clock *>(io->private_data);
  if (enable) {
    c->base = Played(c);
    c->running = false;
    Tick(c, false);
  } else {
    // Start takes a new `since` and keeps `base`, so the paused time isn't counted as played.
    Start(io);
  }
  return 0;
}
int Revents(snd_pcm_ioplug_t *io, struct pollfd *pfd, unsigned int nfds, unsigned short *revents) {
  Clock *c = static_cast<Clock *>(io->private_data);
  unsigned long long ticks;
  *revents = 0;
  // Reading the timer clears its expirations; left unread, the descriptor would stay readable and
  // polling would spin. The timer signals POLLIN in both directions, so playback has to be
  // translated to POLLOUT.
  if (nfds > 0 && (pfd[0].revents & POLLIN) && read(c->timer, &ticks, sizeof ticks) > 0)
    *revents = io->stream == SND_PCM_STREAM_PLAYBACK ? POLLOUT : POLLIN;
  return 0;
}
int Close(snd_pcm_ioplug_t *io) {
  Clock *c = static_cast<Clock *>(io->private_data);
  // Closing an older device leaves the queries on the newer one.
  if (latest == c) latest = nullptr;
  close(c->timer);
  delete c;
  return 0;
}

snd_pcm_ioplug_callback_t Callbacks(bool pause) {
  snd_pcm_ioplug_callback_t cb;
  // Callbacks not assigned below stay null; `pause` is the only one that differs between the two
  // tables.
  memset(&cb, 0, sizeof cb);
  cb.start = Start;
  cb.stop = Stop;
  cb.pointer = Pointer;
  cb.transfer = Transfer;
  cb.close = Close;
  cb.prepare = Prepare;
  cb.poll_revents = Revents;
  if (pause) cb.pause = Pause;
  return cb;
}
const snd_pcm_ioplug_callback_t withPause = Callbacks(true);
const snd_pcm_ioplug_callback_t withoutPause = Callbacks(false);

}  // namespace

extern "C" {

// Frames the most recently opened clock device has played since it was
// opened, -1 without one.
__attribute__((visibility("default"))) long long engclock_played() {
  if (!latest) return -1;
  // Only a running device needs refreshing; Stop and Pause have already stored their position in
  // `last`.
  if (latest->running) Played(latest);
  return static_cast<long long>(latest->total + latest->last);
}

// Underruns and overruns of the most recently opened clock device.
__attribute__((visibility("default"))) int engclock_xruns() { return latest ? latest->xruns : -1; }

SND_PCM_PLUGIN_DEFINE_FUNC(engclock) {
  (void)root;
  bool canPause = true;
  snd_config_iterator_t i, next;
  snd_config_for_each(i, next, conf) {
    snd_config_t *n = snd_config_iterator_entry(i);
    const char *id = nullptr;
    if (snd_config_get_id(n, &id) < 0) continue;
    // Other keys, such as `type`, are passed over. A value that isn't a boolean gives a negative
    // result and counts as no pause.
    if (strcmp(id, "pause") == 0) canPause = snd_config_get_bool(n) > 0;
  }
  Clock *c = new Clock;
  c->timer = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  c->io.version = SND_PCM_IOPLUG_VERSION;
  c->io.name = "test clock";
  c->io.flags = SND_PCM_IOPLUG_FLAG_BOUNDARY_WA | SND_PCM_IOPLUG_FLAG_MONOTONIC;
  c->io.poll_fd = c->timer;
  c->io.poll_events = POLLIN;
  c->io.mmap_rw = 0;
  c->io.callback = canPause ? &withPause : &withoutPause;
  c->io.private_data = c;
  int rc = snd_pcm_ioplug_create(&c->io, name, stream, mode);
  if (rc < 0) {
    // No PCM exists that could call Close, so both are released here. After a success Close owns
    // them.
    close(c->timer);
    delete c;
    return rc;
  }
  // The limits apply to the PCM just created, so they can't be set earlier. The lower rate bound
  // also keeps the division in Tick away from zero.
  const unsigned access[] = {SND_PCM_ACCESS_RW_INTERLEAVED};
  const unsigned formats[] = {SND_PCM_FORMAT_S16_LE, SND_PCM_FORMAT_MU_LAW};
  snd_pcm_ioplug_set_param_list(&c->io, SND_PCM_IOPLUG_HW_ACCESS, 1, access);
  snd_pcm_ioplug_set_param_list(&c->io, SND_PCM_IOPLUG_HW_FORMAT, 2, formats);
  snd_pcm_ioplug_set_param_minmax(&c->io, SND_PCM_IOPLUG_HW_CHANNELS, 1, 4);
  snd_pcm_ioplug_set_param_minmax(&c->io, SND_PCM_IOPLUG_HW_RATE, 8000, 48000);
  snd_pcm_ioplug_set_param_minmax(&c->io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 128, 1 << 16);
  snd_pcm_ioplug_set_param_minmax(&c->io, SND_PCM_IOPLUG_HW_PERIODS, 2, 64);
  latest = c;
  *pcmp = c->io.pcm;
  return 0;
}
SND_PCM_PLUGIN_SYMBOL(engclock)
}

// "engctl": a card's controls without the card, for the simple mixer.

namespace {

// One mixer control. `value` holds one number per channel, or for an enumerated control the index
// into `items`; `count` says how many are in use and can't exceed 2.
struct Control {
  const char *name;
  snd_ctl_elem_type_t type;
  unsigned count;
  long min, max;
  std::vector<const char *> items;
  long value[2];
};

// An entry's index is its key in the callbacks below. Written values stay for later opens while
// the library remains loaded. "Input Source" starts at 1, "Line", which the test reads as {0, 1,
// 0}.
std::vector<Control> controls = {
    {"Master Playback Volume", SND_CTL_ELEM_TYPE_INTEGER, 2, 0, 87, {}, {40, 40}},
    {"Capture Volume", SND_CTL_ELEM_TYPE_INTEGER, 2, 0, 63, {}, {20, 20}},
    {"Capture Switch", SND_CTL_ELEM_TYPE_BOOLEAN, 2, 0, 1, {}, {1, 1}},
    {"Mic Capture Volume", SND_CTL_ELEM_TYPE_INTEGER, 1, 0, 31, {}, {5, 0}},
    {"Mic Capture Switch", SND_CTL_ELEM_TYPE_BOOLEAN, 1, 0, 1, {}, {0, 0}},
    {"Line Capture Volume", SND_CTL_ELEM_TYPE_INTEGER, 2, 0, 15, {}, {1, 2}},
    {"Input Source", SND_CTL_ELEM_TYPE_ENUMERATED, 1, 0, 0, {"Mic", "Line", "CD"}, {1, 0}},
    {"Auto-Mute Mode", SND_CTL_ELEM_TYPE_ENUMERATED, 1, 0, 0, {"Disabled", "Enabled"}, {0, 0}},
};

int CtlCount(snd_ctl_ext_t *) { return static_cast<int>(controls.size()); }
int CtlList(snd_ctl_ext_t *, unsigned offset, snd_ctl_elem_id_t *id) {
  snd_ctl_elem_id_set_interface(id, SND_CTL_ELEM_IFACE_MIXER);
  snd_ctl_elem_id_set_name(id, controls[offset].name);
  return 0;
}
// Yields the table index that the other callbacks use unchecked. Each name exists once, so only
// index 0 matches.
snd_ctl_ext_key_t CtlFind(snd_ctl_ext_t *, const snd_ctl_elem_id_t *id) {
  const char *name = snd_ctl_elem_id_get_name(id);
  for (size_t i = 0; i < controls.size(); ++i)
    if (strcmp(controls[i].name, name) == 0 && snd_ctl_elem_id_get_index(id) == 0) return i;
  return SND_CTL_EXT_KEY_NOT_FOUND;
}
int CtlAttribute(snd_ctl_ext_t *, snd_ctl_ext_key_t key, int *type, unsigned *acc, unsigned *count) {
  *type = controls[key].type;
  *acc = SND_CTL_EXT_ACCESS_READWRITE;
  *count = controls[key].count;
  return 0;
}
int CtlIntegerInfo(snd_ctl_ext_t *, snd_ctl_ext_key_t key, long *min, long *max, long *step) {
  *min = controls[key].min;
  *max = controls[key].max;
  *step = 1;
  return 0;
}
int CtlEnumInfo(snd_ctl_ext_t *, snd_ctl_ext_key_t key, unsigned *items) {
  *items = static_cast<unsigned>(controls[key].items.size());
  return 0;
}
int CtlEnumName(snd_ctl_ext_t *, snd_ctl_ext_key_t key, unsigned item, char *name, size_t max) {
  snprintf(name, max, "%s", controls[key].items[item]);
  return 0;
}
int CtlReadInteger(snd_ctl_ext_t *, snd_ctl_ext_key_t key, long *value) {
  for (unsigned i = 0; i < controls[key].count; ++i) value[i] = controls[key].value[i];
  return 0;
}
// Serves switches as well as volumes. Nothing is clamped here: the 63 the test finds after asking
// for 99 has to be limited before this call. Returning 1 reports a change.
int CtlWriteInteger(snd_ctl_ext_t *, snd_ctl_ext_key_t key, long *value) {
  for (unsigned i = 0; i < controls[key].count; ++i) controls[key].value[i] = value[i];
  return 1;
}
int CtlReadEnum(snd_ctl_ext_t *, snd_ctl_ext_key_t key, unsigned *items) {
  for (unsigned i = 0; i < controls[key].count; ++i) items[i] = static_cast<unsigned>(controls[key].value[i]);
  return 0;
}
int CtlWriteEnum(snd_ctl_ext_t *, snd_ctl_ext_key_t key, unsigned *items) {
  for (unsigned i = 0; i < controls[key].count; ++i) controls[key].value[i] = items[i];
  return 1;
}
// No event is ever pending, in keeping with the poll descriptor of -1.
int CtlReadEvent(snd_ctl_ext_t *, snd_ctl_elem_id_t *, unsigned *) { return -EAGAIN; }
void CtlClose(snd_ctl_ext_t *ext) { delete ext; }

snd_ctl_ext_callback_t CtlCallbacks() {
  snd_ctl_ext_callback_t cb;
  memset(&cb, 0, sizeof cb);
  cb.close = CtlClose;
  cb.elem_count = CtlCount;
  cb.elem_list = CtlList;
  cb.find_elem = CtlFind;
  cb.get_attribute = CtlAttribute;
  cb.get_integer_info = CtlIntegerInfo;
  cb.get_enumerated_info = CtlEnumInfo;
  cb.get_enumerated_name = CtlEnumName;
  cb.read_integer = CtlReadInteger;
  cb.write_integer = CtlWriteInteger;
  cb.read_enumerated = CtlReadEnum;
  cb.write_enumerated = CtlWriteEnum;
  cb.read_event = CtlReadEvent;
  return cb;
}
const snd_ctl_ext_callback_t ctlCallbacks = CtlCallbacks();

}  // namespace

extern "C" {

// A value of a test control by name and channel, for the test to check.
__attribute__((visibility("default"))) long engctl_value(const char *name, int channel) {
  for (const Control &c : controls)
    if (strcmp(c.name, name) == 0) return c.value[channel];
  return -1;
}

SND_CTL_PLUGIN_DEFINE_FUNC(engctl) {
  (void)root;
  (void)conf;
  snd_ctl_ext_t *ext = new snd_ctl_ext_t;
  memset(ext, 0, sizeof *ext);
  ext->version = SND_CTL_EXT_VERSION;
  ext->card_idx = 0;
  snprintf(ext->id, sizeof ext->id, "engctl");
  snprintf(ext->driver, sizeof ext->driver, "engctl");
  snprintf(ext->name, sizeof ext->name, "Test card");
  snprintf(ext->longname, sizeof ext->longname, "Test card");
  snprintf(ext->mixername, sizeof ext->mixername, "Test mixer");
  ext->poll_fd = -1;
  ext->callback = &ctlCallbacks;
  int rc = snd_ctl_ext_create(ext, name, mode);
  if (rc < 0) {
    // Without a handle CtlClose won't run, so the object is freed here; after a success the
    // handle's close frees it.
    delete ext;
    return rc;
  }
  *handlep = ext->handle;
  return 0;
}
SND_CTL_PLUGIN_SYMBOL(engctl)
}
