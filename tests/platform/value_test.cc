/*
 * Checks a JSON value type: reads that answer only for the type held, a parser with a nesting
 * limit, and edits that respect the kind of container. Getters return an empty result for a
 * missing key or a wrong type, so lookups can be tested without exceptions. The last test sends an
 * edited object through toJson() and parse() and expects an equal value back.
 */
#include "platform/Value.h"

#include <gtest/gtest.h>

namespace platform {
namespace value_test {
namespace {

TEST(ValueTest, GettersAnswerOnlyForTheTypeHeld) {
  const auto v = Value::parse(R"({"s":"7","i":7,"big":9223372036854775807,"u":18446744073709551615,
                                  "d":1.5,"b":true,"n":null,"a":[1],"o":{"x":1}})");
  ASSERT_TRUE(v);
  struct Case {
    const char* key;
    // An integer also answers as a double, but 1.5 does not answer as an integer. "u" is 2^64 - 1,
    // above INT64_MAX, so only the double getter takes it.
    bool isString, isInt, isDouble, isBool;
  } cases[] = {
      {"s", true, false, false, false},  {"i", false, true, true, false},
      {"big", false, true, true, false}, {"u", false, false, true, false},
      {"d", false, false, true, false},  {"b", false, false, false, true},
      {"n", false, false, false, false}, {"a", false, false, false, false},
      {"o", false, false, false, false}, {"missing", false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(v->getString(c.key).has_value(), c.isString);
    EXPECT_EQ(v->getInt(c.key).has_value(), c.isInt);
    EXPECT_EQ(v->getDouble(c.key).has_value(), c.isDouble);
    EXPECT_EQ(v->getBool(c.key).has_value(), c.isBool);
  }
  EXPECT_EQ(v->getInt("big"), INT64_MAX);
  EXPECT_EQ(v->get("a")->at(0)->asInt(), 1);
  EXPECT_FALSE(v->get("a")->at(1));
  EXPECT_FALSE(v->get("a")->get("x"));  // a member of an array
  EXPECT_FALSE(v->get("o")->at(0));     // an element of an object
  EXPECT_EQ(v->get("o")->getInt("x"), 1);
}

TEST(ValueTest, ParseRefusesDeepNestingAndMalformedText) {
  auto nested = [](int depth, char open, char close) {
    return std::string(depth, open) + std::string(depth, close);
  };
  EXPECT_TRUE(Value::parse(nested(Value::kMaxDepth, '[', ']')));
  EXPECT_FALSE(Value::parse(nested(Value::kMaxDepth + 1, '[', ']')));
  // Input this deep has to be refused early; a parser that recursed once per bracket could run out
  // of stack.
  EXPECT_FALSE(Value::parse(std::string(1000000, '[')));
  std::string objects;
  // Objects count towards the depth just as arrays do.
  for (int i = 0; i < 200; ++i) objects += "{\"k\":";
  EXPECT_FALSE(Value::parse(objects + "1" + std::string(200, '}')));
  // Brackets inside text do not count.
  EXPECT_TRUE(Value::parse("[\"" + std::string(500, '[') + "\\\"\"]"));
  // Strict JSON only: trailing commas, text after the value, single quotes and comments are
  // refused.
  for (const char* bad : {"", "{", "[1,]", "{\"a\":1} x", "nope", "{'a':1}", "[1] // c"}) {
    EXPECT_FALSE(Value::parse(bad)) << bad;
  }
}

TEST(ValueTest, MutatorsKeepTypesAndTextRoundTrips) {
  // A default Value accepts set(), and from then on append() is refused.
  Value o;
  EXPECT_TRUE(o.set("f", 1.2345f));
  EXPECT_TRUE(o.set("t", std::string("a\0b", 3)));
  EXPECT_FALSE(o.append(1));  // an object is no array
  Value a = Value::array();
  EXPECT_TRUE(a.append("x"));
  EXPECT_FALSE(a.set("k", 1));
  EXPECT_TRUE(o.set("a", a));
  const auto back = Value::parse(o.toJson());
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, o);
  // The float is held as a double, and narrowing it must give the same float.
  EXPECT_EQ(static_cast<float>(*back->getDouble("f")), 1.2345f);
  EXPECT_EQ(back->getString("t"), std::string("a\0b", 3));
  EXPECT_TRUE(o.remove("a"));
  EXPECT_FALSE(o.remove("a"));
  EXPECT_EQ(o.keys(), (std::vector<std::string>{"f", "t"}));
}

}  // namespace
}  // namespace value_test
}  // namespace platform
