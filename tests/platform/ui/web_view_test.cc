/*
 * Tests how a web view finds the links of a page, resolves their addresses and follows a click.
 * The first tests call the parser and Url directly or use a view on the stack; the rest share an
 * nginx server and give each test its own window, view and recording delegate. A click goes from
 * the driver to the view, which asks the delegate and, if allowed, loads over the network. The
 * result arrives later, so a test waits until the delegate has heard the end before it reads the
 * page.
 */
#include "platform/ui/WebView.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/MainLoop.h"
#include "platform/NetworkThread.h"
#include "support/patience.h"
#include "support/nginx_server.h"
#include "platform/testing/UiDriver.h"
#include "platform/ui/Window.h"

using testsupport::kPatienceSeconds;

namespace platform {
namespace {

using testsupport::NginxServer;

// Anchors in comments and scripts, and those without an href, do not count. Tag and attribute
// names match in either case, values may be unquoted, and entities are decoded in both text and
// href. The text loses its inner tags and outer white space, and an anchor still open at the end
// of the page counts.
TEST(WebViewLinksTest, FindsTheAnchorsOfAPage) {
  const std::string html =
      "<html><body><!-- <a href='/commented'>no</a> -->"
      "<p>Read the <A HREF=\"terms.html\">Terms &amp; <b>Conditions</b></A>.</p>"
      "<script>document.write('<a href=\"/scripted\">no</a>')</script>"
      "<a name=top>anchor only</a>"
      "<a class=x href=/licence?x=1&amp;y=2>\n  Licence\n</a>"
      "<a href='#top'>Top</a><a href=\"http://other.test/\">unclosed";
  const auto links = parseWebLinks(html);
  ASSERT_EQ(links.size(), 4u);
  EXPECT_EQ(links[0].text, "Terms & Conditions");
  EXPECT_EQ(links[0].href, "terms.html");
  EXPECT_EQ(links[1].text, "Licence");
  EXPECT_EQ(links[1].href, "/licence?x=1&y=2");
  EXPECT_EQ(links[2].href, "#top");
  EXPECT_EQ(links[3].text, "unclosed");
  EXPECT_EQ(links[3].href, "http://other.test/");
}

TEST(WebViewLinksTest, ResolvesHrefsAgainstTheBase) {
  struct Case {
    const char* href;
    const char* resolved;
  };
  // A new query replaces the old one, while a bare fragment or an empty href keeps it. A scheme
  // counts only at the very start: "go:on/page.html" has one and stays as it is, but the "http:"
  // inside "/next?from=" does not make that href absolute.
  const Case cases[] = {
      {"terms.html", "http://h.test:8080/docs/terms.html"},
      {"../up.html", "http://h.test:8080/up.html"},
      {"./a/../b.html", "http://h.test:8080/docs/b.html"},
      {"/root.html", "http://h.test:8080/root.html"},
      {"//cdn.test/x.js", "http://cdn.test/x.js"},
      {"https://secure.test/p", "https://secure.test/p"},
      {"?page=2", "http://h.test:8080/docs/index.html?page=2"},
      {"#part", "http://h.test:8080/docs/index.html?q=1#part"},
      {"", "http://h.test:8080/docs/index.html?q=1"},
      {"  spaced.html ", "http://h.test:8080/docs/spaced.html"},
      {"/next?from=http://a.test/", "http://h.test:8080/next?from=http://a.test/"},
      {"go:on/page.html", "go:on/page.html"},
  };
  const Url base = *Url::parse("http://h.test:8080/docs/index.html?q=1");
  for (const auto& c : cases) {
    const auto url = base.resolve(c.href);
    ASSERT_TRUE(url) << c.href;
    EXPECT_EQ(url->text(), c.resolved) << c.href;
  }
  EXPECT_FALSE(base.resolve("bad link.html")) << "a space is no URL";
}

TEST(WebViewAloneTest, AViewNoOneHoldsShowsItsPage) {
  // No shared_ptr owns a view on the stack, so a shared_from_this() during the load would throw
  // std::bad_weak_ptr.
  WebView web(Rect(0, 0, 320, 100));
  EXPECT_NO_THROW(web.loadHtml("<a href=\"/about\">About</a>", Url::parse("http://h.test/")));
  ASSERT_EQ(web.links().size(), 1u);
  EXPECT_EQ(web.links()[0].text, "About");
}

// Everything the delegate heard, and what it answers.
class RecordingDelegate : public WebViewDelegate {
 public:
  // Asked before a load starts; answering false stops it.
  bool shouldStartLoad(WebView&, const Url& url, WebNavigationType type) override {
    asked.push_back((type == WebNavigationType::LinkClicked ? "click " : "other ") + url.text());
    return allow;
  }
  void didStartLoad(WebView&) override { calls.push_back("start"); }
  void didFinishLoad(WebView& view) override { calls.push_back("finish " + (view.url() ? view.url()->text() : "")); }
  void didFailLoad(WebView&, const UrlError& e) override { calls.push_back("fail " + std::to_string(e.code)); }

