// Registering an account from the login screen: the form's checks in
// their order, the service's refusals, the login that follows a
// registration, the terms page per language, and a login reply that comes
// back after the user left the registration screen.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app_homenet_fixture.h"
#include "nas-app/screens/RegistrationView.h"
#include "nas-app/screens/TermsViewController.h"
#include "platform/ui/TableViewCell.h"

namespace {

// Works the registration form through simulated taps and typing, with a local service answering
// behind it. The fixture opens the form from the login screen, fills it in and reads back which
// rows it marks, and the two parameterised suites inherit these steps. A test starts the network,
// launches the application and opens the form, in that order. It then judges the outcome by the
// alert, the requests the service received and the login state. Replies arrive asynchronously, so
// a test waits for a visible effect before it checks one.
class RegistrationFlowTest : public AppHomenetTest {
 protected:
  // From the login screen to the registration form.
  std::shared_ptr<RegistrationView> openRegistration() {
    if (!waitFor([&] { return loginFormShown(); }, "the login screen")) return nullptr;
    if (!ui().tapBarItem(text("Register"))) return nullptr;
    // The push has to settle before the top controller is read. A failed step gives null here, and
    // so does a top controller of another type, so callers assert on the result and print the last
    // failure.
    if (!settleTransitions(*delegate().accountNavigationController())) return nullptr;
    return std::dynamic_pointer_cast<RegistrationView>(delegate().accountNavigationController()->topViewController());
  }

  // Types each text into its field (tapping it first) and sets the terms.
  bool fill(RegistrationView& form, const std::vector<std::string>& texts, bool acceptTerms) {
    // Texts are matched to fields by index, so the vector needs at least kTextFieldCount entries;
    // a shorter one would be read past its end.
    for (int i = 0; i < RegistrationView::kTextFieldCount; ++i) {
      const auto& field = form.textField(i);
      if (!ui().tap(field)) return false;
      // Clearing lets one form serve several cases. Where the new text is empty nothing is typed,
      // so the text of the case before would otherwise stay.
      field->setText("");  // what the field's clear button does
      if (!texts[i].empty() && !ui().type(texts[i])) return false;
    }
    // A tap toggles the switch, so it is tapped only when its state differs from the wanted one.
    if (form.acceptTermsSwitch()->isOn() != acceptTerms && !ui().tap(form.acceptTermsSwitch())) return false;
    return true;
  }

  // The row colour of a text field: marked rows show lightRedColor.
  bool rowMarked(RegistrationView& form, int row) {
    // A row with no cell at the moment counts as unmarked.
    const auto cell = form.tableView()->cellForRow({0, row});
    return cell && cell->backgroundColor() == common().lightRedColor();
  }

  // Gives the failed fields in ascending order, ready to compare with a case's list. On the way it
  // expects the marking colour on every row the form flags; the colour of the other rows is not
  // looked at.
  std::vector<int> marked(RegistrationView& form) {
    std::vector<int> out;
    for (int i = 0; i < RegistrationView::kTextFieldCount; ++i)
      if (form.failedFields()[i]) {
        out.push_back(i);
        EXPECT_TRUE(rowMarked(form, i)) << "row " << i;
      }
    return out;
  }
};

struct CheckCase {
  const char* name;
  std::vector<std::string> texts;  // first, last, e-mail, password, confirmation
  bool acceptTerms;
  // A key, looked up with text() when compared, so the cases do not depend on the wording.
  const char* messageKey;
  // Empty when the refusal belongs to no text field, as with the terms switch.
  std::vector<int> marked;
};

TEST_F(RegistrationFlowTest, EachCheckStopsTheRegistrationAtItsField) {
  // The form stops at the first failing check: with all five texts empty only row 0 is marked. A
  // mismatch marks the confirmation, row 4, and not the password, row 3. All cases use the same
  // form, so an old mark has to go as well: after {0} the second case expects exactly {2}.
  const std::vector<CheckCase> cases = {
      {"all_empty", {"", "", "", "", ""}, true, "Register_firstname_empty", {0}},
      {"short_domain", {"Ann", "Lee", "a@b.c", "pw", "pw"}, true, "Register_email_invalid", {2}},
      {"mismatch", {"Ann", "Lee", "ann@example.org", "pw1", "pw2"}, true, "Password_not_match", {4}},
      {"terms_off", {"Ann", "Lee", "ann@example.org", "pw1", "pw1"}, false, "Terms_not_checked", {}},
  };
  startNetwork();
  launch();
  const auto form = openRegistration();
  ASSERT_TRUE(form) << ui().lastFailure();
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(fill(*form, c.texts, c.acceptTerms)) << ui().lastFailure();
    ASSERT_TRUE(ui().tapBarItem(text("Register"))) << ui().lastFailure();
    EXPECT_EQ(alertTitle(), text("Register_failed_title"));
    EXPECT_EQ(alertMessage(), text(c.messageKey));
    EXPECT_EQ(marked(*form), c.marked);
    ASSERT_TRUE(ui().tapAlertButton(text("OK")));
  }
  // Without settling first, a request still on its way would escape the check that none was sent.
  ASSERT_TRUE(settleClient());
  EXPECT_TRUE(requestsExactly("/kv/user/register").empty());
}

