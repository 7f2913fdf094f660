/*
 * Checks the JSON reader, the writers and the record layer on top of them. Text is parsed into a
 * Value that remembers where it stood, the writers turn a Value back into text, and decode or read
 * hands it to a type's read_json, which takes its fields through a RecordReader. Most expectations
 * compare whole error messages with their line and column, so both the wording and the position
 * rules are fixed here. The small record types and the two error helpers serve only these tests.
 */
#include "base/json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/json_record.hpp"

namespace vellora::json {
namespace {

// Gives the message of a failed parse, or a fixed text when parsing succeeds, so that an input
// wrongly accepted shows up as a plain mismatch.
std::string parse_error(std::string_view text) {
  try {
    parse(text);
  } catch (const Error& e) {
    return e.text();
  }
  return "no error";
}

TEST(JsonParse, SyntaxErrorsNameTheProblemAndWhere) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
      {"x", "expected value at line 1 column 1"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\":1 \"b\"}", "expected `,` or `}` at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\u12G4\"", "invalid escape at line 1 column 6"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-x", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      {"1ex", "invalid number at line 1 column 3"},
      {"1e400", "number out of range at line 1 column 5"},
      {"-1e99999999999999999999", "number out of range at line 1 column 23"},
      {"\"a\tb\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\ud800x\"", "unexpected end of hex escape at line 1 column 8"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"trUe", "expected ident at line 1 column 3"},
      {"[\n  1,\n  x]", "expected value at line 3 column 3"},
      {"{\r\n\"a\":\n1\n", "EOF while parsing an object at line 4 column 0"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(parse_error(text), expected) << "input: " << text;
  }
}

TEST(JsonParse, ErrorKeepsMessageApartFromPosition) {
  try {
    parse("[1,]");
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "trailing comma");
    EXPECT_EQ(e.position(), (Position{1, 4}));
    EXPECT_EQ(e.with_position(), "trailing comma at line 1 column 4");
    EXPECT_STREQ(e.what(), "trailing comma at line 1 column 4");
  }
}

TEST(JsonParse, NestingIsLimited) {
  // 127 open levels are accepted and the 128th opening bracket is refused at its own column.
  const std::string ok = std::string(127, '[') + std::string(127, ']');
  EXPECT_NO_THROW(parse(ok));
  EXPECT_EQ(parse_error(std::string(128, '[')), "recursion limit exceeded at line 1 column 128");
  // The second brace stands where a key must be, so the key error comes long before the depth
  // limit.
  EXPECT_EQ(parse_error(std::string(200, '{')), "key must be a string at line 1 column 2");
  std::string objects;
  for (int k = 0; k < 128; ++k)
    objects += "{\"a\":";
  // Each level takes five bytes, so 127 levels fill 635 columns and the 128th brace stands at 636.
  EXPECT_EQ(parse_error(objects), "recursion limit exceeded at line 1 column 636");
}

TEST(JsonParse, EveryPrefixAndByteFlipFailsCleanly) {
  // Cut or damaged input must end in a reader error, never a crash or a read past the end.
  const std::string doc =
      "{\"a\": [1, -2.5e-3, true, null, \"x\\u00e9\\ud83d\\ude00\\n\"],\n \"b\": {\"c\": false}}";
  // The whole document must parse, or the cuts below would throw for the wrong reason.
  ASSERT_NO_THROW(parse(doc));
  // The closing brace is the last byte, so each shorter prefix is incomplete, the empty one
  // included.
  for (std::size_t n = 0; n < doc.size(); ++n) {
    // An exact-size heap copy, so a read past the end is caught by the address checker.
    const std::vector<char> cut(doc.begin(), doc.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_THROW(parse(std::string_view(cut.data(), cut.size())), Error) << n;
  }
  for (std::size_t k = 0; k < doc.size(); ++k) {
    // Some replacements still give valid JSON, for instance a comma inside the string, so success
    // and a reader error both pass. What parses is also written, which takes the altered strings
    // through the writer.
    for (const char c : {'\0', '"', '\\', '}', ']', ',', 'e', '-', '\xFF'}) {
      std::string damaged = doc;
      damaged[k] = c;
      try {
        write(parse(damaged));
      } catch (const Error&) {
      }
    }
  }
}

TEST(JsonParse, NumbersKeepTheirForm) {
  const Value big = parse("18446744073709551615");
  // The largest 64-bit unsigned number stays exact. One more no longer fits and turns into a
  // double instead of an error.
  EXPECT_EQ(big.kind(), Kind::unsigned_integer);
  EXPECT_EQ(big.as_u64(), std::numeric_limits<std::uint64_t>::max());

  const Value beyond = parse("18446744073709551616");
  EXPECT_EQ(beyond.kind(), Kind::floating);
  EXPECT_DOUBLE_EQ(beyond.as_f64(), 18446744073709551616.0);

  const Value low = parse("-9223372036854775808");
  // The lowest signed 64-bit number is still an integer, and one below it becomes a double.
  EXPECT_EQ(low.kind(), Kind::negative_integer);
  EXPECT_EQ(low.as_i64(), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(parse("-9223372036854775809").kind(), Kind::floating);

  const Value negative_zero = parse("-0");
  // An integer zero has no sign, so "-0" is kept as a double to preserve it.
  EXPECT_EQ(negative_zero.kind(), Kind::floating);
  EXPECT_TRUE(std::signbit(negative_zero.as_f64()));
  EXPECT_EQ(parse("0").kind(), Kind::unsigned_integer);

  // A number too small for a double becomes zero, unlike one too large, which is refused as out of
  // range.
  EXPECT_EQ(parse("1e-400").as_f64(), 0.0);
  EXPECT_EQ(parse("1.0"), Value(1.0));
  // Equality looks at the kind as well as the amount, so 1.0 and 1 differ.
  EXPECT_NE(parse("1.0"), parse("1"));
  EXPECT_EQ(parse("2.5E+2").as_f64(), 250.0);
}

TEST(JsonParse, StringsDecodeEscapesAndRepairInvalidUtf8) {
  EXPECT_EQ(parse(R"("a\"b\\c\/d\b\f\n\r\t")").as_string(), "a\"b\\c/d\b\f\n\r\t");
  // The surrogate pair joins into one character of four UTF-8 bytes. The zero byte is appended as
  // a separate string because a literal converted to std::string would end at it.
  EXPECT_EQ(parse(R"("\u00e9\u20AC\ud83d\ude00\u0000")").as_string(),
            std::string("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80") + std::string(1, '\0'));
  // The literal is split because b is a hex digit and would otherwise be taken into the escape
  // before it. The two bytes of an unfinished three-byte character become one replacement
  // character.
  EXPECT_EQ(parse("\"a\xFF"
                  "b\xE2\x82\"")
                .as_string(),
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD");
  // A surrogate encoded as UTF-8 is ill-formed from its second byte on, so its three bytes give
  // three replacement characters.
  EXPECT_EQ(parse("\"\xED\xA0\x80\"").as_string(), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  // Invalid bytes outside strings are still syntax errors.
  EXPECT_EQ(parse_error("\xFF"), "expected value at line 1 column 1");
}

TEST(JsonParse, ObjectsKeepOrderDuplicatesAndPositions) {
  const Value v = parse("{\"b\": 1,\n \"a\": [true, null], \"b\": \"x\"}");
  const Object& members = v.as_object();
  ASSERT_EQ(members.size(), 3u);
  EXPECT_EQ(members[0].first, "b");
  EXPECT_EQ(members[1].first, "a");
  EXPECT_EQ(members[2].first, "b");
  // With a repeated key, find answers the first member, so this is 1 and not "x".
  EXPECT_EQ(v.find("b")->as_u64(), 1u);
  EXPECT_EQ(v.find("missing"), nullptr);
  // The end is the column of the value's last byte: the 1 is the seventh byte of its line.
  EXPECT_EQ(members[0].second.end(), (Position{1, 7}));
  // The beginning is the column just before the first byte: the bracket stands in column 7, so
  // this is 6.
  EXPECT_EQ(members[1].second.begin(), (Position{2, 6}));
  EXPECT_EQ(members[1].second.end(), (Position{2, 18}));
  // The key's end is its closing quote, in column 4.
  EXPECT_EQ(members[1].second.key_end(), (Position{2, 4}));
  EXPECT_EQ(members[1].second.as_array()[1].end(), (Position{2, 17}));
  EXPECT_EQ(v.end(), (Position{2, 29}));
}

TEST(JsonWrite, FloatsUseTheShortestFormThatReadsBack) {
  // A whole double keeps ".0" so that it reads back as a double and not an integer. Plain digits
  // still serve for 9007199254740992.0, while 1e16 is written with an exponent. JSON has no form
  // for infinities or NaN, so they become null.
  const std::pair<double, std::string> cases[] = {
      {1.0, "1.0"},
      {100.0, "100.0"},
      {0.1, "0.1"},
      {-0.0, "-0.0"},
      {1.5, "1.5"},
      {123456.789, "123456.789"},
      {1e21, "1e21"},
      {1e16, "1e16"},
      {1e-7, "1e-7"},
      {1.5e300, "1.5e300"},
      {5e-324, "5e-324"},
      {9007199254740992.0, "9007199254740992.0"},
      {0.30000000000000004, "0.30000000000000004"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& [d, expected] : cases) {
    EXPECT_EQ(write(Value(d)), expected);
    // The null written for a non-finite number cannot be read back as one.
    if (std::isfinite(d)) {
      EXPECT_EQ(parse(expected).as_f64(), d) << expected;
    }
  }
}

TEST(JsonWrite, CompactTextInTheGivenOrder) {
  const std::optional<std::string> none;
  // Control characters without a short escape are written as four lower-case hex digits, while
  // 0x7f, the slash and valid UTF-8 pass through unchanged.
  const Value v = Value::object({
      {"z", 1},
      {"a", std::int64_t{-5}},
      {"s", "q\"b\\s\n\r\t\b\f\x01\x1f\x7f/\xC3\xA9"},
      {"list", std::vector<std::uint8_t>{1, 2}},
      {"opt", none},
      {"some", std::optional<bool>(false)},
      {"empty", Value::object()},
      {"arr", Value::array({nullptr, true, 2.5})},
  });
  EXPECT_EQ(write(v),
            "{\"z\":1,\"a\":-5,\"s\":\"q\\\"b\\\\s\\n\\r\\t\\b\\f\\u0001\\u001f\x7f/\xC3\xA9\","
            "\"list\":[1,2],\"opt\":null,\"some\":false,\"empty\":{},\"arr\":[null,true,2.5]}");
  // Ill-formed bytes are repaired on writing too, so a string made in the program still gives
  // valid UTF-8.
  EXPECT_EQ(write(Value(std::string("bad\xFF"))), "\"bad\xEF\xBF\xBD\"");
  EXPECT_EQ(write(Value(std::numeric_limits<std::uint64_t>::max())), "18446744073709551615");
  EXPECT_EQ(write(Value(std::numeric_limits<std::int64_t>::min())), "-9223372036854775808");
}

TEST(JsonWrite, SortedWritesKeysInByteOrderAtEveryLevel) {
  // Keys compare as bytes, so "B" comes before "a" and the two-byte key comes last. The two "b"
  // members keep their given order, and the object inside the array is sorted as well.
  const Value v = Value::object({
      {"b", Value::object({{"y", 1}, {"x", 2}})},
      {"B", 0},
      {"a", Value::array({Value::object({{"d", 1}, {"c", 2}})})},
      {"\xC3\xA9", 3},
      {"b", "second"},
  });
  EXPECT_EQ(write_sorted(v),
            "{\"B\":0,\"a\":[{\"c\":2,\"d\":1}],\"b\":{\"x\":2,\"y\":1},\"b\":\"second\","
            "\"\xC3\xA9\":3}");
}

TEST(JsonWrite, BuildsStepByStep) {
  Value body = Value::object();
  body.add_member("b", 1).add_member("a", Value::array());
  // The array just added is the last member, so back() reaches it, and push_back can be chained as
  // add_member can.
  body.as_object().back().second.push_back("x").push_back(nullptr);
  EXPECT_EQ(write(body), R"({"b":1,"a":["x",null]})");
  // Only an array takes elements, so pushing onto a number throws.
  EXPECT_THROW(Value(1).push_back(2), vellora::Error);
}

TEST(JsonWrite, RoundTrip) {
  // This text already has the writer's own form: no spaces, shortest numbers and escapes only
  // where needed. Another spelling of the same values, such as 1.250, would not come back byte for
  // byte.
  const std::string text =
      "{\"id\":\"s1\",\"n\":[0,-1,18446744073709551615,1.25,1e-7],\"t\":true,\"f\":false,"
      "\"z\":null,\"o\":{\"k\":\"\\u0000\\\"\"},\"u\":\"\xF0\x9F\x98\x80\"}";
  EXPECT_EQ(write(parse(text)), text);
}

TEST(JsonWrite, PrettyPutsEachItemOnItsOwnLine) {
  // Empty arrays and objects stay on one line at any depth, and the escaped letter comes out as
  // plain UTF-8.
  EXPECT_EQ(write_pretty(parse(R"({"a":{"b":[1,{}],"c":[]},"d":"\u00e9","e":null})")),
            "{\n"
            "  \"a\": {\n"
            "    \"b\": [\n"
            "      1,\n"
            "      {}\n"
            "    ],\n"
            "    \"c\": []\n"
            "  },\n"
            "  \"d\": \"\xC3\xA9\",\n"
            "  \"e\": null\n"
            "}");
  EXPECT_EQ(write_pretty(parse(R"("x")")), R"("x")");
  EXPECT_EQ(write_pretty(Value::object()), "{}");
}

TEST(JsonWrite, AbsentMembersAreLeftOut) {
  Value v = Value::object();
  // An empty optional is dropped together with its key, so "a" does not appear in the text.
  v.add_present("a", std::optional<int>()).add_present("b", std::optional<std::string>("x"));
  v.add_member("c", std::optional<int>());  // a plain member writes absence as null
  EXPECT_EQ(write(v), R"({"b":"x","c":null})");
}

// ---- Records ---------------------------------------------------------------------------------

struct Profile {
  std::string name;
  // Empty both when the key is missing and when it holds null.
  std::optional<std::string> headline;
  // Must be a whole number that fits 32 bits without a sign. A fraction, a negative number or
  // another kind is refused.
  std::uint32_t age = 0;
  bool shown = true;

  // The object form only.
  static Profile read_json(const Value& v) {
    // With no element count given, the reader refuses an array, even an empty one.
    RecordReader r(v, "struct Profile");
    Profile p;
    p.name = r.required<std::string>("name");
    p.headline = r.optional<std::string>("headline");
    p.age = r.required<std::uint32_t>("age");
    // The default stands in for a missing key only. A null is refused as not being a boolean.
    p.shown = r.defaulted<bool>("shown", true);
    r.finish();
    return p;
  }
};

struct Team {
  std::vector<Profile> people;
  static Team read_json(const Value& v) {
    // The count of 1 allows the array form too, where the single element is the list of people.
    RecordReader r(v, "struct Team", 1);
    Team t{r.required<std::vector<Profile>>("people")};
    r.finish();
    return t;
  }
};

// Both forms: a short array may leave out the values with a default.
struct Pair {
  std::string key;
  // Optional but without a default, so the array form must still give it, if only as null.
  std::optional<std::string> note;
  std::uint32_t weight = 1;
  static Pair read_json(const Value& v) {
    RecordReader r(v, "struct Pair", 3);
    // Array elements are matched to fields by the order of these calls. A braced list evaluates
    // its items from left to right, which keeps the order key, note, weight; arguments in
    // parentheses would not promise that.
    Pair p{r.required<std::string>("key"), r.optional<std::string>("note"),
           r.defaulted<std::uint32_t>("weight", 1)};
    r.finish();
    return p;
  }
};

// Gives the message of a failed decode, or a fixed text when it succeeds. Parsing happens inside
// the try as well, so a syntax error in a test's input also shows up in the comparison.
template <class T>
std::string decode_error(std::string_view text) {
  try {
    decode<T>(parse(text));
  } catch (const Error& e) {
    return e.text();
  }
  return "no error";
}

TEST(JsonRecords, ReadsKnownKeysAndSkipsOthers) {
  // The unknown key may appear twice, and its nested content is skipped. Only a repeated known key
  // is an error.
  const Profile p = decode<Profile>(parse(
      R"({"extra":{"deep":[1,{"x":null}]},"name":"Ana","age":41,"extra":1,"headline":null})"));
  EXPECT_EQ(p.name, "Ana");
  EXPECT_EQ(p.headline, std::nullopt);
  EXPECT_EQ(p.age, 41u);
  EXPECT_TRUE(p.shown);
  const Profile q = read<Profile>((R"({"name":"B","age":0,"headline":"hi","shown":false})"));
  EXPECT_EQ(q.headline, "hi");
  EXPECT_FALSE(q.shown);
}

TEST(JsonRecords, RefusalsNameTheFieldAndPosition) {
  // A refused scalar is reported at its last byte, and a refused array or object just before its
  // opening bracket, so "[]" gives column 0. A missing field is reported at the closing brace, and
  // a duplicate at the end of the second key, before its value is read.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"age":1})", "missing field `name` at line 1 column 9"},
      {R"({"name":"a","name":"b","age":1})", "duplicate field `name` at line 1 column 18"},
      {R"({"name":null,"age":1})", "invalid type: null, expected a string at line 1 column 12"},
      {R"({"name":5,"age":1})", "invalid type: integer `5`, expected a string at line 1 column 9"},
      {R"({"name":"a","age":1,"shown":null})",
       "invalid type: null, expected a boolean at line 1 column 32"},
      {R"({"name":"a","age":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 20"},
      {R"({"name":"a","age":{}})", "invalid type: map, expected u32 at line 1 column 18"},
      {R"({"name":"a","headline":[],"age":1})",
       "invalid type: sequence, expected a string at line 1 column 23"},
      {R"("x")", "invalid type: string \"x\", expected struct Profile at line 1 column 3"},
      {R"([])", "invalid type: sequence, expected struct Profile at line 1 column 0"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(decode_error<Profile>(text), expected) << "input: " << text;
  }
  // The position is that of the fraction inside the second person, whose last byte is the 53rd,
  // not that of the list.
  EXPECT_EQ(decode_error<Team>(R"({"people":[{"name":"a","age":1},{"name":"b","age":1.5}]})"),
            "invalid type: floating point `1.5`, expected u32 at line 1 column 53");
  EXPECT_EQ(decode_error<Profile>("{\"name\":\"a\",\n  \"age\": true}"),
            "invalid type: boolean `true`, expected u32 at line 2 column 13");
  EXPECT_EQ(decode_error<Team>(R"({"people":{"name":"a"}})"),
            "invalid type: map, expected a sequence at line 1 column 10");
}

TEST(JsonRecords, ArrayFormCountsItsElements) {
  // Two elements are enough because the third, the weight, falls back to its default of 1.
  const Pair p = read<Pair>(R"(["k",null])");
  EXPECT_EQ(p.key, "k");
  EXPECT_EQ(p.note, std::nullopt);
  EXPECT_EQ(p.weight, 1u);
  EXPECT_EQ(read<Pair>(R"(["k","n",7])").weight, 7u);
  EXPECT_EQ(read<Team>(R"([[{"name":"a","age":1}]])").people.size(), 1u);

  // One element is too few because the note has no default. A fourth is refused at the comma after
  // the third, in column 12.
  const std::pair<std::string, std::string> cases[] = {
      {R"(["k"])", "invalid length 1, expected struct Pair with 3 elements at line 1 column 5"},
      {R"([])", "invalid length 0, expected struct Pair with 3 elements at line 1 column 2"},
      {R"(["k",null,2,3])", "trailing characters at line 1 column 12"},
      {R"(["k",5])", "invalid type: integer `5`, expected a string at line 1 column 6"},
      {R"(7)", "invalid type: integer `7`, expected struct Pair at line 1 column 1"},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(decode_error<Pair>(text), expected) << "input: " << text;
  EXPECT_EQ(decode_error<Team>("[]"),
            "invalid length 0, expected struct Team with 1 element at line 1 column 2");
  EXPECT_EQ(element_count(0), "0 elements");
  EXPECT_EQ(element_count(1), "1 element");
  EXPECT_EQ(element_count(10), "10 elements");
}

TEST(JsonRecords, IntegersOnlyInTheirWidth) {
  EXPECT_EQ(decode<std::uint8_t>(parse("255")), 255);
  EXPECT_EQ(decode<std::uint16_t>(parse("65535")), 65535);
  EXPECT_EQ(decode<std::uint32_t>(parse("4294967295")), 4294967295u);
  EXPECT_EQ(decode<std::uint64_t>(parse("18446744073709551615")),
            std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(decode<std::int64_t>(parse("-9223372036854775808")),
            std::numeric_limits<std::int64_t>::min());
  // A double accepts integers of either sign.
  EXPECT_EQ(decode<double>(parse("7")), 7.0);
  EXPECT_EQ(decode<double>(parse("-7")), -7.0);

  // A whole number outside the range is an invalid value, while a number in floating form is an
  // invalid type.
  EXPECT_EQ(decode_error<std::uint8_t>("256"),
            "invalid value: integer `256`, expected u8 at line 1 column 3");
  // Parsing keeps "-0" as a double, so it is refused by its kind although zero would fit.
  EXPECT_EQ(decode_error<std::uint16_t>("-0"),
            "invalid type: floating point `-0.0`, expected u16 at line 1 column 2");
  EXPECT_EQ(decode_error<std::uint32_t>("4294967296"),
            "invalid value: integer `4294967296`, expected u32 at line 1 column 10");
  EXPECT_EQ(decode_error<std::uint32_t>("1.5"),
            "invalid type: floating point `1.5`, expected u32 at line 1 column 3");
  // The form decides, not the amount: 1e3 is whole, but it is read as a double and shown as
  // 1000.0.
  EXPECT_EQ(decode_error<std::uint32_t>("1e3"),
            "invalid type: floating point `1000.0`, expected u32 at line 1 column 3");
  EXPECT_EQ(decode_error<std::uint64_t>("-1"),
            "invalid value: integer `-1`, expected u64 at line 1 column 2");
  EXPECT_EQ(decode_error<std::int64_t>("9223372036854775808"),
            "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19");
  EXPECT_EQ(decode_error<std::uint32_t>("true"),
            "invalid type: boolean `true`, expected u32 at line 1 column 4");
  EXPECT_EQ(decode_error<double>("\"1\""),
            "invalid type: string \"1\", expected f64 at line 1 column 3");
  EXPECT_EQ(decode_error<bool>("\"\\\"q\\n\\u0007\\\\\""),
            "invalid type: string \"\\\"q\\n\\u{7}\\\\\", expected a boolean at line 1 column 15");
}

TEST(JsonRecords, StringsInMessagesShowInvisibleCharactersEscaped) {
  // Visible characters, such as the accented letter and the apostrophe, stay as they are. A
  // combining accent is escaped only at the start, where it would otherwise join the opening
  // quote; after a letter it is shown plainly.
  const std::pair<std::string, std::string> cases[] = {
      {R"("plain \u00e9 \ud83d\ude00 it's")", "\"plain \xC3\xA9 \xF0\x9F\x98\x80 it's\""},
      {R"("q\"b\\n\n\r\t\u0000")", R"("q\"b\\n\n\r\t\0")"},
      {R"("\u0007\u007f\u0085\u200b\u00a0\u2028\ue000")",
       R"("\u{7}\u{7f}\u{85}\u{200b}\u{a0}\u{2028}\u{e000}")"},
      {R"("\u0301a\u0301")", "\"\\u{301}a\xCC\x81\""},
  };
  for (const auto& [text, shown] : cases) {
    EXPECT_EQ(describe(parse(text)), "string " + shown) << text;
  }
}

// A string made in the program rather than read may hold broken UTF-8: each ill-formed part is
// shown as one replacement character, never as its raw bytes.
TEST(JsonRecords, BrokenTextInMessagesShowsAsReplacementCharacters) {
  // The unfinished character gives one replacement. The last two bytes give one each, since 0xC0
  // cannot begin a valid character.
  EXPECT_EQ(describe(Value(std::string("a\xE2\x82"
                                       "b\xC0\xAF"))),
            "string \"a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD\xEF\xBF\xBD\"");
  // The accent still counts as leading and is escaped, while the stray byte after it is replaced.
  EXPECT_EQ(describe(Value(std::string("\xCC\x81\xFF"))), "string \"\\u{301}\xEF\xBF\xBD\"");
}

TEST(JsonRecords, VariantsByName) {
  // The answer is the place of the name in the given list, so reordering the list changes the
  // result.
  EXPECT_EQ(variant_index(parse(R"("local")"), {"production", "local"}), 1u);
  // The wording depends on how many names there are: none, one, two joined by "or", or a longer
  // list after "one of".
  const std::pair<std::vector<std::string_view>, std::string> cases[] = {
      {{"production", "local"}, "unknown variant `staging`, expected `production` or `local`"},
      {{"only"}, "unknown variant `staging`, expected `only`"},
      {{"a", "b", "c"}, "unknown variant `staging`, expected one of `a`, `b`, `c`"},
      {{}, "unknown variant `staging`, there are no variants"},
  };
  for (const auto& [names, expected] : cases) {
    try {
      // The leading space moves the closing quote to column 10, which the expected text below
      // relies on.
      variant_index(parse(R"( "staging")"), names);
      ADD_FAILURE() << expected;
    } catch (const Error& e) {
      EXPECT_EQ(e.text(), expected + " at line 1 column 10");
    }
  }
  try {
    // A value that is not a string is refused by its kind before any name is compared.
    variant_index(Value(true), {"production", "local"});
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.text(), "invalid type: boolean `true`, expected string or map");
  }
}

TEST(JsonRecords, MessagesWithoutPositionForArguments) {
  try {
    // Decoding one member alone still reports its place in the whole text, column 16. The parsed
    // value is a temporary that lives until the end of this statement, so the member stays valid
    // while it is decoded.
    decode<bool>(parse(R"({"enabled":"yes"})").as_object()[0].second);
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "invalid type: string \"yes\", expected a boolean");
    EXPECT_EQ(e.text(), "invalid type: string \"yes\", expected a boolean at line 1 column 16");
  }
  // Values built in code have no position at all.
  try {
    // The null is accepted as an empty optional, so the refusal comes from the 3.
    decode<std::vector<std::optional<std::string>>>(Value::array({nullptr, 3}));
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.text(), "invalid type: integer `3`, expected a string");
    EXPECT_FALSE(e.position().known());
  }
}

}  // namespace
}  // namespace vellora::json
