/* A tiny ALSA PCM plugin for tests: a device that runs in real time, paced by a timerfd, with a
 * fixed list of sample rates, signed 16-bit samples only.
 *
 * Capture delivers the bytes of `infile` (interleaved S16_LE frames) from the first frame after
 * prepare, then silence; with `loop true`, the file again and again for as long as it runs.
 * Playback appends every frame to `outfile` when the application writes it. Either file may be
 * left out: capture then delivers silence and playback discards. With `startfile`, each start of
 * the device writes there the moment its clock started (microseconds on CLOCK_MONOTONIC), so what
 * it plays can be placed on the same time line as its user's events. With `lostfile`, capture
 * writes there, from each start on, "<frame> <frames>" each time the application fell a whole
 * buffer behind: from that frame on, everything came that many frames later than its place says.
 * With `fail_after_frames`, the device goes away once that many frames have passed since a start,
 * as an unplugged USB device does: it turns disconnected and every further transfer fails with
 * ENODEV. With `fail_restart yes` as well it fails as a sound server's device does once the
 * server is gone: its pointer fails, which ALSA reports as an overrun, and every attempt to
 * prepare it again is refused. Each open starts whole again.
 *
 *   pcm_type.talvane_paced { lib "/abs/path/libasound_module_pcm_talvane_paced.so" }
 *   pcm.mic { type talvane_paced rates [ 44100 ] channels 1 infile "/tmp/x/voice.raw" }
 *
 * The device never overruns or underruns: when the application falls behind, time passes without
 * the hardware pointer moving, as if the device waited. Capture data is indexed by the absolute
 * frame position, because ioplug may hand the same region to `transfer` more than once. */

#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>
#include <errno.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#define MAX_RATES 16

typedef struct {
  snd_pcm_ioplug_t io;
  int timer_fd;
  unsigned int channels;
  unsigned int rates[MAX_RATES];
  unsigned int rate_count;
  unsigned char* input; /* capture source, whole file */
  size_t input_size;
  int loop;     /* capture repeats `input` endlessly */
  FILE* output; /* playback sink */
  char* start_file;
  char* lost_file;
  FILE* lost; /* capture's record of the time it waited for the application */
  snd_pcm_uframes_t avail_min;
  snd_pcm_uframes_t hw; /* hardware pointer, boundary domain */
  int running;
  uint64_t clock_origin_ns;
  uint64_t clock_frames; /* frames of time elapsed since start, whether used or not */
  uint64_t fail_after;   /* frames after which the device is gone; 0: never */
  int fail_restart;      /* gone means overrun, and no restart succeeds */
  int gone;
} paced_t;

static uint64_t now_ns(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
}

/* Moves the hardware pointer by the time elapsed, limited to what the buffer allows. */
static void advance(paced_t* p) {
  if (!p->running || p->gone) return;
  snd_pcm_ioplug_t* io = &p->io;
  uint64_t due = (now_ns() - p->clock_origin_ns) * io->rate / 1000000000u;
  if (p->fail_after && due >= p->fail_after) {
    p->gone = 1;
    snd_pcm_ioplug_set_state(io, SND_PCM_STATE_DISCONNECTED);
    return;
  }
  uint64_t elapsed = due - p->clock_frames;
  p->clock_frames = due;
  snd_pcm_uframes_t room;
  if (io->stream == SND_PCM_STREAM_CAPTURE) {
    room = io->buffer_size - snd_pcm_ioplug_avail(io, p->hw, io->appl_ptr);
  } else {
    room = snd_pcm_ioplug_hw_avail(io, p->hw, io->appl_ptr);
  }
  if (elapsed > room) {
    if (p->lost) {
      fprintf(p->lost, "%llu %llu\n", (unsigned long long)(p->hw + room),
              (unsigned long long)(elapsed - room));
      fflush(p->lost);
    }
    elapsed = room;
  }
  p->hw += elapsed;
}

static int paced_start(snd_pcm_ioplug_t* io) {
  paced_t* p = io->private_data;
  if (p->gone) return -ENODEV;
  p->running = 1;
  p->clock_origin_ns = now_ns();
  p->clock_frames = 0;
  if (p->start_file) {
    FILE* f = fopen(p->start_file, "w");
    if (!f) return -errno;
    fprintf(f, "%llu\n", (unsigned long long)(p->clock_origin_ns / 1000u));
    fclose(f);
  }
  if (p->lost_file && io->stream == SND_PCM_STREAM_CAPTURE) {
    if (p->lost) fclose(p->lost);
    if (!(p->lost = fopen(p->lost_file, "w"))) return -errno;
  }
  return 0;
}

static int paced_stop(snd_pcm_ioplug_t* io) {
  paced_t* p = io->private_data;
  p->running = 0;
  return 0;
}

static snd_pcm_sframes_t paced_pointer(snd_pcm_ioplug_t* io) {
  paced_t* p = io->private_data;
  advance(p);
  /* ALSA takes an error here for an overrun; an unplugged device's pointer just stands still. */
  if (p->gone && p->fail_restart) return -ENODEV;
  return (snd_pcm_sframes_t)p->hw;
}

