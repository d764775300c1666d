/*
 * Tests `form_data_boundary` and `read_form_data` against hand-built multipart bodies. `kOpen`,
 * `kNext` and `kClose` are the three delimiter lines, and `part` joins a header block to a value.
 * One test reads a Content-Type table, one reads a body holding a text field, a binary file and an
 * empty field, one checks the `kMaxFormFields` limit, and one runs a malformed shape per row.
 * Error texts are matched word for word, so changing a message in the parser means changing it
 * here too.
 */
#include "tools/localcloud/http/form_data.h"

#include <gtest/gtest.h>

namespace talvane::localcloud {
namespace {

// The boundary itself begins with dashes, so a body reads only if the parser matches "--" plus the
// whole boundary and does not stop at the first run of dashes.
const std::string kBoundary = "------------------------a1b2c3";
const std::string kOpen = "--" + kBoundary + "\r\n";
// Every delimiter after the first carries the CRLF before it, and that CRLF belongs to the
// delimiter, not to the value it follows.
const std::string kNext = "\r\n--" + kBoundary + "\r\n";
// The closing delimiter adds "--" after the boundary; the test below drops its final CRLF to show
// that line end is optional.
const std::string kClose = "\r\n--" + kBoundary + "--\r\n";

// The blank line (CRLF CRLF) ends the header block; several headers are joined with "\r\n" by the
// caller, and the value gets no line end of its own because the next delimiter supplies it.
std::string part(const std::string& headers, const std::string& value) {
  return headers + "\r\n\r\n" + value;
}
const std::string kLanguage = part("Content-Disposition: form-data; name=\"language\"", "es");

// Per row: the type and the parameter name ignore case, blanks around ";" are allowed, a quoted
// boundary may hold a blank or ":", 70 characters pass and 71 fail, and a quoted boundary ending
// in a blank or holding ";" is refused. Empty, repeated, unclosed or valueless boundaries are
// refused, as is any type other than multipart/form-data.
TEST(FormDataBoundary, ReadsTheBoundaryOfAFormUploadOnly) {
  struct Case {
    std::string content_type;
    std::optional<std::string> boundary;
  };
  const Case cases[] = {
      {"multipart/form-data; boundary=abc", "abc"},
      {"Multipart/Form-Data;boundary=\"a b:c\"", "a b:c"},
      {"multipart/form-data ; charset=utf-8; BOUNDARY=x-1 ", "x-1"},
      {"multipart/form-data; boundary=" + std::string(70, 'b'), std::string(70, 'b')},
      {"multipart/form-data; boundary=" + std::string(71, 'b'), std::nullopt},
      {"multipart/form-data; boundary=\"ends with space \"", std::nullopt},
      {"multipart/form-data; boundary=\"semi;colon\"", std::nullopt},
      {"multipart/form-data; boundary=\"\"", std::nullopt},
      {"multipart/form-data; boundary=a; boundary=b", std::nullopt},
      {"multipart/form-data; boundary=\"open", std::nullopt},
      {"multipart/form-data; boundary", std::nullopt},
      {"multipart/form-data", std::nullopt},
      {"multipart/mixed; boundary=abc", std::nullopt},
      {"application/json", std::nullopt},
      {"", std::nullopt},
  };
  // The streamed header text names the failing row.
  for (const auto& c : cases)
    EXPECT_EQ(form_data_boundary(c.content_type), c.boundary) << c.content_type;
}

TEST(ReadFormData, ReadsFieldsAndFilesAsSendersWriteThem) {
  // Binary bytes, line ends, and the boundary without the line end that would make it one.
  const std::string audio =
      std::string("RIFF\0\xFF", 6) + "\r\n--" + kBoundary.substr(0, 10) + "\r\n\r\nx--" + kBoundary;
  // Header names and "FORM-DATA" come in mixed case, the type has blanks around it, an unknown
  // header rides along, and the last field has an unquoted name and an empty value.
  const std::string body =
      kOpen + kLanguage + kNext +
      part(
          "content-disposition: form-data; name=\"audio\"; filename=\"me%22.wav\"\r\n"
          "Content-Type:  audio/wav \r\nX-Other: ignored",
          audio) +
      kNext + part("Content-Disposition: FORM-DATA; name=note", "") + kClose;
  auto fields = read_form_data(body, kBoundary);
  ASSERT_TRUE(fields) << fields.error();
  ASSERT_EQ(fields->size(), 3u);
  EXPECT_EQ((*fields)[0].name, "language");
  EXPECT_EQ((*fields)[0].value, "es");
  EXPECT_FALSE((*fields)[0].filename);
  // A part with no Content-Type header reports "text/plain".
  EXPECT_EQ((*fields)[0].content_type, "text/plain");
  EXPECT_EQ((*fields)[1].name, "audio");
  // "%22" in a filename is kept as written, not decoded.
  EXPECT_EQ((*fields)[1].filename, "me%22.wav");
  EXPECT_EQ((*fields)[1].content_type, "audio/wav");
  // The file value comes back byte for byte, including the NUL, the 0xFF byte and the
  // near-boundary lines inside it.
  EXPECT_EQ((*fields)[1].value, audio);
  EXPECT_EQ((*fields)[2].name, "note");
  EXPECT_EQ((*fields)[2].value, "");
  // `find_field` returns a pointer into the vector, or nullptr when no field has the name.
  EXPECT_EQ(find_field(*fields, "audio"), &(*fields)[1]);
  EXPECT_EQ(find_field(*fields, "sample"), nullptr);

  // Cutting two bytes removes only the CRLF after the closing "--", and the body still reads as
  // three parts.
  auto without_final_line_end = read_form_data(body.substr(0, body.size() - 2), kBoundary);
  ASSERT_TRUE(without_final_line_end) << without_final_line_end.error();
  EXPECT_EQ(without_final_line_end->size(), 3u);
}

// The first part plus `kMaxFormFields - 1` more from the loop makes exactly `kMaxFormFields`; if
// the limit were 3, the loop adds 2, three parts pass, and the fourth added below fails. Repeated
// names each count as a part and are not refused.
TEST(ReadFormData, TheMostPartsAllowedAndNoMore) {
  std::string body = kOpen + kLanguage;
  for (std::size_t i = 1; i < kMaxFormFields; ++i) body += kNext + kLanguage;
  EXPECT_TRUE(read_form_data(body + kClose, kBoundary));
  body += kNext + kLanguage;
  auto too_many = read_form_data(body + kClose, kBoundary);
  ASSERT_FALSE(too_many);
  EXPECT_EQ(too_many.error(), "the body has too many parts");
}

TEST(ReadFormData, RefusesEveryMalformedShape) {
  // The header line alone exceeds `kMaxFormHeaderBytes` by its "X-Long: " prefix, so the header
  // block is over the limit however the limit is counted.
  const std::string long_header = "X-Long: " + std::string(kMaxFormHeaderBytes, 'x');
  struct Case {
    std::string what;
    std::string body;
    std::string error;
  };
  // Each row gives the shape, the body and the exact error. A preamble, an epilogue, blanks after
  // a boundary, a longer boundary line inside a part, folded headers and bare line feeds are all
  // refused.
  const Case cases[] = {
      {"preamble", "hello\r\n" + kOpen + kLanguage + kClose,
       "the body does not start with the boundary"},
      {"no closing boundary", kOpen + kLanguage, "the body ends inside a part"},
      {"text after the close", kOpen + kLanguage + kClose + "epilogue",
       "text follows the closing boundary"},
      {"no parts", "--" + kBoundary + "--\r\n", "the body has no parts"},
      {"padding after a boundary", "--" + kBoundary + " \r\n" + kLanguage + kClose,
       "a boundary line is malformed"},
      {"longer boundary inside a part",
       kOpen + kLanguage + "\r\n--" + kBoundary + "X\r\n" + kLanguage + kClose,
       "a boundary line is malformed"},
      {"no headers", kOpen + "\r\nvalue" + kClose, "a part has no headers"},
      {"headers never end", kOpen + "Content-Disposition: form-data; name=\"a\"\r\nvalue",
       "a part's headers do not end"},
      {"headers too long",
       kOpen + part(long_header + "\r\nContent-Disposition: form-data; name=a", "v") + kClose,
       "a part's headers are too long"},
      {"no disposition", kOpen + part("Content-Type: text/plain", "v") + kClose,
       "a part has no Content-Disposition header"},
      {"two dispositions",
       kOpen +
           part("Content-Disposition: form-data; name=a\r\nContent-Disposition: form-data; "
                "name=b",
                "v") +
           kClose,
       "a part has two Content-Disposition headers"},
      {"two types",
       kOpen +
           part("Content-Disposition: form-data; name=a\r\nContent-Type: a/b\r\n"
                "Content-Type: c/d",
                "v") +
           kClose,
       "a part has two Content-Type headers"},
      {"empty type",
       kOpen + part("Content-Disposition: form-data; name=a\r\nContent-Type: ", "v") + kClose,
       "a part's Content-Type is empty"},
      {"attachment", kOpen + part("Content-Disposition: attachment; name=a", "v") + kClose,
       "a part is not form-data"},
      {"no name", kOpen + part("Content-Disposition: form-data; filename=\"a\"", "v") + kClose,
       "a part has no field name"},
      {"empty name", kOpen + part("Content-Disposition: form-data; name=\"\"", "v") + kClose,
       "a part has no field name"},
      {"name twice", kOpen + part("Content-Disposition: form-data; name=a; name=b", "v") + kClose,
       "the header parameter name is given twice"},
      {"unquoted blank in a value",
       kOpen + part("Content-Disposition: form-data; name=a b", "v") + kClose,
       "a header value has text outside its parameters"},
      {"open quote", kOpen + part("Content-Disposition: form-data; name=\"a", "v") + kClose,
       "a quoted header parameter does not end"},
      {"trailing semicolon", kOpen + part("Content-Disposition: form-data; name=a;", "v") + kClose,
       "a header parameter has no name or no value"},
      {"header without a colon",
       kOpen + part("Content-Disposition: form-data; name=a\r\nBroken", "v") + kClose,
       "a part header has no name"},
      {"folded header",
       kOpen + part("Content-Disposition: form-data; name=a\r\n X: y", "v") + kClose,
       "a part header's name is malformed"},
      {"bare line feed", kOpen + part("Content-Disposition: form-data; name=a\nX: y", "v") + kClose,
       "a part header holds a control character"},
  };
  for (const auto& c : cases) {
    auto fields = read_form_data(c.body, kBoundary);
    ASSERT_FALSE(fields) << c.what;
    EXPECT_EQ(fields.error(), c.error) << c.what;
  }
  // `read_form_data` itself refuses an empty boundary and a 71-character one, the same
  // 70-character limit `form_data_boundary` keeps.
  EXPECT_FALSE(read_form_data(kOpen + kLanguage + kClose, ""));
  EXPECT_FALSE(read_form_data(kOpen + kLanguage + kClose, std::string(71, '-')));
}

}  // namespace
}  // namespace talvane::localcloud