// The service's refusals, as the client reports them.
struct RefusalCase {
  // Becomes part of the test's name, so it may hold only letters, digits and underscores.
  const char* name;
  const char* registerStatus;
  const char* messageKey;
  std::vector<int> marked;
  // Covers the password and its confirmation together.
  bool passwordsEmptied;
};

class RegistrationRefusalTest : public RegistrationFlowTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RegistrationRefusalTest, TheRefusalIsShownAtItsField) {
  const RefusalCase& c = GetParam();
  // The text starts with a comma because it adds a member to a JSON object that already has
  // others.
  startNetwork(std::string(", \"registerStatus\": \"") + c.registerStatus + "\"");
  launch();
  const auto form = openRegistration();
  ASSERT_TRUE(form) << ui().lastFailure();
  ASSERT_TRUE(fill(*form, {"Ann", "Lee", "ann@example.org", "pw1", "pw1"}, true)) << ui().lastFailure();
  ASSERT_TRUE(ui().tapBarItem(text("Register")));
  // Read straight after the tap, before waiting gives the reply a chance to end this state.
  EXPECT_TRUE(form->isWaiting());
  ASSERT_TRUE(waitFor([&] { return alertMessage() == text(c.messageKey); }, c.messageKey)) << alertMessage();
  EXPECT_EQ(alertTitle(), text("Register_failed_title"));
  EXPECT_FALSE(form->isWaiting());
  EXPECT_EQ(marked(*form), c.marked);
  EXPECT_EQ(form->textField(RegistrationView::kPasswordRow)->text().empty(), c.passwordsEmptied);
  EXPECT_EQ(form->textField(RegistrationView::kConfirmRow)->text().empty(), c.passwordsEmptied);
  EXPECT_FALSE(common().isLoggedIn);
}

