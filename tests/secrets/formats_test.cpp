// Credentials whose name stands elsewhere than right before them with an operator, key text
// without its armour, and the last misreads and false positives seen on real screens.
#include <gtest/gtest.h>

#include "cases.hpp"
#include "fixtures.hpp"

namespace vellora::secrets {
namespace {

using fixtures::cat;
using fixtures::expect_cases;

TEST(Formats, AValueIsJudgedWithTheNameTheFormatGivesIt) {
  expect_cases({
      {{"machine api.example.com login oliver password hx3kqwzplm"},
       {"hx3kqwzplm"},
       {"machine", "api.example.com", "oliver"}},
      {{"default login anonymous password lanternmeadow"}, {"lanternmeadow"}, {"anonymous"}},
      {{"$ pass show email/work", "Hx7pQ2vLm9Kd", "login: oliver"},
       {"Hx7pQ2vLm9Kd"},
       {"email/work", "login:", "oliver"}},
      {{"oliver@box:~$ pass email/work", "winter-lantern-otter"}, {"winter-lantern-otter"}, {}},
      {{"$ pass show email/work", "Error: email/work is not in the password store."},
       {},
       {"Error:", "store."}},
      {{"$ pass ls", "Password Store"}, {}, {"Store"}},
      {{"$ mysql -u app -pwinterlantern billing"}, {"winterlantern"}, {"app", "billing"}},
      {{"$ mysqldump --user=app -pcopperfield app > dump.sql"}, {"copperfield"}, {"dump.sql"}},
      {{"db.internal:5432:app:app:copperlantern81"}, {"copperlantern81"}, {}},
      {{"*:*:*:replicator:Qw8rTzKpmN4v"}, {"Qw8rTzKpmN4v"}, {}},
      {{"  - name: DB_PASSWORD", "    value: \"harborviolet84\""},
       {"harborviolet84"},
       {"DB_PASSWORD", "value:"}},
      {{"{\"name\": \"API_TOKEN\", \"value\": \"lanternquartz99\"}"}, {"lanternquartz99"}, {}},
      {{"variable \"db_password\" {", "  type      = string", "  sensitive = true",
        "  default   = \"Cu6mHg4eRdNzzn\"", "}"},
       {"Cu6mHg4eRdNzzn"},
       {"string", "true"}},
      {{"psk=meadowlark7"}, {"meadowlark7"}, {}},
      {{"wpa-psk \"otter quartz lantern\""}, {"otter quartz lantern"}, {}},
      {{"requirepass otterquartz42"}, {"otterquartz42"}, {"requirepass"}},
      {{"masterauth foobaredpass"}, {"foobaredpass"}, {}},
      // A password in a URL's user part is a secret whatever its letters, a 0 read as @ too.
      {{"redis://default:Autumn~Velvet98@10.0.3.17:6379"}, {"Autumn~Velvet98"}, {}},
      {{"amqps://app:Wp@32KnInUqz@mq.example.com:5671/vhost"}, {"Wp@32KnInUqz"}, {}},
      // Names beside values that are no secret stay as they are.
      {{"  - name: LOG_LEVEL", "    value: \"debug\""}, {}, {"\"debug\""}},
      {{"variable \"region\" {", "  default = \"eu-west-2\"", "}"}, {}, {"\"eu-west-2\""}},
      {{"Closes 10:11:12:13 and fe80:0:0:0:1"}, {}, {"10:11:12:13", "fe80:0:0:0:1"}},
  });
}

// A value under or beside its label, as a settings page, a form's field, a table's cell or a
// dialog shows it.
TEST(Formats, AValueUnderOrBesideItsLabel) {
  const std::string hex = "3f9a1c2e7b4d8f0a6c5e3b1d9f7a2c4e6b8d0f1a3c5e7b9d2f4a6c8e0b1d3f5a";
  expect_cases({
      {{"Signing secret", hex, "Rotate the secret every 90 days."}, {hex}, {"Rotate", "days."}},
      {{"Password          Tr0ub4dorx3", "Username          oliver"},
       {"Tr0ub4dorx3"},
       {"Password", "oliver"}},
      {{"API key:", "  Zq2Wx9Yu7Tb3Lm"}, {"Zq2Wx9Yu7Tb3Lm"}, {}},
      // Prose under a label, and a label's hint, stay shown.
      {{"Password", "Forgotten your password? Reset it from the account page."},
       {},
       {"Forgotten", "Reset"}},
      {{"Password hint", "the dog's name"}, {}, {"dog's", "name"}},
      {{"Password          required"}, {}, {"required"}},
      // A field's left border read as a bar between the label and the field's text.
      {{"Password|vyws9zRhyQRg9P"}, {"vyws9zRhyQRg9P"}, {}},
      {{"Secret|Zq2Wx9Yu7Tb3Lm"}, {"Zq2Wx9Yu7Tb3Lm"}, {}},
      // A pipe after a name is no field: what it feeds stays shown.
      {{"echo $PASSWORD|base64"}, {}, {"$PASSWORD|base64"}},
      {{"grep password|head -n 3"}, {}, {"password|head"}},
      // A dialog's entry, its first letter cut by the entry's edge and its caret read as a bar.
      {{"API token", "'yDsbF7gQ9M8xmjmUr |", "Cancel OK"}, {"'yDsbF7gQ9M8xmjmUr"}, {"Cancel"}},
      {{"Password          Tr0ub4dorx3 I"}, {"Tr0ub4dorx3"}, {"Password"}},
  });
}

// A password named in prose before a value no word looks like, and a random token with a few
// signs the reading put for its letters, wherever they stand.
TEST(Formats, ValuesThatNeedNoOperator) {
  const std::string ghp = cat({"gh", "p"});
  expect_cases({
      {{"master password 24@!!DZnBX7 %&Y7qac"}, {"24@!!DZnBX7%&Y7qac"}, {"master", "password"}},
      {{"the password 1234 is wrong"}, {}, {"1234", "wrong"}},
      {{"password reset link sent"}, {}, {"reset", "link"}},
      // The key name and the prefix both misread, two signs in the value.
      {{"export GITHUB_T KEN=" + ghp + " SjErISO IMece3?Lr\u00a5q0woQW2ksDSNwh7AI3"},
       {"SjErISO", "IMece3?Lr\u00a5q0woQW2ksDSNwh7AI3"},
       {"export"}},
      {{"  IMece3?Lr\u00a5q0woQW2ksDSNwh7AI3 joined"}, {"IMece3?Lr\u00a5q0woQW2ksDSNwh7AI3"}, {}},
      {{"token 2KQN^I26!^aG@7&1K#Uw#D"}, {"2KQN^I26!^aG@7&1K#Uw#D"}, {"token"}},
      {{"2KQN^I26!^aG@7 &1K#Uw#D"}, {"2KQN^I26!^aG@7&1K#Uw#D"}, {}},
      {{"export GH=github_pat_11ABCDEFG0ab cdefghijKLMNOP1234_qrstuvWXYZ5678abcd"},
       {"11ABCDEFG0ab", "cdefghijKLMNOP1234_qrstuvWXYZ5678abcd"},
       {}},
      {{"export GH=github_ pat_11ABCDEFG0abcdefghijKLMNOP1234_qrstuvWXYZ5678abcd"},
       {"11ABCDEFG0abcdefghijKLMNOP1234_qrstuvWXYZ5678abcd"},
       {}},
      // Prose with signs stays prose.
      {{"Is it done? Not yet!! The build (#412) failed & we retry."}, {}, {"done?", "retry."}},
  });
}

// Lines of an armoured key are the key's whether or not its BEGIN line is on the screen: the
// editor scrolled past it.
TEST(Formats, KeyTextWithoutItsArmour) {
  const std::string a = "MIIEowIBAAKCAQEAq7BFUYNwN2s3GFb+uF1vqQx9mZ0Lr3KpYwTnH5vJ8aXcE4dR";
  const std::string b = "t7K2pLm9Qw4zXc8VbN1sH6jF3gR5yT0uI2oP7aS9dE4fG6hJ8kL1zX3cV5bN7mQ2";
  const std::string path = "/usr/lib/x86_64-linux-gnu/gdk-pixbuf-2.0/2.10.0/loaders/Cache4Xz";
  expect_cases({
      {{"    " + a, "    " + b, "    Wp4rTq9Lzx==", "-----END RSA PRIVATE KEY-----"},
       {a, b, "Wp4rTq9Lzx"},
       {}},
      // The row under the cursor, a glyph misread in it; a line number before each.
      {{" 12 " + a.substr(0, 30) + "\u2588" + a.substr(31), " 13 " + b},
       {a.substr(0, 30), a.substr(31), b},
       {"12", "13"}},
      {{"key: |", "  " + a, "  " + b}, {a, b}, {"key:"}},
      // A line read alone, its first letter read as a sign; a sign before a word stays shown.
      {{"    @lnkp97ZOImueia9RiTeaNqOPyrbKtSETsi"}, {"lnkp97ZOImueia9RiTeaNqOPyrbKtSETsi"}, {}},
      {{"@Override public void run() {", "thanks @octocat and @SamSample2024"},
       {},
       {"@Override", "@octocat", "@SamSample2024"}},
      // A long path and a long hex digest are no key's text.
      {{path, "  sha256:9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"},
       {},
       {path}},
  });
}

// The same formats as small and dim text reads them: spaces after colons, an equals sign read
// as a dash, a b read as an h, a name misspelt, a sign or a bracket in the value.
TEST(Formats, AsTheReadingSpellsThem) {
  expect_cases({
      {{"db. internal: 5432: app: app:i6KnolVzY#hzwRV#Tu"}, {"i6KnolVzY#hzwRV#Tu"}, {}},
      {{"variahle \"dh_password\" {", "  type - string", "  default - \"PUd#5T740MMQ5ro0\"", "}"},
       {"PUd#5T740MMQ5ro0"},
       {"string"}},
      {{"- name: NB_PASSWORND", "  value: \"hITShVC2QS*GrOSPFp\""}, {"hITShVC2QS*GrOSPFp"}, {}},
      {{"requirepass %oDg%6nrka03vh"}, {"%oDg%6nrka03vh"}, {}},
      {{"REDIS_URL=redis://default:zO97RfJ/Hh1*I5D@10.0.3.17:6379"}, {"zO97RfJ/Hh1*I5D"}, {}},
      // The small default font reads the @ before the host as an l, and a dot as a comma.
      {{"DATABASE_URL=postgres://app:Vq7hK2pLm9xZ4Fldb,internal:5432/app"}, {"Vq7hK2pLm9xZ4F"}, {}},
      {{"curl http://localhost:8080/health https://example.com:8443/x http://[::1]:9000/"},
       {},
       {"http://localhost:8080/health", "https://example.com:8443/x", "http://[::1]:9000/"}},
      {{"Password          2)X8ZdLFIFKyC7"}, {"2)X8ZdLFIFKyC7"}, {}},
      {{"Signing secret", "b60522637c8ebd5bbd067 10dbfa6875C9895e23415d9a3283a06616\u00a225671F24"},
       {"b60522637c8ebd5bbd067", "10dbfa6875C9895e23415d9a3283a06616", "25671F24"},
       {}},
      {{"Signing secret", "9839a7b0433a66e02758aa6 F214b0a129d72b60bd fF199deb60cebef0561a41c2"},
       {"9839a7b0433a66e02758aa6", "F214b0a129d72b60bd", "fF199deb60cebef0561a41c2"},
       {}},
      {{"Signing secret",
        "Ff \u00a327904 F381f 156332af4d781753fF24557a99040364f0d76c4b7ba5F45abdf"},
       {"156332af4d781753fF24557a99040364f0d76c4b7ba5F45abdf"},
       {"Signing"}},
      {{"API key:", "  U96c0WR KRWwTw!_ pvCMkPwi_ hnQA1060"},
       {"U96c0WR", "KRWwTw!_", "pvCMkPwi_", "hnQA1060"},
       {}},
      {{"$ ./deploy.sh -p -KLtFixSSDYx99 --env staging"}, {"-KLtFixSSDYx99"}, {"staging"}},
      {{"db. internal :5432:app:app:BVXe*5SHZLXGn2"}, {"BVXe*5SHZLXGn2"}, {}},
      {{"card: 4731_ 9792 9960 3285"}, {"4731", "9792996032"}, {"card:"}},
      {{"ecard: 549? 1133 2885 1170"}, {"1133288511"}, {}},
      {{"GET https://api.example.com/v2/items?page=9&sig=wt TJIJHSuxDwZIgikYOz9HTVnjmf HTTP/1.1"},
       {"TJIJHSuxDwZIgikYOz9HTVnjmf"},
       {}},
      {{"passwd = %jVbUxNSJI81"}, {"%jVbUxNSJI81"}, {}},
      {{"GET https://api.example.com/v2/items?page=-2\u00e9password=jF9i_ LYOXqeU8exfQCSOCBMaqx"},
       {"jF9i_LYOXqeU8exfQCSOCBMaqx"},
       {}},
      // A token wrapped at the screen's edge, a sign read for a letter in its rest.
      {{"$ export GITHUB_TOKEN=" +
            cat({"github_", "pat_SUJB5tRNgveB8ARKZmgxSz_Pt3509LBUvx6eROaf2Vkt"}),
        "dGVlLib&mcRYsqdN", "$ echo done"},
       {"dGVlLib&mcRYsqdN"},
       {"echo", "done"}},
      {{"$ mysql -u root --paM8K0909580KNdubP1 billing"}, {"aM8K0909580KNdubP1"}, {"billing"}},
      {{"  LHQT}]RLUawyPk1JGRLcQbksLoHdQeIJ5"}, {"RLUawyPk1JGRLcQbksLoHdQeIJ5"}, {}},
      {{"printf '%s' \"$x\"; echo %APPDATA%"}, {}, {"'%s'", "%APPDATA%"}},
      // Masks and empty values as the reading spells them stay shown.
      {{"DB_PASSWORD-\"\"", "NEXT_LINE_Word9x=1"}, {}, {"NEXT_LINE_Word9x=1"}},
      {{"api_key: xXxXXxXXxXXXXXXXXXXXXX"}, {}, {"xXxXXxXXxXXXXXXXXXXXXX"}},
      {{"password: 3tobotototatok"}, {}, {"3tobotototatok"}},
      {{"$ docker run --rm -p -8080:80 nginx"}, {}, {"-8080:80"}},
  });
}

// A mask of stars read as letters stands at half the height of its key; a value as tall as the
// key, or with a digit, is judged as it reads.
TEST(Formats, StarsReadAsLettersAreAMask) {
  struct StarCase {
    std::string line;
    uint32_t value_height;  // the key's is 16
    bool hidden;
  };
  const StarCase cases[] = {
      {"password: SROKA OK ROKK", 7, false}, {"password: Nkkkkk kee", 8, false},
      {"password: Nkkkkk kee", 14, true},    {"password: Zq2Wx9Yu7Tb3", 7, true},
      {"the weather: SROKA", 7, false},
  };
  for (const auto& c : cases) {
    std::vector<reading::TextLine> lines{fixtures::grid_line(c.line)};
    for (size_t w = 1; w < lines[0].size(); ++w)
      lines[0][w].h = c.value_height;
    EXPECT_EQ(!find_secrets(lines).empty(), c.hidden) << c.line << " at " << c.value_height;
  }
  expect_cases({{{"    token: null_"}, {}, {"null_"}}});
}

// Words that look like secrets to a careless reader and are none.
TEST(Formats, CleanLinesStayShown) {
  expect_cases({
      {{"npm install react@18.3.1 react-dom@18.3.1"}, {}, {"react@18.3.1", "react-dom@18.3.1"}},
      {{"const sessionStorageKeyPrefix = \"vellora:\";"}, {}, {"\"vellora:\";"}},
      {{"TOKENS_FILE=tests/fixtures/tokens.json"}, {}, {}},
      {{"token_path = \"tests/fixtures/tokens.json\""}, {}, {"\"tests/fixtures/tokens.json\""}},
      {{"DB_PASSWORD=\"\"", "NEXT_LINE_Word9x=1"}, {}, {"NEXT_LINE_Word9x=1"}},
      {{"password: \"********\""}, {}, {"\"********\""}},
      {{"api_key: xxxxxxxxxxxxxxxx"}, {}, {"xxxxxxxxxxxxxxxx"}},
      {{"api_key: xxxxxxxXxxxxxxxx"}, {}, {"xxxxxxxXxxxxxxxx"}},
      {{"password_hash = generate_password_hash(form.password.data)"},
       {},
       {"generate_password_hash(form.password.data)"}},
      {{"Merge pull request #412 from team/fix-token-refresh"}, {}, {"#412", "from"}},
      {{"auth = request.headers.get(\"Authorization\", \"\")"}, {}, {"\"\")"}},
  });
}

}  // namespace
}  // namespace vellora::secrets
