/*
 * Owns the emulated services, their shared state, the router and the HTTP server. The constructor
 * hands each service either an engine injected through the options or its own default, and
 * registers each service under its prefix. `reset` restores the shared state and service defaults,
 * grants the configured provider keys, then runs the reset hooks. `start` creates and binds the
 * server; `stop`, also called by the destructor, stops it.
 */
#include "tools/localcloud/local_cloud.h"

namespace talvane::localcloud {

LocalCloud::LocalCloud(LocalCloudOptions options)
    : options_(std::move(options)),
      listen_(options_.recogniser ? *options_.recogniser : recogniser_, credentials_),
      responses_(options_.translator ? *options_.translator : translator_, credentials_),
      cartesia_(options_.synthesiser ? *options_.synthesiser : synthesiser_, credentials_, voices_,
                pacing_),
      elevenlabs_(options_.synthesiser ? *options_.synthesiser : synthesiser_, credentials_,
                  voices_, pacing_),
      control_(ControlTargets{faults_, log_, credentials_, recogniser_, translator_, synthesiser_,
                              pacing_, listen_, responses_, [this] { reset(); }}) {
  // Reset runs before any route is registered, so the services start from the same defaults a
  // later reset gives.
  reset();
  // Deepgram is served as a websocket, OpenAI as plain replies, and Cartesia and ElevenLabs as
  // streamed replies.
  router_.add_websocket_service(kDeepgramPrefix,
                                [this](const HttpCall& call) { return listen_.open(call); });
  router_.add_service(kOpenAIPrefix,
                      [this](const HttpCall& call) { return responses_.handle(call); });
  router_.add_streaming_service(kCartesiaPrefix,
                                [this](const HttpCall& call) { return cartesia_.handle(call); });
  router_.add_streaming_service(kElevenLabsPrefix,
                                [this](const HttpCall& call) { return elevenlabs_.handle(call); });
}

LocalCloud::~LocalCloud() {
  stop();
}

Status LocalCloud::start() {
  // `stop` keeps `server_`, so a stopped cloud also reports "already started".
  if (server_) return Error{"already started"};
  server_ = std::make_unique<HttpServer>(ServerParts{
      router_, faults_, log_, [this](const HttpCall& call) { return control_.handle(call); },
      options_.read_timeout});
  auto port = server_->start(options_.host, options_.port, options_.threads);
  if (!port) {
    // On a failed bind the server is dropped, so `start` can be called again.
    server_.reset();
    return Error{port.error()};
  }
  port_ = *port;
  return ok_status();
}

void LocalCloud::stop() {
  // Calling `stop` before `start` does nothing.
  if (server_) server_->stop();
}

void LocalCloud::reset() {
  faults_.reset();
  log_.clear();
  voices_.reset();
  pacing_.chunk_ms = 40;
  pacing_.interval_ms = 10;
  recogniser_.load({});
  translator_.load({});
  synthesiser_.set_ms_per_character(40);
  listen_.set_idle_timeout(std::chrono::seconds(10));
  listen_.reset();
  responses_.reset();
  credentials_.reset();
  // A key with a provider is granted to that provider only; a key without one is granted to all
  // four.
  for (const auto& [provider, key] : options_.provider_keys) {
    if (provider) {
      credentials_.allow(*provider, key);
      continue;
    }
    for (auto each :
         {Provider::OpenAI, Provider::Deepgram, Provider::Cartesia, Provider::ElevenLabs}) {
      credentials_.allow(each, key);
    }
  }
  // Hooks run last, after the built-in state has been restored.
  for (const auto& hook : reset_hooks_) hook();
}

std::string LocalCloud::http_url() const {
  // `port_` stays 0 until `start` succeeds.
  return "http://" + options_.host + ":" + std::to_string(port_);
}

std::vector<std::pair<std::string, std::string>> LocalCloud::service_urls() const {
  std::string http = http_url();
  std::string ws = "ws://" + options_.host + ":" + std::to_string(port_);
  // The Deepgram address uses the ws scheme, and the OpenAI address adds "/v1" to its prefix.
  return {{"hosted", http + kHostedPrefix},     {"supabase", http + kSupabasePrefix},
          {"deepgram", ws + kDeepgramPrefix},   {"openai", http + kOpenAIPrefix + "/v1"},
          {"cartesia", http + kCartesiaPrefix}, {"elevenlabs", http + kElevenLabsPrefix},
          {"control", http + "/control"}};
}

}  // namespace talvane::localcloud