// A refused password empties both password fields, while a taken e-mail leaves them for another
// try. PENDING gets the general error text, marks no row and keeps the passwords.
INSTANTIATE_TEST_SUITE_P(
    Statuses, RegistrationRefusalTest,
    ::testing::Values(RefusalCase{"email_taken", "FAILED_EMAILTAKEN", "Register_email_taken", {2}, false},
                      RefusalCase{"password_invalid", "FAILED_PASSWORDINVALID", "Register_password_invalid", {3}, true},
                      RefusalCase{"unexpected", "PENDING", "Register_unexpected_error_msg", {}, false}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

TEST_F(RegistrationFlowTest, ARegistrationLogsInWithTheRegisteredPasswordAndRemembersNothing) {
  startNetwork();
  launch();
  const auto form = openRegistration();
  ASSERT_TRUE(form) << ui().lastFailure();
  // The spaces around the password are deliberate: both requests below must carry it trimmed, as
  // "pw1", or the login would use another password than the one registered.
  ASSERT_TRUE(fill(*form, {"Ann", "Lee", "new@example.org", " pw1 ", " pw1 "}, true)) << ui().lastFailure();
  ASSERT_TRUE(ui().tapBarItem(text("Register")));
  ASSERT_TRUE(waitForLoggedIn()) << alertMessage() << net_.output();

  const auto registered = requestsExactly("/kv/user/register");
  const auto logins = requestsExactly("/kv/user/authenticate");
  ASSERT_EQ(registered.size(), 1u);
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_NE(registered[0].body.find("\"password\":\"pw1\""), std::string::npos) << registered[0].body;
  EXPECT_NE(logins[0].body.find("\"password\":\"pw1\""), std::string::npos) << logins[0].body;
  EXPECT_NE(logins[0].body.find("\"username\":\"new@example.org\""), std::string::npos) << logins[0].body;
  EXPECT_EQ(common().username, "new@example.org");
  EXPECT_EQ(defaults().getString(kUsernameKey), std::string("new@example.org"));
  EXPECT_EQ(defaults().getBool(kSavePasswordKey), false);
  // The key must be absent altogether, not merely false.
  EXPECT_FALSE(defaults().has(kRememberMeKey));
}

TEST_F(RegistrationFlowTest, ALoginReplyAfterTheUserLeftTheRegistrationIsDropped) {
  startNetwork();
  testsupport::ServiceFault slow;
  slow.path = "/kv/user/authenticate";
  // The delay leaves time to go back while the login is still unanswered.
  slow.delayMs = 1500;
  ASSERT_TRUE(service().addFault(slow));
  launch();
  // Watches the form without owning it. The block below ends the test's own strong reference; held
  // any longer, it would keep the pointer from expiring.
  std::weak_ptr<RegistrationView> weak;
  {
    const auto form = openRegistration();
    ASSERT_TRUE(form) << ui().lastFailure();
    weak = form;
    ASSERT_TRUE(fill(*form, {"Ann", "Lee", "late@example.org", "pw1", "pw1"}, true)) << ui().lastFailure();
    ASSERT_TRUE(ui().tapBarItem(text("Register")));
  }
  // Leaving before the login was sent would test a different case, with no late reply to drop.
  ASSERT_TRUE(waitFor([&] { return !requestsExactly("/kv/user/authenticate").empty(); }, "the login sent"));
  ASSERT_TRUE(ui().tapBarItem(text("Login"))) << ui().lastFailure();  // the back button
  ASSERT_TRUE(settleTransitions(*delegate().accountNavigationController()));
  // Expiry with the login unanswered shows that the pending request does not keep the screen
  // alive.
  ASSERT_TRUE(waitFor([&] { return weak.expired(); }, "the registration screen gone"));

  // The client takes the late reply (it then loads the account's devices);
  // the application drops it.
  ASSERT_TRUE(waitFor([&] { return !requestsExactly("/kv/ld").empty(); }, "the late reply taken")) << net_.output();
  // The checks that follow are for things that must not happen, so the reply's remaining work has
  // to finish first.
  ASSERT_TRUE(settleClient());
  EXPECT_TRUE(loginFormShown());
  EXPECT_FALSE(common().isLoggedIn);
  EXPECT_EQ(alertTitle(), "");
}

// The terms page in the user's language: en, fr, it and de are offered,
// anything else reads en.
struct TermsCase {
  const char* language;
  const char* lang;
};

class TermsPageTest : public RegistrationFlowTest, public ::testing::WithParamInterface<TermsCase> {};

TEST_P(TermsPageTest, ChoosingTheTermsRowLoadsThePageInTheLanguage) {
  startNetwork();
  launch("iPhone", std::nullopt, {GetParam().language});
  const auto form = openRegistration();
  ASSERT_TRUE(form) << ui().lastFailure();
  ASSERT_TRUE(ui().tapRow(form->tableView(), {0, RegistrationView::kTermsRow})) << ui().lastFailure();
  const auto nav = delegate().accountNavigationController();
  ASSERT_TRUE(settleTransitions(*nav));
  std::shared_ptr<TermsViewController> terms;
  ASSERT_TRUE(waitFor([&] {
    terms = std::dynamic_pointer_cast<TermsViewController>(nav->topViewController());
    // All parts are needed: the controller can be on top before its web view has an address, and
    // an address alone does not mean the page has loaded.
    return terms && terms->webView() && terms->webView()->url() && !terms->webView()->isLoading();
  }, "the terms page"));
  // Over HTTPS from the service's site, its certificate verified.
  const std::string expected = net_.serviceSecureSite() + "/terms-and-conditions?mode=raw&lang=" + GetParam().lang;
  EXPECT_EQ(terms->webView()->url()->text(), expected);
  // The address shows what was asked for; this looks in the loaded page itself for the same
  // language.
  EXPECT_NE(terms->webView()->html().find(std::string("lang=") + GetParam().lang), std::string::npos);
  EXPECT_EQ(terms->title(), text("Terms_and_conditions"));
}

// Spanish is not among the offered languages, so "es" must ask for "en".
INSTANTIATE_TEST_SUITE_P(Languages, TermsPageTest,
                         ::testing::Values(TermsCase{"en", "en"}, TermsCase{"fr", "fr"}, TermsCase{"es", "en"}),
                         [](const ::testing::TestParamInfo<TermsCase>& info) {
                           return std::string(info.param.language);
                         });

}  // namespace
