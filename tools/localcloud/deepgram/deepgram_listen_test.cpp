/*
 * Checks the listen service's two pure helpers without a socket. parse_listen_query must turn the
 * product's handshake query into ListenOptions and refuse each malformed or missing field.
 * results_message must lay out one recognition update as a Results message whose transcript and
 * word entries follow the punctuate option.
 */
#include "tools/localcloud/deepgram/deepgram_listen.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace talvane::localcloud {
namespace {

using nlohmann::json;

// The query the product's transcriber sends.
std::map<std::string, std::string> product_query() {
  return {{"model", "nova-3"},       {"encoding", "linear16"},    {"sample_rate", "48000"},
          {"channels", "1"},         {"interim_results", "true"}, {"endpointing", "300"},
          {"smart_format", "false"}, {"punctuate", "true"},       {"language", "multi"}};
}

TEST(ListenQuery, AcceptsTheProductQueryAndRefusesBadValues) {
  auto options = parse_listen_query(product_query());
  ASSERT_TRUE(options.ok()) << options.error();
  EXPECT_EQ(options->format.sample_rate, 48000);
  EXPECT_EQ(options->format.channels, 1);
  EXPECT_EQ(options->format.endpointing_ms, 300);
  EXPECT_EQ(options->format.language, "multi");
  EXPECT_EQ(options->format.model, "nova-3");
  EXPECT_TRUE(options->interim_results);
  EXPECT_TRUE(options->punctuate);
  EXPECT_FALSE(options->smart_format);

  auto off = product_query();
  // Turning endpointing off with "false" is recorded in the parsed format as -1, not as a
  // duration.
  off["endpointing"] = "false";
  EXPECT_EQ(parse_listen_query(off)->format.endpointing_ms, -1);

  struct Case {
    const char* name;
    const char* value;  // nullptr: leave the parameter out
  };
  // Each case changes or removes exactly one field of an otherwise accepted query, so a failure
  // points to that field's rule alone. For example, sample_rate "100" is refused while "48000" is
  // accepted.
  const Case bad[] = {{"encoding", "opus"},       {"encoding", nullptr},  {"sample_rate", nullptr},
                      {"sample_rate", "16k"},     {"sample_rate", "100"}, {"channels", "0"},
                      {"interim_results", "yes"}, {"endpointing", "-5"},  {"punctuate", "1"}};
  for (const auto& c : bad) {
    auto query = product_query();
    if (c.value) {
      query[c.name] = c.value;
    } else {
      query.erase(c.name);
    }
    // The streamed name and value ("-" for a removed field) show which case was wrongly accepted.
    EXPECT_FALSE(parse_listen_query(query).ok()) << c.name << "=" << (c.value ? c.value : "-");
  }
}

TEST(ResultsMessage, CarriesWordsTimesAndPunctuationOnlyWhenAsked) {
  TranscriptUpdate update;
  update.is_final = true;
  update.speech_final = true;
  update.start = 0.1;
  update.duration = 0.6;
  // Each word gives the plain word, the punctuated word, start, end and confidence, in the order
  // the checks below read them back.
  update.words = {{"hello", "Hello,", 0.1, 0.4, 0.9}, {"there", "there.", 0.45, 0.7, 0.8}};
  ListenOptions options;
  options.punctuate = true;
  json message = results_message(update, options, "id-1");
  EXPECT_EQ(message["type"], "Results");
  EXPECT_EQ(message["is_final"], true);
  EXPECT_EQ(message["speech_final"], true);
  const auto& alternative = message["channel"]["alternatives"][0];
  // With punctuate on, the transcript joins the punctuated words with single spaces: "Hello," and
  // "there." give "Hello, there.".
  EXPECT_EQ(alternative["transcript"], "Hello, there.");
  ASSERT_EQ(alternative["words"].size(), 2u);
  EXPECT_EQ(alternative["words"][0]["punctuated_word"], "Hello,");
  EXPECT_EQ(alternative["words"][0]["word"], "hello");
  EXPECT_DOUBLE_EQ(alternative["words"][1]["start"].get<double>(), 0.45);
  EXPECT_DOUBLE_EQ(alternative["words"][1]["end"].get<double>(), 0.7);
  EXPECT_DOUBLE_EQ(alternative["confidence"].get<double>(), 0.8);

  options.punctuate = false;
  message = results_message(update, options, "id-1");
  // With punctuate off, the same update yields the plain words, "hello there". Each word entry
  // then leaves out punctuated_word rather than repeating the plain word.
  EXPECT_EQ(message["channel"]["alternatives"][0]["transcript"], "hello there");
  EXPECT_FALSE(message["channel"]["alternatives"][0]["words"][0].contains("punctuated_word"));
}

}  // namespace
}  // namespace talvane::localcloud
