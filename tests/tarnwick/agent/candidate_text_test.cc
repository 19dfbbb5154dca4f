// Candidate-list text: writing, reading back, port expansion, the prune flag
// and key items, and the rejection of malformed text from the network.
#include "tarnwick/candidate_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tarnwick/agent.h"
#include "tarnwick/util/gbase64.h"
#include "tarnwick/util/gmem.h"

namespace candidate_text_test {
namespace {

// Checks the text form of candidate lists in both directions. The parse and write helpers wrap the
// reader and the writer, and the tests compare the text or the resulting candidates. A text is a
// row of comma-separated items, each with a leading letter: candidates, a prune flag and a key.
// The tests fix how failures spread: a malformed candidate or flag makes the whole text null, a
// bad key only leaves the key zeroed, and unknown letters are skipped.
struct ListDeleter {
  void operator()(GSList* list) const { tarn_candidates_list_free(list); }
};
using CandidateList = std::unique_ptr<GSList, ListDeleter>;

// Wraps the result so that a list is released even when an assertion leaves the test early. Both
// outputs are optional: key receives the key bytes, and agent has its prune flag set.
CandidateList parse(const std::string& text, unsigned char* key = nullptr,
                    TarnAgent* agent = nullptr) {
  return CandidateList(tarn_candidates_from_string(text.c_str(), key, agent));
}

// Gives borrowed pointers into the list, so the CandidateList must outlive the vector.
std::vector<TarnCandidate*> items(const CandidateList& list) {
  std::vector<TarnCandidate*> out;
  for (GSList* i = list.get(); i != nullptr; i = i->next)
    out.push_back(static_cast<TarnCandidate*>(i->data));
  return out;
}

std::string address_text(const TarnAddress& addr) {
  char text[TARN_ADDRESS_STRING_LEN];
  tarn_address_to_string(&addr, text);
  return std::string(text) + ":" + std::to_string(tarn_address_get_port(&addr));
}

TarnCandidate* make_candidate(TarnCandidateType type, const char* ip, unsigned port,
                              const char* username, uint32_t priority, const char* foundation) {
  TarnCandidate* c = tarn_candidate_new(type);
  EXPECT_TRUE(tarn_address_set_from_string(&c->addr, ip));
  tarn_address_set_port(&c->addr, port);
  // A null username stays null, since g_strdup returns null for null; the writer turns it into a
  // dash.
  c->username = g_strdup(username);
  c->priority = priority;
  g_strlcpy(c->foundation, foundation, sizeof(c->foundation));
  return c;
}

std::string write(GSList* list, const unsigned char* key, int prune) {
  char* text = tarn_candidates_to_string(list, key, prune);
  EXPECT_NE(text, nullptr);
  // A std::string must not be built from null. The expectation above records the failure and the
  // test goes on with an empty string.
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

std::string key_text(const unsigned char* key) {
  char* text = g_base64_encode(key, TARN_CANDIDATES_KEY_LEN);
  std::string out = text;
  g_free(text);
  return out;
}

TEST(CandidateTextTest, EmptyListWritesOnlyTheFlag) {
  // The flag is written only when it is on, and with its leading comma even when no candidate
  // comes before it.
  EXPECT_EQ(write(nullptr, nullptr, 1), ",a:1");
  EXPECT_EQ(write(nullptr, nullptr, 0), "");
  // A text without a candidate reads as null even though its flag is well formed, so an empty list
  // does not survive the round trip as a text of its own.
  EXPECT_EQ(parse(",a:1"), nullptr);
}

TEST(CandidateTextTest, WrittenTextReadsBackWithRelayKeyAndExpansion) {
  TarnCandidate* host =
      make_candidate(TARN_CANDIDATE_TYPE_HOST, "192.168.1.20", 40000, "abcdefghijklmnop", 1000, "1");
  TarnCandidate* srflx =
      make_candidate(TARN_CANDIDATE_TYPE_SERVER_REFLEXIVE, "198.51.100.4", 50000, nullptr, 900, "");
  TarnCandidate* relay =
      make_candidate(TARN_CANDIDATE_TYPE_RELAYED, "203.0.113.7", 40000, "qrstuvwxyzABCDEF", 500, "2");
  TarnAddress relay_server;
  ASSERT_TRUE(tarn_address_set_from_string(&relay_server, "203.0.113.9"));
  tarn_address_set_port(&relay_server, 3478);
  relay->turn = tarn_turn_server_new(&relay_server, "user", "pass", TARN_RELAY_TYPE_TURN_TCP);
  GSList* list = nullptr;
  list = g_slist_append(list, host);
  list = g_slist_append(list, srflx);
  list = g_slist_append(list, relay);

  unsigned char key[TARN_CANDIDATES_KEY_LEN];
  // The values run from 3 to 31 * 7 + 3 = 220 without wrapping and are all different, so a shifted
  // or reordered key would be noticed.
  for (unsigned i = 0; i < sizeof(key); i++) key[i] = static_cast<unsigned char>(i * 7 + 3);
  std::string text = write(list, key, 1);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. A
  // dash stands for a missing username or password and for an empty foundation, and "-|0" for a
  // missing relay server. The server reflexive candidate is written with the letter m, which is
  // why it expands on reading.
  EXPECT_EQ(text.rfind("h:192.168.1.20|40000:abcdefghijklmnop|-:-|0:1000|1,"
                       "m:198.51.100.4|50000:-|-:-|0:900|-,"
                       "r:203.0.113.7|40000:qrstuvwxyzABCDEF|-:203.0.113.9|3478:500|2,a:1,k:",
                       0),
            0u)
      << text;
  // Nothing may follow the key: three characters of ",k:" and then 44 of base64, the length for 32
  // bytes with padding.
  EXPECT_EQ(text.size(), text.find(",k:") + 3 + 44);

  unsigned char read_key[TARN_CANDIDATES_KEY_LEN];
  CandidateList parsed = parse(text, read_key);
  std::vector<TarnCandidate*> got = items(parsed);
  // The "m" item stands for its own port and the 13 after it.
  ASSERT_EQ(got.size(), 1u + 14u + 1u);
  EXPECT_EQ(memcmp(read_key, key, sizeof(key)), 0);
  EXPECT_EQ(got[0]->type, TARN_CANDIDATE_TYPE_HOST);
  EXPECT_EQ(address_text(got[0]->addr), "192.168.1.20:40000");
  EXPECT_STREQ(got[0]->username, "abcdefghijklmnop");
  EXPECT_EQ(got[0]->password, nullptr);
  EXPECT_EQ(got[0]->priority, 1000u);
  EXPECT_STREQ(got[0]->foundation, "1");
  // The expanded copies take positions 1 to 14 with ports 50000 to 50013, which puts the relay
  // candidate at 15.
  for (unsigned i = 0; i < 14; i++) {
    EXPECT_EQ(got[1 + i]->type, TARN_CANDIDATE_TYPE_SERVER_REFLEXIVE);
    EXPECT_EQ(address_text(got[1 + i]->addr), "198.51.100.4:" + std::to_string(50000 + i));
    EXPECT_STREQ(got[1 + i]->foundation, "");
  }
  TarnCandidate* r = got[15];
  EXPECT_EQ(r->type, TARN_CANDIDATE_TYPE_RELAYED);
  ASSERT_NE(r->turn, nullptr);
  EXPECT_EQ(address_text(r->turn->server), "203.0.113.9:3478");
  EXPECT_EQ(r->priority, 500u);

  // The turn server was made by this test and is released by it, before the loop below frees the
  // candidate through which it is reached.
  tarn_turn_server_free(relay->turn);
  g_slist_foreach(list, [](void* c, void*) { tarn_candidate_free(static_cast<TarnCandidate*>(c)); },
                  nullptr);
  g_slist_free(list);
}

TEST(CandidateTextTest, LettersAndPortExpansion) {
  // Expansion stops at the highest port: from 65530 only 65530 to 65535 fit, which is 6 items, and
  // from 65535 just one. The letter s gives the same type as m without expansion, and letters work
  // in either case.
  struct Case {
    const char* text;
    size_t count;
    TarnCandidateType type;
    unsigned first_port;
  } cases[] = {
      {"m:10.0.0.1|40000:u|-:-|0:900|3", 14, TARN_CANDIDATE_TYPE_SERVER_REFLEXIVE, 40000},
      {"m:10.0.0.1|65530:u|-:-|0:900|3", 6, TARN_CANDIDATE_TYPE_SERVER_REFLEXIVE, 65530},
      {"m:10.0.0.1|65535:u|-:-|0:900|3", 1, TARN_CANDIDATE_TYPE_SERVER_REFLEXIVE, 65535},
      {"s:10.0.0.1|40000:u|-:-|0:900|3", 1, TARN_CANDIDATE_TYPE_SERVER_REFLEXIVE, 40000},
      {"H:10.0.0.1|40000:u|-:-|0:900|3", 1, TARN_CANDIDATE_TYPE_HOST, 40000},
      {"p:10.0.0.1|1:u|-:-|0:900|3", 1, TARN_CANDIDATE_TYPE_PEER_REFLEXIVE, 1},
      // Unknown letters are skipped; items of newer peers do not break the text.
      {"z:what:ever,h:10.0.0.1|7:u|-:-|0:900|3,,", 1, TARN_CANDIDATE_TYPE_HOST, 7},
  };
  for (const Case& c : cases) {
    CandidateList list = parse(c.text);
    std::vector<TarnCandidate*> got = items(list);
    ASSERT_EQ(got.size(), c.count) << c.text;
    for (size_t i = 0; i < got.size(); i++) {
      EXPECT_EQ(got[i]->type, c.type) << c.text;
      EXPECT_EQ(tarn_address_get_port(&got[i]->addr), c.first_port + i) << c.text;
    }
  }
}

TEST(CandidateTextTest, MalformedTextGivesNull) {
  const std::string long_foundation(33, 'f');
  // Many rows go just past a limit: 256 in an address, 65536 as a port, 4294967296 as a priority
  // (2^32, one more than 32 bits hold) and a foundation of 33 characters. Others lack a field or
  // hold text where a number belongs. A relay item without a relay address is refused, though a
  // dash is fine there for a host. The last two rows are null because they hold no candidate.
  const std::string cases[] = {
      "h:10.0.0.256|40000:u|-:-|0:900|1",
      "h:10.0.0.1|65536:u|-:-|0:900|1",
      "h:10.0.0.1|4x:u|-:-|0:900|1",
      "h:10.0.0.1|-1:u|-:-|0:900|1",
      "h:10.0.0.1|99999999999999999999:u|-:-|0:900|1",
      "h:10.0.0.1|40000:u|-:-|0:4294967296|1",
      "h:10.0.0.1|40000:u|-:-|0:prio|1",
      "h:10.0.0.1|40000:u|-:-|0:900|" + long_foundation,
      "h:10.0.0.1|40000",
      "h:10.0.0.1|40000:u|-:-|0:900",
      "h",
      "h:::::::::",
      "r:10.0.0.1|40000:u|-:-|0:500|1",
      "r:10.0.0.1|40000:u|-:10.0.0.2|70000:500|1",
      "h:fe80::1|40000:u|-:-|0:900|1",
      "h:10.0.0.1.5|40000:u|-:-|0:900|1",
      // One bad item spoils a text whose other items are good.
      "h:10.0.0.1|40000:u|-:-|0:900|1,h:10.0.0.1|70000:u|-:-|0:900|2",
      "h:10.0.0.1|40000:u|-:-|0:900|1,a",
      "h:10.0.0.1|40000:u|-:-|0:900|1,a:yes",
      "",
      ",,,",
  };
  for (const std::string& text : cases) {
    unsigned char key[TARN_CANDIDATES_KEY_LEN];
    // Filled with a nonzero pattern so that the check below proves the reader cleared the key,
    // which it must do even when it rejects the text.
    memset(key, 0xAA, sizeof(key));
    EXPECT_EQ(parse(text, key), nullptr) << text;
    for (unsigned char b : key) ASSERT_EQ(b, 0) << text;
  }
  EXPECT_EQ(tarn_candidates_from_string(nullptr, nullptr, nullptr), nullptr);
}

TEST(CandidateTextTest, KeyItems) {
  unsigned char key[TARN_CANDIDATES_KEY_LEN];
  // The bytes wrap from 0xFF to 0x00 after the eighth. The start is what matters: the top six bits
  // of 0xF8 are 62, which base64 writes as a plus sign, and the spaced variant below needs one.
  for (unsigned i = 0; i < sizeof(key); i++) key[i] = static_cast<unsigned char>(0xF8 + i);
  const std::string good = key_text(key);
  ASSERT_EQ(good.size(), 44u);
  ASSERT_NE(good.find('+'), std::string::npos);
  std::string spaced = good;
  for (char& c : spaced)
    if (c == '+') c = ' ';
  // 31 bytes also encode to 44 characters, just as 32 do, so the length of the text cannot tell
  // this key from a good one; the decoded length has to.
  unsigned char short_key[31] = {1, 2, 3};
  char* short_text = g_base64_encode(short_key, sizeof(short_key));
  // A good candidate goes in front of each key item, because a text with no candidate would be
  // null whatever its key.
  const std::string host = "h:10.0.0.1|40000:u|-:-|0:900|1";

  // A good key is also taken with spaces in place of plus signs, or with its final padding sign
  // dropped, which leaves 43 characters. With two key items the last one decides: garbage after a
  // good key leaves zeros, and a good key after garbage is taken.
  struct Case {
    std::string text;
    bool expect_key;
  } cases[] = {
      {host + ",k:" + good, true},
      {host + ",K:" + good, true},
      {host + ",k:" + spaced, true},
      {host + ",k:" + good.substr(0, 43), true},
      {host + ",k:" + good + "A", false},
      {host + ",k:" + good + "=", false},
      {host + ",k:" + std::string(200, 'A'), false},
      {host + ",k:" + short_text, false},
      {host + ",k:!!!!not-base64!!!!", false},
      {host + ",k", false},
      {host + ",k:" + good.substr(0, 20) + "=" + good.substr(21), false},
      // Only "k" carries a key; another letter with a key text is ignored.
      {host + ",x:" + good, false},
      {host + ",k:" + good + ",k:garbage", false},
      {host + ",k:garbage,k:" + good, true},
  };
  // The table rows have already copied this text into their own strings.
  g_free(short_text);
  for (const Case& c : cases) {
    unsigned char got[TARN_CANDIDATES_KEY_LEN];
    memset(got, 0xAA, sizeof(got));
    CandidateList list = parse(c.text, got);
    // One candidate is expected in each row: a bad key does not spoil the list, unlike a bad flag
    // item.
    ASSERT_EQ(items(list).size(), 1u) << c.text;
    unsigned char zero[TARN_CANDIDATES_KEY_LEN] = {0};
    EXPECT_EQ(memcmp(got, c.expect_key ? key : zero, sizeof(got)), 0) << c.text;
  }
}

TEST(CandidateTextTest, FlagItemSetsTheAgentOnlyWhenTheTextIsGood) {
  TarnAgent* agent = tarn_agent_new(nullptr, TARN_COMPATIBILITY_GOOGLE);
  const std::string host = "h:10.0.0.1|40000:u|-:-|0:900|1";
  EXPECT_NE(parse(host + ",a:1", nullptr, agent), nullptr);
  EXPECT_TRUE(tarn_agent_get_prune_on_nomination(agent));
  EXPECT_NE(parse(host + ",a:0", nullptr, agent), nullptr);
  EXPECT_FALSE(tarn_agent_get_prune_on_nomination(agent));
  // The flag comes first and is well formed, but the address after it is not. The agent's flag is
  // still off from the step before, so it can be applied only once the whole text has been
  // accepted.
  EXPECT_EQ(parse("a:1,h:10.0.0.300|40000:u|-:-|0:900|1", nullptr, agent), nullptr);
  EXPECT_FALSE(tarn_agent_get_prune_on_nomination(agent));
  tarn_agent_free(agent);
  g_free(agent);
}

TEST(CandidateTextTest, WriterRefusesWhatTheFormatCannotCarry) {
  TarnCandidate* bad_type = make_candidate(TARN_CANDIDATE_TYPE_HOST, "10.0.0.1", 1, "u", 1, "1");
  // No letter exists for this type, so the writer gives null for the whole list instead of leaving
  // the item out.
  bad_type->type = static_cast<TarnCandidateType>(7);
  GSList* list = g_slist_append(nullptr, bad_type);
  EXPECT_EQ(tarn_candidates_to_string(list, nullptr, 0), nullptr);
  // The type is put back so that the username alone causes the next refusal.
  bad_type->type = TARN_CANDIDATE_TYPE_HOST;
  g_free(bad_type->username);
  // A colon separates fields, so a username holding one would shift everything after it when read
  // back.
  bad_type->username = g_strdup("a:b");
  EXPECT_EQ(tarn_candidates_to_string(list, nullptr, 0), nullptr);
  g_free(bad_type->username);
  bad_type->username = g_strdup(std::string(300, 'u').c_str());
  // Long usernames fit: the text is sized to its content.
  char* text = tarn_candidates_to_string(list, nullptr, 0);
  ASSERT_NE(text, nullptr);
  // Reading the text back shows that the long username was neither cut by the writer nor refused
  // by the reader.
  CandidateList back = parse(text);
  ASSERT_EQ(items(back).size(), 1u);
  EXPECT_EQ(strlen(items(back)[0]->username), 300u);
  g_free(text);
  tarn_candidate_free(bad_type);
  g_slist_free(list);
}

}  // namespace
}  // namespace candidate_text_test