  // True once the last call is a finish or a failure. Clear calls before the next load, or the end
  // of the previous one may satisfy a wait at once.
  bool ended() const { return !calls.empty() && calls.back() != "start"; }

  bool allow = true;
  std::vector<std::string> asked;
  std::vector<std::string> calls;
};

class WebViewTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    nginx_ = new NginxServer();
    // A failed start is no error here: SetUp sees the negative port and skips each test.
    if (!nginx_->start()) return;
    nginx_->writeFile("legal/terms.html", "<h1>Terms</h1><a href=\"../index.html\">Back</a>");
  }
  static void TearDownTestSuite() {
    delete nginx_;
    nginx_ = nullptr;
  }
  void SetUp() override {
    if (nginx_->httpPort() < 0) GTEST_SKIP() << "nginx: " << nginx_->log();
    web_->setDelegate(delegate_);
    window_->addSubview(web_);
  }
  void TearDown() override { NetworkThread::stopShared(); }

  Url base() const { return *Url::parse(nginx_->httpUrl("/legal/index.html")); }
  // The page comes from the string, and the base serves to resolve its links. This load is over
  // when loadHtml returns, so clearing the records leaves only what the test's own click causes.
  void showLicencePage() {
    web_->loadHtml("<p>By using it you agree to the <a href=\"terms.html\">terms</a> and the "
                   "<a href=\"/gone.html\">old terms</a>.</p>",
                   base());
    delegate_->asked.clear();
    delegate_->calls.clear();
  }

  static NginxServer* nginx_;
  std::shared_ptr<VirtualClock> clock_ = std::make_shared<VirtualClock>();
  std::shared_ptr<MainLoop> loop_ = MainLoop::create(clock_);
  std::shared_ptr<Window> window_ = std::make_shared<Window>(Rect(0, 0, 320, 480));
  std::shared_ptr<WebView> web_ = std::make_shared<WebView>(Rect(0, 0, 320, 480));
  std::shared_ptr<RecordingDelegate> delegate_ = std::make_shared<RecordingDelegate>();
  // Members are built in the order they are declared, so driver_ must stay below window_, as loop_
  // must stay below clock_.
  UiDriver driver_{window_};
};

NginxServer* WebViewTest::nginx_ = nullptr;

TEST_F(WebViewTest, RefusingALinkClickKeepsThePage) {
  showLicencePage();
  const std::string page = web_->html();
  delegate_->allow = false;

  ASSERT_TRUE(driver_.clickLink(web_, "terms")) << driver_.lastFailure();

  // The delegate is asked about the resolved address, not the href as written in the page.
  EXPECT_EQ(delegate_->asked, std::vector<std::string>{"click " + nginx_->httpUrl("/legal/terms.html")});
  // A refusal comes before the load begins, so not even a start is reported.
  EXPECT_TRUE(delegate_->calls.empty());
  EXPECT_FALSE(web_->isLoading());
  EXPECT_EQ(web_->html(), page);
  EXPECT_EQ(web_->url()->text(), base().text());
}

