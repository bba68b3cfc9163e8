// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/base/connstr.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "compat/omvl/services/omvl_services.h"

namespace {

// Counts what is still allocated and can refuse one chosen allocation.
class CountingMemory : public OMVL::CMemoryManager {
 public:
  void* Malloc(size_t len) override {
    if (calls++ == failAt) return nullptr;
    void* p = std::malloc(len ? len : 1);
    if (p) live.insert(p);
    return p;
  }
  void Free(void* mem) override {
    EXPECT_EQ(live.erase(mem), 1u) << "freed twice or foreign";
    std::free(mem);
  }
  std::set<void*> live;
  int failAt = -1;
  int calls = 0;
};

class RecordingLog : public OMVL::CLog {
 public:
  void AddError(_GUID, uint32_t, const char*, int32_t, const char*, const void*,
                uint32_t) override {}
  void AddMessage(const char* format, ...) override {
    va_list ap;
    va_start(ap, format);
    AddVMessage(format, ap);
    va_end(ap);
  }
  void AddVMessage(const char* format, va_list args) override {
    char buf[1024];
    std::vsnprintf(buf, sizeof buf, format, args);
    lines.emplace_back(buf);
  }
  std::vector<std::string> lines;
};

std::string Arg(const char* name, const char* value) {
  uint32_t n = CreateArg(name, value, nullptr);
  std::string out(n + 1, '#');
  EXPECT_EQ(CreateArg(name, value, out.data()), n);
  EXPECT_EQ(out[n], '#') << "wrote past the item";
  out.resize(n);
  return out;
}

struct Parsed {
  std::vector<std::string> names;
  std::vector<const char*> values;  // null stays null
  std::vector<std::string> texts;   // values as text, "<null>" for none
};

class ConnStrTest : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_TRUE(mm.live.empty()) << "memory left behind"; }

  ArgList* Parse(const char* text, uint32_t flags = CONNSTR_QUIET) {
    return ParseConnectionString(&mm, &log, flags, text);
  }

  Parsed ParseAll(const char* text) {
    Parsed p;
    ArgList* l = Parse(text);
    EXPECT_NE(l, nullptr);
    if (!l) return p;
    for (uint32_t i = 0; i < l->GetNumberOfArgs(); ++i) {
      const char* name = nullptr;
      const char* value = nullptr;
      l->GetArg(i, &name, &value);
      p.names.emplace_back(name);
      p.texts.emplace_back(value ? value : "<null>");
    }
    l->Destroy();
    return p;
  }

  CountingMemory mm;
  RecordingLog log;
};

TEST_F(ConnStrTest, EscapeTable) {
  struct Case {
    const char* raw;
    const char* escaped;
  } cases[] = {
      {";", "@s"},  {"=", "@e"},        {"@", "@@"},
      {"\\", "@b"}, {"plain", "plain"}, {"a;b=c@d\\e", "a@sb@ec@@d@be"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Arg(c.raw, c.raw), std::string(c.escaped) + "=" + c.escaped + ";") << c.raw;
    Parsed p = ParseAll(Arg(c.raw, c.raw).c_str());
    ASSERT_EQ(p.names.size(), 1u) << c.raw;
    EXPECT_EQ(p.names[0], c.raw);
    EXPECT_EQ(p.texts[0], c.raw);
  }
}

TEST_F(ConnStrTest, CreateArgOfServerAndParseBack) {
  EXPECT_EQ(CreateArg("server", "a;b", nullptr), 12u);
  EXPECT_EQ(Arg("server", "a;b"), "server=a@sb;");
  ArgList* l = Parse("server=a@sb;");
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->GetNumberOfArgs(), 1u);
  EXPECT_STREQ(l->GetArg("server"), "a;b");
  l->Destroy();
}

