#include "domain/remote.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tarnbeck::domain {
namespace {

using namespace std::string_literals;

TEST(RemoteAddresses, AcceptsTheFormsGitSpeaks) {
  for (std::string address :
       {"https://ana@github.com/ana/app.git"s, "ssh://git@host:22/repo.git"s,
        "git@github.com:ana/app.git"s, "C:\\Users\\ana\\repo"s, "/srv/git/repo.git"s,
        "../sibling"s, "HTTPS://host/x"s, "file:///srv/repo"s, "git+ssh://host/x"s,
        "git://host/x"s, "ssh://[::1]/repo"s, "https://host"s, "host:path/-x"s}) {
    EXPECT_TRUE(is_valid_remote_url(address)) << address;
  }
}

TEST(RemoteAddresses, RefusesAddressesThatCouldRunSomething) {
  for (std::string address :
       {""s, "-upload-pack=x"s, "https://h/x\n"s, "https://h/\tx"s, "ext::sh -c x"s,
        "fd::3"s, "x+y.z-1::anything"s, "::x"s, "https://"s, "://host/x"s, "ftp://host/x"s,
        "ftps://host/x"s, "rsync://host/x"s, "ssh://-oProxyCommand=touch /tmp/x/repo"s,
        "ssh://user@-oProxyCommand=x/repo"s, "ssh://host/-repo"s, "git@-oProxyCommand=x:repo"s,
        "host:-repo"s, "-oProxyCommand=x:repo"s}) {
    EXPECT_FALSE(is_valid_remote_url(address)) << address;
  }
}

TEST(Redaction, HidesUserInformationOnly) {
  struct Case {
    std::string text, redacted;
  };
  const Case cases[] = {
      {"fatal: unable to access 'https://ana:s3cret@host/x.git/': 403",
       "fatal: unable to access 'https://***@host/x.git/': 403"},
      {"https://token@host/x", "https://***@host/x"},
      {"https://a@b:c@host/x", "https://***@host/x"},
      {"https://host/path@x", "https://host/path@x"},
      {"https://host 'a@b'", "https://host 'a@b'"},
      {"see https://u:p@a/x and ssh://v@b/y", "see https://***@a/x and ssh://***@b/y"},
      {"git@github.com:ana/app.git", "git@github.com:ana/app.git"},
      {"no address here", "no address here"},
      {"ends with https://user:pw@", "ends with https://***@"},
      {"https://u@h\u00a0x@y", "https://***@h\u00a0x@y"},
      {"a://b://c@d", "a://b://***@d"},
      // Whatever the password holds, everything up to the last "@" before the host goes.
      {"fatal: unable to access 'https://user:sec'ret@host/x/': 403",
       "fatal: unable to access 'https://***@host/x/': 403"},
      {"https://u:a\"b@host/x", "https://***@host/x"},
      {"https://u:p@ss@host/x", "https://***@host/x"},
      {"https://u:p%40ss%27@host/x", "https://***@host/x"},
      {"'https://u:it's@host'", "'https://***@host'"},
  };
  for (const Case& c : cases) EXPECT_EQ(redact_url_credentials(c.text), c.redacted) << c.text;
}

TEST(CredentialOrigins, ReadTheProtocolAndHostGitAsksHelpersFor) {
  struct Case {
    std::string address;
    std::optional<CredentialOrigin> origin;
  };
  const Case cases[] = {
      {"https://host/x.git", CredentialOrigin{"https", "host"}},
      {"http://127.0.0.1:8080/x.git", CredentialOrigin{"http", "127.0.0.1:8080"}},
      {"https://ana:pw@host:443/x", CredentialOrigin{"https", "host:443"}},
      {"https://a@b@host?x=@y", CredentialOrigin{"https", "host"}},
      {"https://host#frag@evil", CredentialOrigin{"https", "host"}},
      {"HTTPS://Host", CredentialOrigin{"HTTPS", "Host"}},  // as written, as git does
      {"ssh://git@host/x", CredentialOrigin{"ssh", "host"}},
      {"git@host:x.git", std::nullopt},
      {"/srv/x.git", std::nullopt},
      {"file:///srv/x.git", std::nullopt},
      {"https://user@/x", std::nullopt},
      {"https://ho st/x", std::nullopt},  // the helper reads its origins as words
      {"https://host\t/x", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(credential_origin(c.address), c.origin) << c.address;

  EXPECT_EQ(credential_origins({"https://a/x", "/local", "https://u@a/y", "http://a/x", "https://b"}),
            (std::vector<CredentialOrigin>{{"https", "a"}, {"http", "a"}, {"https", "b"}}));
}

TEST(CredentialOrigins, LineBreaksAndNulCannotTravelInTheProtocol) {
  for (std::string value : {"pa\nss"s, "pa\rss"s, "pa\0ss"s, "\n"s}) {
    EXPECT_FALSE(fits_credential_protocol(value)) << value;
  }
  for (std::string value : {""s, "p@ss word=é\t"s}) EXPECT_TRUE(fits_credential_protocol(value));
}

}  // namespace
}  // namespace tarnbeck::domain