static snd_pcm_sframes_t paced_transfer(snd_pcm_ioplug_t* io, const snd_pcm_channel_area_t* areas,
                                        snd_pcm_uframes_t offset, snd_pcm_uframes_t size) {
  paced_t* p = io->private_data;
  if (p->gone) return -ENODEV;
  size_t frame_bytes = (size_t)p->channels * 2;
  unsigned char* buf = (unsigned char*)areas->addr + (areas->first + areas->step * offset) / 8;
  if (io->stream == SND_PCM_STREAM_CAPTURE) {
    size_t start = (size_t)io->appl_ptr * frame_bytes;
    size_t want = (size_t)size * frame_bytes;
    size_t have = 0;
    if (p->loop && p->input_size) start %= p->input_size;
    while (start < p->input_size && have < want) {
      size_t n = p->input_size - start;
      if (n > want - have) n = want - have;
      memcpy(buf + have, p->input + start, n);
      have += n;
      start = p->loop ? 0 : p->input_size;
    }
    memset(buf + have, 0, want - have);
  } else if (p->output) {
    fwrite(buf, frame_bytes, size, p->output);
    fflush(p->output);
  }
  return (snd_pcm_sframes_t)size;
}

static int paced_prepare(snd_pcm_ioplug_t* io) {
  paced_t* p = io->private_data;
  if (p->gone) return -ENODEV;
  p->hw = 0;
  p->running = 0;
  /* The timer ticks once per period from prepare on; the pointer only moves while running. */
  uint64_t period_ns = (uint64_t)io->period_size * 1000000000u / io->rate;
  if (period_ns == 0) period_ns = 1000000;
  struct itimerspec spec;
  spec.it_interval.tv_sec = (time_t)(period_ns / 1000000000u);
  spec.it_interval.tv_nsec = (long)(period_ns % 1000000000u);
  spec.it_value = spec.it_interval;
  if (timerfd_settime(p->timer_fd, 0, &spec, NULL) < 0) return -errno;
  return 0;
}

static int paced_sw_params(snd_pcm_ioplug_t* io, snd_pcm_sw_params_t* params) {
  paced_t* p = io->private_data;
  snd_pcm_uframes_t avail_min = 1;
  snd_pcm_sw_params_get_avail_min(params, &avail_min);
  p->avail_min = avail_min ? avail_min : 1;
  return 0;
}

static int paced_poll_revents(snd_pcm_ioplug_t* io, struct pollfd* pfd, unsigned int nfds,
                              unsigned short* revents) {
  paced_t* p = io->private_data;
  (void)pfd;
  (void)nfds;
  uint64_t expirations;
  while (read(p->timer_fd, &expirations, sizeof expirations) > 0) {
  }
  advance(p);
  if (p->gone) {
    *revents = POLLERR;
    return 0;
  }
  snd_pcm_uframes_t avail = snd_pcm_ioplug_avail(io, p->hw, io->appl_ptr);
  /* The timerfd only ever signals POLLIN; playback waits for POLLOUT, so translate. */
  unsigned short ready = io->stream == SND_PCM_STREAM_CAPTURE ? POLLIN : POLLOUT;
  *revents = avail >= p->avail_min ? ready : 0;
  return 0;
}

static int paced_close(snd_pcm_ioplug_t* io) {
  paced_t* p = io->private_data;
  close(p->timer_fd);
  free(p->input);
  free(p->start_file);
  free(p->lost_file);
  if (p->output) fclose(p->output);
  if (p->lost) fclose(p->lost);
  free(p);
  return 0;
}

static const snd_pcm_ioplug_callback_t paced_callback = {
    .start = paced_start,
    .stop = paced_stop,
    .pointer = paced_pointer,
    .transfer = paced_transfer,
    .close = paced_close,
    .sw_params = paced_sw_params,
    .prepare = paced_prepare,
    .poll_revents = paced_poll_revents,
};

static int read_whole_file(const char* path, unsigned char** data, size_t* size) {
  FILE* f = fopen(path, "rb");
  if (!f) return -errno;
  size_t capacity = 1 << 16;
  size_t used = 0;
  unsigned char* buf = malloc(capacity);
  if (!buf) {
    fclose(f);
    return -ENOMEM;
  }
  size_t n;
  while ((n = fread(buf + used, 1, capacity - used, f)) > 0) {
    used += n;
    if (used == capacity) {
      unsigned char* bigger = realloc(buf, capacity * 2);
      if (!bigger) {
        free(buf);
        fclose(f);
        return -ENOMEM;
      }
      buf = bigger;
      capacity *= 2;
    }
  }
  fclose(f);
  *data = buf;
  *size = used;
  return 0;
}

static int read_rates(snd_config_t* node, paced_t* p) {
  snd_config_iterator_t i, next;
  snd_config_for_each(i, next, node) {
    long rate;
    if (snd_config_get_integer(snd_config_iterator_entry(i), &rate) < 0 || rate <= 0) {
      return -EINVAL;
    }
    if (p->rate_count == MAX_RATES) return -EINVAL;
    p->rates[p->rate_count++] = (unsigned int)rate;
  }
  return p->rate_count ? 0 : -EINVAL;
}