TEST_F(ConnStrTest, NullNameOrValueCountAsEmpty) {
  EXPECT_EQ(Arg(nullptr, "v"), "=v;");
  EXPECT_EQ(Arg("n", nullptr), "n=;");
  EXPECT_EQ(Arg(nullptr, nullptr), "=;");
}

// Text, then the items expected as name and value ("<null>" for none).
TEST_F(ConnStrTest, SyntaxCases) {
  struct Case {
    const char* text;
    std::vector<std::string> names, values;
  } cases[] = {
      {"a=1;b=2", {"a", "b"}, {"1", "2"}},
      {"a=1;b=2;", {"a", "b"}, {"1", "2"}},
      {"a=1;b", {"a", "b"}, {"1", "<null>"}},
      {"", {}, {}},
      {"x@", {"x"}, {"<null>"}},
      {"k=v@", {"k"}, {"v"}},
      {"a=", {"a"}, {""}},
      {"a=;b=", {"a", "b"}, {"", ""}},
      {"=v;", {""}, {"v"}},
      {"a=b=c;", {"a"}, {"b=c"}},
      {";;", {";;"}, {"<null>"}},  // a ';' does not end a name
      {"a;b=1;", {"a;b"}, {"1"}},
      {"@x@y=@z;", {"xy"}, {"z"}},  // unknown escapes give the letter
      {"n@=v;", {"n"}, {"v"}},      // '@' at the end of a name
      {"n=@;", {"n"}, {""}},
      {"@@@s@e@b=1", {"@;=\\"}, {"1"}},
      {"caf\xc3\xa9=\xe2\x82\xac;", {"caf\xc3\xa9"}, {"\xe2\x82\xac"}},
  };
  for (const Case& c : cases) {
    Parsed p = ParseAll(c.text);
    EXPECT_EQ(p.names, c.names) << c.text;
    EXPECT_EQ(p.texts, c.values) << c.text;
  }
}

TEST_F(ConnStrTest, NullTextGivesAnEmptyList) {
  ArgList* l = Parse(nullptr);
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->GetNumberOfArgs(), 0u);
  EXPECT_EQ(l->GetArg("a"), nullptr);
  l->Destroy();
}

TEST_F(ConnStrTest, NoMemoryManagerGivesNull) {
  EXPECT_EQ(ParseConnectionString(nullptr, &log, 0, "a=1"), nullptr);
}

TEST_F(ConnStrTest, GetArgByNameIsExactAndTakesTheFirst) {
  ArgList* l = Parse("user=first;User=other;user=second;flag");
  ASSERT_NE(l, nullptr);
  EXPECT_STREQ(l->GetArg("user"), "first");
  EXPECT_STREQ(l->GetArg("User"), "other");
  EXPECT_EQ(l->GetArg("USER"), nullptr);
  EXPECT_EQ(l->GetArg("use"), nullptr);
  EXPECT_EQ(l->GetArg("flag"), nullptr);  // no value
  EXPECT_EQ(l->GetArg(nullptr), nullptr);
  l->Destroy();
}

TEST_F(ConnStrTest, GetArgByIndexPastTheEndLeavesOutputs) {
  ArgList* l = Parse("a=1;b=2");
  ASSERT_NE(l, nullptr);
  const char* name = "untouched";
  const char* value = "untouched too";
  l->GetArg(5, &name, &value);
  EXPECT_STREQ(name, "untouched");
  EXPECT_STREQ(value, "untouched too");
  l->GetArg(2, &name, &value);
  EXPECT_STREQ(name, "untouched");
  l->GetArg(1, nullptr, &value);
  EXPECT_STREQ(value, "2");
  l->GetArg(0, &name, nullptr);
  EXPECT_STREQ(name, "a");
  l->Destroy();
}

