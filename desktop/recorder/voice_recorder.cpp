/*
 * Runs each voice recording on its own thread: record() gets a fresh host from the factory, opens
 * the default input, appends the first channel of every buffer to a shared SampleBuffer, reports
 * readiness, waits for a stop message, and then turns the samples into a result.
 * VoiceRecordingState starts that thread and waits up to the start limit for readiness. It then
 * keeps the stop sender, the result receiver and the thread as its Controller until stop() or
 * destruction. A thread that misses either limit is detached rather than waited for.
 */
#include "desktop/recorder/voice_recorder.h"

#include <iostream>
#include <utility>
#include <vector>

namespace talvane::desktop {
namespace {

using Clock = std::chrono::steady_clock;

// Shared by the audio callback (appending) and the recording thread (one copy at the end).
struct SampleBuffer {
  std::mutex mutex;
  std::vector<float> samples;
};

Result<std::unique_ptr<InputStream>> build_voice_input_stream(AudioInputHost& host,
                                                              const InputConfig& config,
                                                              SampleBuffer& buffer) {
  // kOther is refused before anything is opened, because append_first_channel would drop its data
  // without a word.
  if (config.format == SampleFormat::kOther) return Error{"Unsupported microphone sample format"};
  // The callback holds a reference to `buffer` plus copies of the format and channel count, so the
  // stream must be released before `buffer` leaves scope; record() does that.
  return host.open_default_input(
      config, [&buffer, format = config.format, channels = config.channels](const void* data,
                                                                            std::size_t samples) {
        std::lock_guard lock(buffer.mutex);
        append_first_channel(format, data, samples, channels, buffer.samples);
      });
}

void record(AudioInputHostFactory hosts, OneShotSender<Status> ready,
            OneShotReceiver<StopMessage> stop, OneShotSender<Result<NativeVoiceSample>> result) {
  auto host = hosts();
  // A null host and a host without a default input give the same error.
  if (!host || !host->has_default_input()) {
    ready.send(Error{"No system microphone is available"});
    return;
  }
  auto config = host->default_input_config();
  if (!config) {
    ready.send(Error{"Could not read microphone configuration: " + config.error()});
    return;
  }
  SampleBuffer buffer;
  auto stream = build_voice_input_stream(*host, *config, buffer);
  if (!stream) {
    ready.send(Error{stream.error()});
    return;
  }
  if (auto started = (*stream)->start(); !started) {
    ready.send(Error{"Could not start microphone recording: " + started.error()});
    return;
  }
  // Timing starts only once capture runs, so setup time is not counted in the elapsed time passed
  // to finish_recording.
  const auto started_at = Clock::now();
  ready.send(ok_status());

  stop.wait();
  // Releasing the stream first stops new callbacks before the buffer is copied; the host is
  // released only after its stream.
  stream->reset();
  // Lets a callback that was already running when the stream went finish its append.
  std::this_thread::sleep_for(std::chrono::milliseconds(80));
  std::vector<float> copy;
  {
    std::lock_guard lock(buffer.mutex);
    copy = buffer.samples;
  }
  host.reset();
  const double elapsed = std::chrono::duration<double>(Clock::now() - started_at).count();
  result.send(finish_recording(copy, config->sample_rate, elapsed));
}

}  // namespace

VoiceRecordingState::VoiceRecordingState(AudioInputHostFactory hosts, RecorderLimits limits)
    : hosts_(std::move(hosts)), limits_(limits) {}

VoiceRecordingState::~VoiceRecordingState() {
  std::lock_guard lock(mutex_);
  // With no running recording there is nothing to end.
  if (!controller_) return;
  // Dropping the stop sender ends the recording; its result is thrown away.
  controller_->stop = OneShotSender<StopMessage>(nullptr);
  if (controller_->thread.joinable()) controller_->thread.join();
}

Status VoiceRecordingState::start() {
  std::lock_guard lock(mutex_);
  // A second start during a recording keeps the first recording and returns success without making
  // a host.
  if (controller_) return ok_status();

  auto [ready_sender, ready] = make_one_shot_channel<Status>();
  auto [stop_sender, stop_receiver] = make_one_shot_channel<StopMessage>();
  auto [result_sender, result] = make_one_shot_channel<Result<NativeVoiceSample>>();
  // The thread gets its own copy of the factory and makes the host itself, so slow device setup
  // holds the caller no longer than limits_.start.
  std::thread thread(record, hosts_, std::move(ready_sender), std::move(stop_receiver),
                     std::move(result_sender));

  auto answer = ready.receive_for(limits_.start);
  // `answer` is empty on timeout; a present but failed Status is the thread's own setup error.
  if (answer && *answer) {
    controller_ = Controller{std::move(stop_sender), std::move(result), std::move(thread)};
    return ok_status();
  }
  if (answer) {
    thread.join();  // it ends right after sending its error
    return *answer;
  }
  // Still starting: the dropped stop sender makes it finish on its own once it is up.
  thread.detach();
  return Error{"Microphone recording did not start in time"};
}

Result<NativeVoiceSample> VoiceRecordingState::stop() {
  std::optional<Controller> controller;
  {
    std::lock_guard lock(mutex_);
    // Taking the controller out under the lock means a second stop(), or one racing with this one,
    // finds nothing and is refused.
    controller = std::exchange(controller_, std::nullopt);
  }
  if (!controller) return Error{"No voice recording is active"};
  // A failed send means the thread no longer holds its stop receiver.
  if (!controller->stop.send(StopMessage{})) {
    controller->thread.join();
    return Error{"Could not stop microphone recording"};
  }
  auto result = controller->result.receive_for(limits_.finish);
  if (!result) {
    // Once detached, the thread still finishes in the background; stop() never waits longer than
    // limits_.finish.
    controller->thread.detach();
    return Error{"Microphone recording did not finish in time"};
  }
  controller->thread.join();  // it ends right after sending the result
  return std::move(*result);
}

}  // namespace talvane::desktop