static int set_constraints(paced_t* p) {
  static const unsigned int access[] = {SND_PCM_ACCESS_MMAP_INTERLEAVED,
                                        SND_PCM_ACCESS_RW_INTERLEAVED};
  static const unsigned int formats[] = {SND_PCM_FORMAT_S16_LE};
  snd_pcm_ioplug_t* io = &p->io;
  int err;
  if ((err = snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_ACCESS, 2, access)) < 0 ||
      (err = snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_FORMAT, 1, formats)) < 0 ||
      (err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_CHANNELS, p->channels,
                                             p->channels)) < 0 ||
      (err = snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_RATE, p->rate_count, p->rates)) <
          0 ||
      (err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 64, 1 << 20)) <
          0 ||
      (err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_BUFFER_BYTES, 128, 1 << 22)) <
          0 ||
      (err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_PERIODS, 2, 64)) < 0) {
    return err;
  }
  return 0;
}

SND_PCM_PLUGIN_DEFINE_FUNC(talvane_paced) {
  (void)root;
  paced_t* p = calloc(1, sizeof *p);
  if (!p) return -ENOMEM;
  p->channels = 1;
  p->timer_fd = -1;
  const char* outfile = NULL;
  int err = 0;

  snd_config_iterator_t i, next;
  snd_config_for_each(i, next, conf) {
    snd_config_t* n = snd_config_iterator_entry(i);
    const char* id;
    if (snd_config_get_id(n, &id) < 0) continue;
    if (!strcmp(id, "comment") || !strcmp(id, "type") || !strcmp(id, "hint")) continue;
    if (!strcmp(id, "rates")) {
      err = read_rates(n, p);
    } else if (!strcmp(id, "channels")) {
      long channels;
      err = snd_config_get_integer(n, &channels);
      if (err == 0 && (channels < 1 || channels > 8)) err = -EINVAL;
      p->channels = (unsigned int)channels;
    } else if (!strcmp(id, "infile")) {
      const char* path;
      err = snd_config_get_string(n, &path);
      if (err == 0 && stream == SND_PCM_STREAM_CAPTURE) {
        err = read_whole_file(path, &p->input, &p->input_size);
      }
    } else if (!strcmp(id, "loop")) {
      err = snd_config_get_bool(n);
      if (err >= 0) {
        p->loop = err;
        err = 0;
      }
    } else if (!strcmp(id, "outfile")) {
      err = snd_config_get_string(n, &outfile);
    } else if (!strcmp(id, "fail_after_frames")) {
      long frames;
      err = snd_config_get_integer(n, &frames);
      if (err == 0 && frames < 1) err = -EINVAL;
      p->fail_after = (uint64_t)frames;
    } else if (!strcmp(id, "fail_restart")) {
      err = snd_config_get_bool(n);
      if (err >= 0) {
        p->fail_restart = err;
        err = 0;
      }
    } else if (!strcmp(id, "lostfile")) {
      const char* path;
      err = snd_config_get_string(n, &path);
      if (err == 0 && !(p->lost_file = strdup(path))) err = -ENOMEM;
    } else if (!strcmp(id, "startfile")) {
      const char* path;
      err = snd_config_get_string(n, &path);
      if (err == 0 && !(p->start_file = strdup(path))) err = -ENOMEM;
    } else {
      SNDERR("talvane_paced: unknown field %s", id);
      err = -EINVAL;
    }
    if (err < 0) goto fail;
  }
  if (p->rate_count == 0) {
    SNDERR("talvane_paced: rates are required");
    err = -EINVAL;
    goto fail;
  }
  if (outfile && stream == SND_PCM_STREAM_PLAYBACK) {
    p->output = fopen(outfile, "ab");
    if (!p->output) {
      err = -errno;
      goto fail;
    }
  }

  p->timer_fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (p->timer_fd < 0) {
    err = -errno;
    goto fail;
  }
  p->avail_min = 1;
  p->io.version = SND_PCM_IOPLUG_VERSION;
  p->io.name = "talvane paced test device";
  p->io.flags = SND_PCM_IOPLUG_FLAG_BOUNDARY_WA | SND_PCM_IOPLUG_FLAG_MONOTONIC;
  p->io.mmap_rw = 0;
  p->io.poll_fd = p->timer_fd;
  p->io.poll_events = POLLIN;
  p->io.callback = &paced_callback;
  p->io.private_data = p;

  err = snd_pcm_ioplug_create(&p->io, name, stream, mode);
  if (err < 0) goto fail;
  err = set_constraints(p);
  if (err < 0) {
    snd_pcm_ioplug_delete(&p->io); /* calls paced_close, which frees p */
    return err;
  }
  *pcmp = p->io.pcm;
  return 0;

fail:
  if (p->timer_fd >= 0) close(p->timer_fd);
  free(p->input);
  free(p->start_file);
  free(p->lost_file);
  if (p->output) fclose(p->output);
  free(p);
  return err;
}

SND_PCM_PLUGIN_SYMBOL(talvane_paced);
