// Secrets as the recogniser misreads them: each kind of reading noise seen on real screens, with
// what must stay unreadable (no 6 characters of the secret in a row left unmasked) and what must
// stay shown. Lines are laid on the fixtures' character grid; extra spaces are gaps the reading
// left.
#include <gtest/gtest.h>

#include "cases.hpp"
#include "fixtures.hpp"

namespace vellora::secrets {
namespace {

using fixtures::Case;
using fixtures::cat;
using fixtures::expect_cases;
using fixtures::grid_line;
using fixtures::masked_text;
using fixtures::readable;

// Token bodies of no provider, put together at run time.
const std::string kBody = cat({"MgpPn5JgGE", "fldmJ1hDgvcpZF"});
const std::string kBody2 = cat({"gA9raLNVnZD", "crpT7qF0eqdJg"});

TEST(ReadingNoise, ASpaceInsideALongToken) {
  const std::string ghp = cat({"gh", "p_"});
  expect_cases({
      {{"export GITHUB_TOKEN=" + ghp + "Ab3Cd4Ef5Gh6Qw8rTzKp        mN4vXeLdZq2Wx9Yu"},
       {"Ab3Cd4Ef5Gh6Qw8rTzKp", "mN4vXeLdZq2Wx9Yu"},
       {"export"}},
      {{"token " + ghp + "Ab3Cd4Ef5Gh6Qw8rTzKp mN4vXeLd  Zq2W  x9Yu7Tb3"},
       {"mN4vXeLd", "x9Yu7Tb3"},
       {"token"}},
      // A random token with no prefix, cut into pieces too short to pass alone.
      {{"sync: peer " + cat({"MywhF4zJYsc", "ValpLnIeo3"}) + " IXoFL3aX8ADA6K Fwh4x joined"},
       {"MywhF4zJYscValpLnIeo3", "IXoFL3aX8ADA6K"},
       {"peer", "joined"}},
      // An ordinary word between ends the token.
      {{ghp + "Ab3Cd4Ef5Gh6Qw8rTzKp and mN4vXeLd"}, {"Ab3Cd4Ef5Gh6"}, {"and", "mN4vXeLd"}},
      {{"DATABASE_URL=mysql://oliver: copperlantern81@db.internal.net/app"},
       {"copperlantern81"},
       {}},
      {{"url: postgres://app:Zq2Wx9 Yu7Tb3mN@db:5432/app"}, {"Zq2Wx9Yu7Tb3mN"}, {}},
  });
}

TEST(ReadingNoise, SeparatorsLostOrChanged) {
  expect_cases({
      {{"curl -u sk live" + kBody + ": https://api.example.com/v1/charges"},
       {kBody},
       {"curl", "https://api.example.com/v1/charges"}},
      {{"sklive_" + kBody2 + ":"}, {kBody2}, {}},
      {{"sk  live_" + kBody2}, {kBody2}, {}},
      {{"REDIS AUTHPASS=Cu6mHg4eRdNzznXY"}, {"Cu6mHg4eRdNzznXY"}, {"REDIS"}},
      {{"SLACK=xoxb-\u20144412345678-9876543210-" + kBody}, {"4412345678", kBody}, {}},
      {{"xoxb \u2014 4412345678-9876543210-" + kBody}, {kBody}, {}},
      {{"DATABASE_URL=postgres://app: s3cretPw9x@db.internal.net"}, {"s3cretPw9x"}, {}},
  });
}

TEST(ReadingNoise, CaseAndLookAlikesInsideAPrefix) {
  expect_cases({
      {{"curl -u sk_Live_" + kBody2 + ": https://api.example.com/v1/charges"}, {kBody2}, {"curl"}},
      {{"key=sk_1ive_" + kBody2}, {kBody2}, {}},
      {{"key=SK_LIVE_" + kBody2}, {kBody2}, {}},
      {{"GITLAB=g1pat-" + kBody}, {kBody}, {}},
      {{"SLACK=x0xb-4412345678-9876543210-" + kBody}, {kBody}, {}},
      {{"id AKlA" + cat({"QZ7RT3WX", "5YB2NK4M"})}, {"QZ7RT3WX5YB2NK4M"}, {"id"}},
      {{"HF=h\u00a3_" + kBody + "Qw8rTzKp"}, {kBody}, {}},
      // An l or a J inside the token read as ! or a brace.
      {{"client = Client (\"Alza" + cat({"dydQin_S20dpegg!5vj1", "XmqjPNLHEpYX3m1\")"})},
       {cat({"dydQin_S20dpegg", "!5vj1XmqjPNLHEpYX3m1"})},
       {"client"}},
      {{"$ gh auth login ---with-token pypi-" +
        cat({"AgEIcHlwaS5vcmcJdHwjrcuJErf9kC", "}_kBimFrD2Vb9InJ32EQW4"})},
       {cat({"}_kBimFrD2Vb9", "InJ32EQW4"})},
       {"auth", "login"}},
      // The shape after the prefix anchors it: ordinary words that start alike stay.
      {{"ask live questions; skip test cases; sk test"}, {}, {"ask", "live", "skip", "test"}},
      {{"npm install --save-dev typescript"}, {}, {"npm", "install", "typescript"}},
  });
}

TEST(ReadingNoise, TypographicQuotesAroundAValue) {
  expect_cases({
      {{"secret: \u201cotter lantern quartz meadow\""}, {"otter lantern quartz meadow"}, {}},
      {{"password = \u2018Hunter22x\u2019"}, {"Hunter22x"}, {"password"}},
      {{"Wi-Fi password: \u201cCu6mHg4eRd\u201d, keep it safe"}, {"Cu6mHg4eRd"}, {"keep"}},
  });
}

TEST(ReadingNoise, ATokenWhereAKeyNameWouldStand) {
  const std::string bare = cat({"Qw8rTzKpmN4vXe", "LdZq2Wx9Yu7Tb3"});
  expect_cases({
      {{"curl -u sk_live_" + kBody + ": https://api.example.com/v1/charges"},
       {kBody},
       {"curl", "https://api.example.com/v1/charges"}},
      {{bare + ": https://api.example.com"}, {bare}, {}},
      {{"curl -u " + bare + ": https://api.example.com"}, {bare}, {}},
      {{bare + "=1"}, {bare}, {}},
  });
}

TEST(ReadingNoise, StructuredTokensBrokenIntoManyWords) {
  expect_cases({
      {{"Authorization: Bearer eyJhbGciOiJIUzI1NiJ9 .eyJzdWIiOiIxMjM0NTY3ODkwIn0 "
        ".SflKxwRJSMeKKF2QT4fwpMeJf36POk6yJV"},
       {"eyJzdWIiOiIxMjM0NTY3ODkwIn0", "SflKxwRJSMeKKF2QT4fwpMeJf36POk6yJV"},
       {}},
      {{"token=eyJhbGciOiJIUzI1NiJ9.eyJzdWIi OiIxMjM0NTY3ODkwIn0.SflKxwRJ SMeKKF2QT4fwpMeJf36"},
       {"OiIxMjM0NTY3ODkwIn0.SflKxwRJ", "SMeKKF2QT4fwpMeJf36"},
       {}},
      {{"password: pypi-AgEIcHlwaS5vcmc CJGQ2ZmU5Zj  YtN2Q0Mi00Nz"},
       {"CJGQ2ZmU5Zj", "YtN2Q0Mi00Nz"},
       {}},
      {{"pypi-AgEIcHlwaS5vcmc CJGQ2ZmU5Zj  YtN2Q0Mi00Nz"}, {"CJGQ2ZmU5Zj", "YtN2Q0Mi00Nz"}, {}},
      {{"export GH=github_pat_11ABCDEFG0abcd  efghijKLMNOP1234  _qrstuvWXYZ5678abcd"},
       {"11ABCDEFG0abcd", "efghijKLMNOP1234", "_qrstuvWXYZ5678abcd"},
       {}},
      // A b read as a quote inside a fragment; a quote in prose stays prose.
      {{"export GH=github_pat_7SEtFOe3sYtY5jSGHURElS kLc8NiqU5lglt3VQMifcOnXW'JC8UHIzc it's"},
       {"7SEtFOe3sYtY5jSGHURElS", "kLc8NiqU5lglt3VQMifcOnXW'JC8UHIzc"},
       {"it's"}},
  });
}

// A signed token after its scheme as a terminal showed it and the reading cut it, with the
// words where they stood: a b read as a quote at the first fragment's end closes nothing, since
// no quote opened before it, so the fragments after it are the token's.
TEST(ReadingNoise, AQuoteAtAFragmentsEndOpenedNothing) {
  const reading::TextLine line = {
      {"Authorization:", 4, 72, 149, 14},
      {"Bearer", 169, 73, 64, 13},
      {"eyJh'", 246, 72, 46, 18},
      {"Gci0iJIUZIINiIsInR5cCI61kpXVCIJ9.eyIz", 306, 70, 389, 22},
      {"'WIiO0iI3NDk4MjEifQ.h-e0J", 704, 70, 254, 22},
      {"\u2018J__", 968, 72, 25, 14},
      {"IJIxicAZxQAAmjqXA", 997, 72, 178, 18},
      {"'XIqwYuXvEtZa", 1188, 72, 134, 18},
  };
  const std::string text = masked_text({line});
  for (const char* piece : {"eyJh", "Gci0iJIUZ", "NDk4MjEifQ", "IJIxicAZxQ", "XIqwYuXvEtZa"})
    EXPECT_EQ(text.find(piece), std::string::npos) << piece << " in " << text;
  EXPECT_NE(text.find("Authorization:"), std::string::npos) << text;
}

TEST(CredentialContexts, CoverTheirValueWhateverItsShape) {
  expect_cases({
      {{"$ mysql -u root -phunterabc2 billing"}, {"hunterabc2"}, {"billing", "root"}},
      {{"$ ./deploy.sh -p correcthorse --env staging"}, {"correcthorse"}, {"--env", "staging"}},
      {{"$ docker login -u ci --password plainwords registry.example.com"}, {"plainwords"}, {}},
      {{"$ vault login --token=hvs.Ab3Cd4Ef5Gh6"}, {"hvs.Ab3Cd4Ef5Gh6"}, {}},
      {{"$ curl --user admin:lanterns https://ci.example.com"}, {"lanterns"}, {}},
      // The scheme's colon cut from its slashes and a space after the user's.
      {{"DATABASE_URL=mongodb: //admin: harborviolet84@10.0.3.17:5432/app"},
       {"harborviolet84"},
       {"DATABASE_URL=mongodb:"}},
      // A scheme the reading misspelt is still a URL's.
      {{"DATABASE_URL=mysq)://oliver:Wp032KnInUXtDt!RER@cache.acme.io:5432/app"},
       {"Wp032KnInUXtDt!RER"},
       {}},
      {{"GET https://cdn.example.com:8443/img/user@2x.png"},
       {},
       {"https://cdn.example.com:8443/img/user@2x.png"}},
      // A password the reading cut at a space: both parts.
      {{"PASSWORD=c9j xH#mAKchs"}, {"c9j", "xH#mAKchs"}, {}},
      {{"export PASSWORD=abc && make"}, {}, {"make"}},
      // A connection string's last value cut short by a space.
      {{"DefaultEndpointsProtocol=https;AccountName=store;AccountKey=gtNiiqj " +
        cat({"Gw9JS1V60kPNaGQ", "OoEL1nDZ4ezZcb=="})},
       {"gtNiiqj"},
       {}},
      // The user's colon with the space the reading put after it.
      {{"$ curl -u maria: falconfalcon97 https://ci.example.com/api/json"},
       {"falconfalcon97"},
       {"https://ci.example.com/api/json"}},
      {{"Authorization: Digest username=admin, response=6629fae49393a05397450978507c4ef1"},
       {"6629fae49393a05397450978507c4ef1"},
       {}},
      {{"Cookie: session=abcdefabcdef0123; theme=dark"}, {"abcdefabcdef0123"}, {"Cookie:"}},
      {{"Set-Cookie: sid=plainlettersonly; Path=/; HttpOnly"}, {"plainlettersonly"}, {"HttpOnly"}},
      {{"dbpassword: plainwords"}, {"plainwords"}, {}},
      {{"api key = Zq2Wx9Yu7Tb3"}, {"Zq2Wx9Yu7Tb3"}, {"api"}},
      // Flags that take no secret keep their value.
      {{"$ ssh -p 2222 dev@build.example.com"}, {}, {"2222", "dev@build.example.com"}},
      {{"$ mkdir -p /tmp/build/out"}, {}, {"/tmp/build/out"}},
      {{"$ mkdir -p/tmp/build/tests"}, {}, {"-p/tmp/build/tests"}},
      {{"$ docker run -p 8080:80 nginx"}, {}, {"8080:80"}},
      {{"$ sort -u names.txt"}, {}, {"names.txt"}},
      {{"$ find . -print"}, {}, {"-print"}},
  });
}

// Code around a secret's name, as the reading breaks it: a call or a member access split at a
// space, the variable of the key's own name with the cursor after it.
// A small font's `-u` read as `-n` before curl's `user:pass`, the command with the cursor after
// it; elsewhere `-n` is a flag of its own.
// A URL's password after a space the reading put before the user's colon.
TEST(ReadingNoise, UrlPasswordAfterASpacedColon) {
  expect_cases({
      {{"REDIS_URL=redis://default :HR6QTCLy97BFXY2auDP@10.0.3.17:6379"},
       {"HR6QTCLy97BFXY2auDP"},
       {}},
      {{"see https://example.com :8080@home"}, {}, {":8080@home"}},
  });
}

TEST(ReadingNoise, CurlsUserFlagReadAsN) {
  expect_cases({
      {{"$ curl_ -n app:falconmeadow24 https://ci.example.com/api/json"},
       {"falconmeadow24"},
       {"https://ci.example.com/api/json"}},
      {{"$ curl -n maria:21X88z--SQaqsAZ https://ci.example.com/api/json"},
       {"21X88z--SQaqsAZ"},
       {}},
      {{"$ head -n 10:20 notes.txt"}, {}, {"10:20"}},
  });
}

TEST(ReadingNoise, CodeSplitAtASpaceHoldsNoValue) {
  expect_cases({
      {{"password_hash = hash_password (form.password)"}, {}, {"hash_password"}},
      {{"    token = request. headers.get(\"Authorization\")"}, {}, {"request."}},
      {{"    token = request .headers.get(\"Authorization\")"}, {}, {"request"}},
      {{"    self.secret_ \u2014 secret_"}, {}, {"\u2014 secret_"}},
      {{"    password = H4rdT0Gu3ss (the old one)"}, {"H4rdT0Gu3ss"}, {"password"}},
  });
}

TEST(WrappedValues, BothPartsOfAValueOnTwoLinesAreHidden) {
  expect_cases({
      // An open quote goes on at the next line.
      {{"password = \"Cu6mHg4e", "RdNzznXY\""}, {"Cu6mHg4e", "RdNzznXY"}, {"password"}},
      // The rest broken by the reading into pieces, one of a single letter.
      {{"password = \"nWpk39e6dKHaxpyvsm9TTKHKLYztjyR", "j yRAuBc fduhz\""},
       {"nWpk39e6dKHaxpyvsm9TTKHKLYztjyR", "j", "yRAuBc", "fduhz"},
       {"password"}},
      {{"password = \"Cu6mHg4e", "a is the rest\" of it"}, {"Cu6mHg4e"}, {"is", "the", "of"}},
      // Its first piece letters only, a sign in its rest: judged whole.
      {{"password = \"kMFumMkV", "l28!pNry\""}, {"kMFumMkV", "l28!pNry"}, {"password"}},
      // The opening quote read twice, the closing one as a star.
      {{"password = \"\"a0xylCzk", "Lt1ZTvZu\"", "$ echo a line wider than the two before it"},
       {"a0xylCzk", "Lt1ZTvZu"},
       {"password"}},
      {{"Password = \"N3qMxy#4", "ojtOIQpH*"}, {"N3qMxy#4", "ojtOIQpH"}, {"Password"}},
      // Its rest opening with a sign read as an apostrophe; an assignment is no rest.
      {{"password = \"3b3si75I", "'RPH2IcY\""}, {"3b3si75I", "RPH2IcY"}, {"password"}},
      {{"SwiZXhwI1j oxNzY4MDE10DgyfQ.Oiai3qNL8Xy-kSkN7VSCvX\", \"expires_in\": 3600}",
        "secret = \"\""},
       {"oxNzY4MDE10DgyfQ.Oiai3qNL8Xy-kSkN7VSCvX"},
       {"secret", "=", "\"\""}},
      // A token that runs to the block's right edge goes on at its left edge.
      {{"$ export TOKEN=github_pat_11ABCDEFG0abcdefghijKL", "MNOP1234_qrstuvWXYZ5678abcd",
        "$ echo done"},
       {"MNOP1234_qrstuvWXYZ5678abcd"},
       {"echo", "done"}},
      // A line that ends short of the edge ends its value.
      {{"token: Zq2Wx9Yu7Tb3Zq2W", "Ab3Cd4Ef5Gh6 is the next line's word, not the value's"},
       {"Zq2Wx9Yu7Tb3Zq2W"},
       {"Ab3Cd4Ef5Gh6"}},
      // A line of its own after a token that runs to the edge: a commit id that words follow,
      // an assignment, a name, a quoted key; an apostrophe further back opens no value.
      {{"wwzBhXotawJgOHYVZ88I9LUJ25x5Ukj76jZzard3", "59cad41 Merge branch 'main' into main"},
       {"wwzBhXotawJgOHYVZ88I9LUJ25x5Ukj76jZzard3"},
       {"59cad41"}},
      {{"uyHvL5g4gQgg7+xr0JySkyOfzVK2Y1XzC9IIUMgtkE1KJOVO42ULoCM4t4gjX19A",
        "password_hash = hash_password(form.password)"},
       {"uyHvL5g4gQgg7+xr0JySkyOfzVK2Y1XzC9IIUMgtkE1KJOVO42ULoCM4t4gjX19A"},
       {"password_hash"}},
      {{"F2URUxX2+WkDUMDOHXHu/B5gg6y1uRvwUZukqOCMsc2DPZTH/vQ+QHBVGWMgDND8Be", "DB_PASSWORD=\"\""},
       {"F2URUxX2+WkDUMDOHXHu/B5gg6y1uRvwUZukqOCMsc2DPZTH/vQ+QHBVGWMgDND8Be"},
       {"DB_PASSWORD=\"\""}},
      {{"machine git.examp'e.com \u2018ogin dep'oy password otterharbor14",
        "npm insta\\\\ react@18.3.1 react-dom@18.3.1"},
       {"otterharbor14"},
       {"npm"}},
      // A token's rest that words follow is still its rest.
      {{"[16:22:36] using key github_pat_j6lmKlBbjU8TzVYODVkIju_XVOrliDmbgq0Z8TOjB8ngzaqqgWwE9Gm8",
        "bBiL8F3p6UEGkrT9vu7tyq4NB3 for upload"},
       {"bBiL8F3p6UEGkrT9vu7tyq4NB3"},
       {"upload"}},
  });
}

// A random token whose digits the reading turned into letters (0 into O, 5 into S), or whose
// glyphs it read as marks (@ for 0, [ or | for l, an accented letter), or that it cut before a
// hyphen, is the same token to a person.
TEST(ReadingNoise, LookAlikesInsideABareToken) {
  const std::string one_digit = cat({"HVMNXiyBNhuPyKjU", "OT2ixSLBDDtg"});
  const std::string at_sign = cat({"W34yxcDRNO@706J2", "ZUsixmm71DHbV"});
  const std::string bracket = cat({"cljivckeZ6V0zZt f[Mbx", "X+R+pesXjzP28dNiEjDQ7a005"});
  const std::string paren = cat({"3jiiEf0OOJ)2Q1fH", "WPEGSjw7FD29pZ"});
  const std::string accent = cat({"ojINN6\u00e9nvEOpEs9", "TCjYKrjSJyNPUq"});
  const std::string hyphen = cat({"Rpp6by7G24J25Da2pRwDowt ", "-WOskxTHm"});
  const std::string jwt_rest =
      cat({"OXNZMZNZIWMDM4fQ.VxUUPpK7h0O_gndf", "kePniwVtICFGj4V16aUaYpfGx3Ku"});
  expect_cases({
      {{"Your recovery code is " + one_digit + " (keep it safe)"},
       {one_digit},
       {"recovery", "(keep"}},
      {{"Your recovery code is " + at_sign + " (keep it safe)"}, {at_sign}, {"code"}},
      {{"07:53:48 INFO sync: peer " + bracket + " joined"}, {bracket}, {"peer", "joined"}},
      {{"Your recovery code is " + paren + " (keep it safe)"}, {paren}, {"is"}},
      {{"Your recovery code is " + accent + " (keep it safe)"}, {accent}, {"is"}},
      {{"  " + hyphen}, {hyphen}, {}},
      // The rest of a signed token on a row of its own: long parts joined by a dot.
      {{jwt_rest + " joined"}, {jwt_rest}, {"joined"}},
      {{"Connected to replica7.eu-west-2.compute.internal in 4ms"},
       {},
       {"replica7.eu-west-2.compute.internal"}},
      // An identifier of words with a digit in it is code, however long.
      {{"    const auto getUserAccountSettingsForId2 = load();"},
       {},
       {"getUserAccountSettingsForId2"}},
      {{"class HTTPServerConnectionPool4Handler {"}, {}, {"HTTPServerConnectionPool4Handler"}},
  });
}

// An assignment as small text reads it: its equals sign read as a hyphen (spaced or glued to an
// environment name), an l or a J read as a closing bracket inside the password.
TEST(ReadingNoise, MisreadOperatorsAndBracketsInAnAssignment) {
  const std::string spaced = cat({"TSTxKGRd", "sYOvPK"});
  const std::string bracket = cat({"gkE7j]ME", "QuOxE"});
  expect_cases({
      {{"passwd - " + spaced}, {spaced}, {"passwd"}},
      {{"DB_PASSWORD-wi 1 __lowember26"}, {"lowember26"}, {}},
      {{"REDTS_AUTHPASS---wi 1 __1 owmeadow63"}, {"owmeadow63"}, {}},
      {{"    password: " + bracket}, {bracket}, {"password:"}},
      {{"passwd = 1b]4%-Nv%cLmobl"}, {"1b]4%-Nv%cLmobl"}, {"passwd"}},
      // A dash in prose, an index and a call stay what they are.
      {{"Reset the password - please do it today."}, {}, {"please", "today."}},
      {{"    password = hashes[i]"}, {}, {"hashes[i]"}},
      {{"    password = load(name)"}, {}, {"load(name)"}},
  });
}

// In a proportional font a terminal row as full as the widest (the same number of columns) may
// end far short of it in pixels when its glyphs are narrow, as a token's often are.
TEST(WrappedValues, ARowOfNarrowGlyphsIsAsFullAsTheWidest) {
  const std::string head =
      cat({"id_token=eyJhbGciOiJIUzI1NiJ9.", "eyJzdWIiOiIxMjM0NTY3ODkwIiwiaWF0IjoxNTE2MjM5"});
  const std::string rest = cat({"MDIyfQ.SflKxwRJSMeKKF2QT4f", "wpMeJf36POk6yJV_adQssw5c"});
  const std::string wide = "[2026-12-04 10:11:12] INFO api: request completed in 12ms, all fine";
  std::vector<reading::TextLine> lines = {fixtures::grid_line(head, 0),
                                          fixtures::grid_line(rest + " joined", 1),
                                          fixtures::grid_line(wide, 2)};
  ASSERT_LE(char_count(wide), char_count(head));
  // The token's row drawn at two thirds of the grid's advance, as i, l, I and J are narrow.
  for (auto& w : lines[0]) {
    w.x = w.x * 2 / 3;
    w.w = w.w * 2 / 3;
  }
  const std::string text = masked_text(lines);
  EXPECT_FALSE(readable(text, head.substr(9))) << text;
  EXPECT_FALSE(readable(text, rest)) << text;
  EXPECT_NE(text.find("joined "), std::string::npos) << text;
  EXPECT_NE(text.find("completed "), std::string::npos) << text;
}

TEST(ReadingNoise, CleanLinesStayShown) {
  const std::string sig = cat({"YZ6rq4dwWV_I7o7u7nW5", "1bsu6cvy10z9lAsuEtYSzHF"});
  const std::string jwt = cat({"eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.",
                               "eyJzdWIiOiIxMjM0NTY3ODkwIiwiaWF0IjoxNTE2MjM5MDIyfQ.", sig});
  const std::string json = "{\"access_token\": \"" + jwt + "\", \"expires_in\": 3600}";
  expect_cases({
      // A token's quote and comma end it: the JSON key after it and the next line are text.
      {{json.substr(0, 80), json.substr(80),
        "64 bytes from 10.0.202.70: icmp_seq=91 ttl=64 time=4.4 ms; and a longer tail to the row"},
       {jwt},
       {"\"expires_in\":", "3600}", "64", "bytes", "icmp_seq=91"}},
      {{"-----BEGIN CERTIFICATE-----"}, {}, {"-----BEGIN", "CERTIFICATE-----"}},
      {{"password: ********"}, {}, {"********"}},
      {{"password: *******x"}, {}, {"*******x"}},
      {{"Each token expires after one hour; reset your password from the account page."},
       {},
       {"token", "expires", "password"}},
      {{"    self.secret = secret"}, {}, {"secret"}},
      {{"/var/lib/docker/volumes/3f2a9c1e-8b7d-4e6f-a1b2-c3d4e5f6a7b8/_data"},
       {},
       {"/var/lib/docker/volumes/3f2a9c1e-8b7d-4e6f-a1b2-c3d4e5f6a7b8/_data"}},
      {{"Fixed in commit 3f786850e387550fdab836ed7e6dc881de23001b, see the notes."},
       {},
       {"3f786850e387550fdab836ed7e6dc881de23001b,"}},
  });
}

// Where the recogniser was unsure of a word beside a key name or a provider prefix, the word is
// covered; a sure reading of the same word is judged as it reads.
TEST(UnsureWords, BesideAKeyNameOrAPrefixAreCovered) {
  struct UnsureCase {
    std::string line;
    size_t word;
    float confidence;
    bool hidden;
    // A word read as tall as two lines: the key with the terminal's cursor under it, this
    // many tenths of the other words' height.
    size_t tall = SIZE_MAX;
    uint32_t tenths = 25;
  };
  const UnsureCase cases[] = {
      {"password: x#k", 1, 12, true},
      {"password: x#k", 1, 90, false},
      {"DB_PASS= x#k", 1, 12, true},
      {"sk_live_ x#k", 1, 12, true},
      {"the weather x#k", 2, 12, false},
      {"--token x#k", 1, 12, true},
      // A value in colour whose key name the reading lost (password read as "rd"), its closing
      // quote read as a star.
      {"rd = \"CzXBf4tqmAubglBh*", 2, 10, true},
      {"rd = \"CzXBf4tqmAubglBh*", 2, 90, false},
      {"rd = CzXBfqtqmAubglBh", 2, 10, true},
      {"= \"BbazkOz\u00a5rsCKFNTh*", 1, 10, true},
      {"ee rd = \"PONy9bnx'TS\u00a5gDrH\"", 3, 10, true},
      // The key lost to the reading: a value after a line's leading operator, however sure.
      {"= \"QuFTavbevB7L7KGA*", 1, 90, true},
      {": x = 1", 1, 90, false},
      {"= \"the weather today\"", 1, 90, false},
      // The key read with the cursor under it, however sure the value: the operator kept or
      // lost, a piece of the key between them.
      {"ee rd = \"bgaezQTHESTROmkp*", 3, 90, true, 0},
      {"errs \"83xh9BEFOLuwNY)t*", 1, 90, true, 0},
      {"errs \"83xh9BEFOLuwNY)t*", 1, 90, false},
      {"errs \"pOLUDGNDc?GxcxFO*", 1, 90, true, 0},
      {"errs \"what?\"", 1, 90, false, 0},
      {"errs \"the weather today\"", 1, 90, false, 0},
      {"errs = total", 2, 90, false, 0},
      // As red text on grey reads: the value a little taller than its letters for its quotes,
      // broken in two by the reading, or with a letter read as an angle bracket.
      {"errs = \"h?D6LWOmvzHuxEdk*", 2, 90, true, 0, 17},
      {"errs = \"wOm3Kt\u00a5) JqlsfHkB*", 2, 90, true, 0},
      {"errs = \"wOm3Kt\u00a5) JqlsfHkB*", 3, 90, true, 0},
      {"errs = \"FazerpPFNtGrex<H\"", 2, 90, true, 0},
      {"errs = *TSU9pP4CyUkxsuqe*", 2, 90, true, 0},
      {"errs = *TSU9pP4CyUkxsuqe*", 2, 90, false},
      {"errs = \"COXtpKGnGaFmEg*d\"", 2, 90, true, 0},
      {"errs = Xk9#mQ2vLp7!", 2, 90, true, 0},
      {"ee rd = \"uEuDgetcV\u00a5eRcY\u00a5cxk\u00ae", 3, 90, true, 0},
      {"ee rd = \"uEuDgetcV\u00a5eRcY\u00a5cxk\u00ae", 3, 90, false},
      {"errs = \"\u540d\u524d\u3068\u65e5\u672c\u8a9e\u306e\u6587\u5b57\"", 2, 90, false, 0},
      {"errs = \"the weather\" today", 2, 90, false, 0},
      {"Package = \"Ab3xYz9Q\"", 2, 90, false, 0, 13},
      {"count = totalItems", 2, 10, false},
      {"if a == Ab3cdefgh", 3, 10, false},
      // A digest and an identifier in hex, a few digits misread, are what their labels say.
      {"sha256: hcefe91a111860a3893f83de313ahalh875a538cddbe5411824ha9eafe8cdc361", 1, 20, false},
      {"\"id\": \"hd0cldld-3fcf-4ca6-a323-a88lchefdefs\",", 1, 20, false},
      // Code and placeholders say what they hold, however unsure the reading: a call, a
      // substitution, a placeholder with the cursor after it or in brackets, a call's rest.
      {"api_key: str = Field(defanlt=None)", 3, 20, false},
      {"export GITHUB_TOKEN=$ (cat ~/.config/token)", 2, 0, false},
      {"if (!password.empty()) 'ogin(user, password);", 2, 20, false},
      {"if (!password.empty()) \\'ogin(user, password);", 2, 20, false},
      {"password_hash = hash_password(form. password)", 3, 9, false},
      {"token: null_", 1, 10, false},
      {"Password: [hidden]", 1, 0, false},
      // A key the reading was unsure of, with nothing after its operator, hides nothing.
      {"password: sO", 0, 0, false},
      {"password:x7QkP2", 0, 0, true},
      // A bracket the reading put for a thin letter inside a password is no call.
      {"password: x7Q(kP2", 1, 12, true},
      {"password: (x7QkP2", 1, 12, true},
  };
  for (const auto& c : cases) {
    std::vector<reading::TextLine> lines{grid_line(c.line)};
    lines[0][c.word].confidence = c.confidence;
    if (c.tall != SIZE_MAX)
      lines[0][c.tall].h = lines[0][c.tall].h * c.tenths / 10;
    bool hidden = false;
    for (const SecretHit& h : find_secrets(lines))
      hidden = hidden || (h.line == 0 && h.word == c.word);
    EXPECT_EQ(hidden, c.hidden) << c.line << " at confidence " << c.confidence;
  }
}

}  // namespace
}  // namespace vellora::secrets