TEST_F(ConnStrTest, RandomNamesAndValuesRoundTrip) {
  std::mt19937 rng(77);
  const std::vector<std::string> pieces = {"@",
                                           ";",
                                           "=",
                                           "\\",
                                           "@s",
                                           "@@",
                                           "a",
                                           "Z",
                                           "0",
                                           " ",
                                           "\xc3\xa9",
                                           "\xe2\x82\xac",
                                           "\xf0\x9f\x98\x80",
                                           "/",
                                           ":",
                                           "%",
                                           "\x01",
                                           "\xff"};
  auto randomText = [&](size_t maxPieces) {
    std::string s;
    for (size_t n = rng() % (maxPieces + 1); n; --n) s += pieces[rng() % pieces.size()];
    return s;
  };
  for (int round = 0; round < 200; ++round) {
    std::vector<std::string> names, values;
    std::string text;
    for (size_t n = 1 + rng() % 6; n; --n) {
      names.push_back(randomText(8));
      values.push_back(randomText(12));
      text += Arg(names.back().c_str(), values.back().c_str());
    }
    Parsed p = ParseAll(text.c_str());
    ASSERT_EQ(p.names, names) << text;
    ASSERT_EQ(p.texts, values) << text;
  }
}

TEST_F(ConnStrTest, TraceMessagesUnlessQuiet) {
  ArgList* l = Parse("a=1;b=x@sy;c", 0);
  ASSERT_NE(l, nullptr);
  l->Destroy();
  EXPECT_EQ(log.lines,
            (std::vector<std::string>{"Parse string: a=1;b=x@sy;c", "Token 0", "  a", "  1",
                                      "Token 1", "  b", "  x;y", "Create parser"}));
  log.lines.clear();
  l = Parse(nullptr, 0);
  l->Destroy();
  EXPECT_EQ(log.lines, (std::vector<std::string>{"Parse string: <null>", "Create parser"}));
  log.lines.clear();
  l = Parse("a=1;b=2", CONNSTR_QUIET);
  l->Destroy();
  EXPECT_TRUE(log.lines.empty());
  l = ParseConnectionString(&mm, nullptr, 0, "a=1");
  ASSERT_NE(l, nullptr);
  l->Destroy();
}

TEST_F(ConnStrTest, SecretsNeverReachTheLog) {
  const std::string text = Arg("server", "esx.example") + Arg("password", "Pa;ss@w0rd") +
                           Arg("KEY", "k3y-material") + Arg("cookie", "c00kie") +
                           "pass@word=hidden-too;" +  // unescapes to "password"
                           Arg("user", "root");
  ArgList* l = Parse(text.c_str(), 0);
  ASSERT_NE(l, nullptr);
  EXPECT_STREQ(l->GetArg("password"), "Pa;ss@w0rd");  // the value itself is intact
  l->Destroy();
  std::string all;
  for (const std::string& s : log.lines) all += s + "\n";
  for (const char* secret : {"w0rd", "k3y", "c00kie", "hidden"})
    EXPECT_EQ(all.find(secret), std::string::npos) << secret << " in\n" << all;
  EXPECT_NE(all.find("server=esx.example;"), std::string::npos) << all;
  EXPECT_NE(all.find("user=root;"), std::string::npos) << all;
  EXPECT_NE(all.find("password=********;"), std::string::npos) << all;
}

TEST_F(ConnStrTest, OutOfMemoryAtEveryStepFreesEverything) {
  const char* text = "a=1;bb=22;ccc";
  // Count the allocations of a successful parse.
  ArgList* l = Parse(text);
  ASSERT_NE(l, nullptr);
  l->Destroy();
  const int needed = mm.calls;
  ASSERT_GT(needed, 0);
  for (int fail = 0; fail < needed; ++fail) {
    mm.calls = 0;
    mm.failAt = fail;
    log.lines.clear();
    EXPECT_EQ(Parse(text, CONNSTR_QUIET), nullptr) << fail;
    EXPECT_TRUE(mm.live.empty()) << fail;
    EXPECT_EQ(log.lines, std::vector<std::string>{"Out of memory!"}) << fail;
  }
  mm.failAt = -1;
}

}  // namespace