TEST_F(WebViewTest, AnAllowedLinkLoadsItsPageFromTheServer) {
  showLicencePage();

  ASSERT_TRUE(driver_.clickLink(web_, "terms")) << driver_.lastFailure();
  ASSERT_TRUE(driver_.waitFor([&] { return delegate_->ended(); }, kPatienceSeconds, "the terms page"));

  EXPECT_EQ(delegate_->calls, (std::vector<std::string>{"start", "finish " + nginx_->httpUrl("/legal/terms.html")}));
  ASSERT_EQ(web_->links().size(), 1u);
  EXPECT_EQ(web_->links()[0].text, "Back");
  EXPECT_NE(web_->html().find("<h1>Terms</h1>"), std::string::npos);
}

TEST_F(WebViewTest, ServerErrorPagesShowAndUnreachableHostsFail) {
  showLicencePage();
  ASSERT_TRUE(driver_.clickLink(web_, "/gone.html")) << driver_.lastFailure();
  ASSERT_TRUE(driver_.waitFor([&] { return delegate_->ended(); }, kPatienceSeconds, "the missing page"));
  // An HTTP error status is still an answer: its page is shown and the load finishes. Only a load
  // that gets no answer, like the one below, reports a failure.
  EXPECT_EQ(delegate_->calls.back(), "finish " + nginx_->httpUrl("/gone.html"));
  EXPECT_EQ(web_->html(), NginxServer::kNotFoundBody);

  // A port nobody listens on: the load fails and the page stays.
  delegate_->calls.clear();
  web_->loadUrl(*Url::parse("http://127.0.0.1:1/nothing.html"));
  ASSERT_TRUE(driver_.waitFor([&] { return delegate_->ended(); }, kPatienceSeconds, "the failure"));
  EXPECT_EQ(delegate_->calls, (std::vector<std::string>{"start", "fail " + std::to_string(UrlError::kCannotConnect)}));
  EXPECT_EQ(web_->html(), NginxServer::kNotFoundBody);
}

TEST_F(WebViewTest, APageWithoutABaseFollowsOnlyAbsoluteLinks) {
  web_->loadHtml("<a href=\"terms.html\">relative</a> <a href=\"" + nginx_->httpUrl("/legal/terms.html") +
                     "\">absolute</a>",
                 std::nullopt);
  // Without a base the delegate is asked about about:blank, and url() stays empty, so nothing
  // follows "finish ".
  EXPECT_EQ(delegate_->asked, std::vector<std::string>{"other about:blank"});
  EXPECT_EQ(delegate_->calls, (std::vector<std::string>{"start", "finish "}));
  delegate_->calls.clear();

  // The click itself succeeds, but the view drops a link it cannot resolve without asking or
  // loading.
  ASSERT_TRUE(driver_.clickLink(web_, "relative")) << driver_.lastFailure();
  EXPECT_EQ(delegate_->asked.size(), 1u) << "nothing to resolve against: not asked";
  EXPECT_FALSE(web_->isLoading());

  ASSERT_TRUE(driver_.clickLink(web_, "absolute")) << driver_.lastFailure();
  ASSERT_TRUE(driver_.waitFor([&] { return delegate_->ended(); }, kPatienceSeconds, "the terms page"));
  EXPECT_EQ(delegate_->calls.back(), "finish " + nginx_->httpUrl("/legal/terms.html"));
}

TEST_F(WebViewTest, TheDriverCannotClickWhatTheUserCannotReach) {
  showLicencePage();
  EXPECT_FALSE(driver_.clickLink(web_, "no such link"));
  EXPECT_NE(driver_.lastFailure().find("no such link"), std::string::npos);

  // Added last, this plain view lies in front of the whole page and would take the touch.
  window_->addSubview(std::make_shared<View>(Rect(0, 0, 320, 480)));
  EXPECT_FALSE(driver_.clickLink(web_, "terms"));
  EXPECT_NE(driver_.lastFailure().find("covered"), std::string::npos) << driver_.lastFailure();

  // The cover is still in place, so this also shows that hidden is reported ahead of covered.
  web_->setHidden(true);
  EXPECT_FALSE(driver_.clickLink(web_, "terms"));
  EXPECT_NE(driver_.lastFailure().find("hidden"), std::string::npos) << driver_.lastFailure();
  EXPECT_TRUE(delegate_->asked.empty());
}

}  // namespace
}  // namespace platform
