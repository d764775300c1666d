/*
 * Tests the multipart parser against hand-built bodies. It covers binary content, header quoting,
 * extracting the boundary from a Content-Type, and rejecting a set of malformed bodies.
 */
#include "common/multipart_form.h"

#include <gtest/gtest.h>

namespace talvane {
namespace {

const std::string kBoundary = "----talvane7MA4YWxkTrZu0gW";

// The trailing CRLF after the content becomes the leading CRLF of the next delimiter, which is
// what the parser looks for.
std::string part(const std::string& headers, const std::string& content) {
  return "--" + kBoundary + "\r\n" + headers + "\r\n\r\n" + content + "\r\n";
}

TEST(MultipartTest, ReadsFieldsAndBinaryFiles) {
  // The explicit length of 14 keeps the embedded NUL. The CRLF followed by "--x" shows that only
  // the full delimiter ends a part.
  const std::string audio("RIFF\0\r\n--x\r\n\xff\xfe", 14);
  // The body also checks that the preamble and epilogue are skipped and that header names match
  // regardless of case.
  const std::string body =
      "preamble to ignore\r\n" +
      part("Content-Disposition: form-data; name=\"language\"", "Spanish") +
      part(
          "content-disposition: form-data; name=\"audio\"; filename=\"my \\\"voice\\\".wav\"\r\n"
          "Content-Type: audio/wav",
          audio) +
      "--" + kBoundary + "--\r\nepilogue";
  auto parts = parse_multipart(body, kBoundary);
  ASSERT_TRUE(parts.ok()) << parts.error();
  ASSERT_EQ(parts->size(), 2u);
  EXPECT_EQ((*parts)[0].name, "language");
  EXPECT_EQ((*parts)[0].body, "Spanish");
  EXPECT_FALSE((*parts)[0].filename.has_value());
  EXPECT_EQ((*parts)[0].content_type, "text/plain");
  EXPECT_FALSE((*parts)[0].content_type_given);
  const FormPart* file = find_part(*parts, "audio");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->filename, "my \"voice\".wav");
  EXPECT_EQ(file->content_type, "audio/wav");
  EXPECT_TRUE(file->content_type_given);
  EXPECT_EQ(file->body, audio);
}

TEST(MultipartTest, FindsTheBoundaryInTheContentType) {
  struct Case {
    const char* header;
    std::optional<std::string> boundary;
  };
  // The cases cover quoted values holding ';' and a space, and parameter names in any case. An
  // empty value or an unclosed quote yields an empty boundary, which `valid_boundary` refuses.
  const std::vector<Case> cases = {
      {"multipart/form-data; boundary=abc", "abc"},
      {"Multipart/Form-Data;boundary=\"a b;c\"", "a b;c"},
      {"multipart/form-data; charset=utf-8; BOUNDARY=xyz", "xyz"},
      {"multipart/form-data", std::nullopt},
      {"multipart/form-data; boundary=", std::nullopt},
      {"application/json; boundary=abc", std::nullopt},
      {"multipart/form-data; boundary=\"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(multipart_boundary(c.header), c.boundary) << c.header;
  // 71 bytes is one more than the limit.
  EXPECT_FALSE(multipart_boundary("multipart/form-data; boundary=" + std::string(71, 'b')));
}

TEST(MultipartTest, RefusesMalformedBodies) {
  const std::string good = part("Content-Disposition: form-data; name=\"a\"", "1");
  const std::string end = "--" + kBoundary + "--";
  std::string many;
  // 65 copies is one more than `kMaxParts`.
  for (int i = 0; i < 65; ++i) many += good;
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"empty", ""},
      {"no opening boundary", "hello"},
      {"never closed", good},
      {"ends inside a part",
       "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nabc"},
      {"headers never end", "--" + kBoundary + "\r\nContent-Disposition: form-data"},
      {"garbage after boundary", "--" + kBoundary + "xyz\r\n" + end},
      {"no disposition", part("Content-Type: text/plain", "1") + end},
      {"not form-data", part("Content-Disposition: attachment; name=\"a\"", "1") + end},
      {"no field name", part("Content-Disposition: form-data; filename=\"a\"", "1") + end},
      {"header without colon", part("Content-Disposition form-data", "1") + end},
      {"too many parts", many + end},
  };
  for (const auto& [label, body] : cases)
    EXPECT_FALSE(parse_multipart(body, kBoundary).ok()) << label;
  // An empty boundary is refused even when the body is otherwise good.
  EXPECT_FALSE(parse_multipart(good + end, "").ok());
  EXPECT_TRUE(parse_multipart(good + end, kBoundary).ok());
}

}  // namespace
}  // namespace talvane
