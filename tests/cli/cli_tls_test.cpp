/*
 * Runs the command-line program against local TLS servers whose certificates come from a PKI made
 * for the test, and judges it by exit status, standard error and the bodies of the saved files.
 * Two tests fetch from nginx through TlsGallery, one directly and one through proxies; the two
 * table tests start a fresh loopback server for each case. HashedCaFolder turns the test CA into a
 * folder that OpenSSL can search, for --capath and for SSL_CERT_DIR. The PKI is checked before its
 * certificates are used, and nginx is started before its port goes into a URL.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <filesystem>

#include "cli/cli_runner.h"
#include "support/connect_proxy.h"
#include "support/files.h"
#include "support/loopback_server.h"
#include "support/nginx_server.h"
#include "support/ports.h"
#include "support/temp_dir.h"
#include "support/test_pki.h"

namespace pixreel {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// nginx over TLS on localhost serving g/1.png and g/2.png, its certificate
// from a throw-away CA; the test checks pki.Ok() and Start() itself.
struct TlsGallery {
  // The order of these members matters. They are built top to bottom, and nginx's initializer
  // needs both the PKI and the folder. In destruction nginx goes first, while the files it was
  // given still exist.
  test::TestPki pki;
  test::TempDir root;
  test::NginxServer nginx;
  TlsGallery() : nginx(Serve(root), pki.NginxDirectives("localhost")) { nginx.SetListenOptions("ssl"); }
  // Static because it runs inside nginx's initializer, before the object is complete: it touches
  // nothing but its argument. The files are written before nginx is given the folder.
  static std::string Serve(test::TempDir& folder) {
    folder.Write("g/1.png", "first image");
    folder.Write("g/2.png", "second image");
    return folder.Str();
  }
};

TEST(CliTls, HttpsPatternSavesItsFilesAndLogShowsARefusal) {
  TlsGallery gallery;
  test::TestPki& pki = gallery.pki;
  test::NginxServer& nginx = gallery.nginx;
  ASSERT_TRUE(pki.Ok()) << pki.Error();
  test::TempDir out;
  std::string error;
  ASSERT_TRUE(nginx.Start(&error)) << error;
  const std::string base = "https://localhost:" + std::to_string(nginx.Port());

  test::Outcome o = test::RunCli({"--count", "2", "--dir", out.Str(), base + "/g/(*).png"}, out.Str(),
                                 nullptr, {"PIXREEL_CA_FILE=" + pki.CaFile()});
  EXPECT_EQ(o.status, 0) << o.err;
  std::vector<std::string> saved;
  for (auto& e : std::filesystem::directory_iterator(out.Path())) saved.push_back(test::ReadFile(e.path()));
  // directory_iterator promises no order, so the bodies are sorted before they are compared.
  std::sort(saved.begin(), saved.end());
  EXPECT_EQ(saved, (std::vector<std::string>{"first image", "second image"}));

  // Without the private CA the same server is refused, and --log says why.
  test::TempDir out2;
  o = test::RunCli({"--log", "--count", "1", "--dir", out2.Str(), base + "/g/(*).png"}, out2.Str(), nullptr,
                   {"PIXREEL_CA_FILE="});
  EXPECT_EQ(o.status, 3);  // the refused URL gave no file
  EXPECT_THAT(o.err, HasSubstr("[ERROR] TLS: untrusted certificate"));
  EXPECT_TRUE(std::filesystem::is_empty(out2.Path()));
}

// The contents of Dir's files, sorted, since a directory is listed in no fixed order. File names
// play no part, and equal bodies are kept: two files holding "x" give {"x", "x"}, so the result
// also proves how many were saved.
std::vector<std::string> SavedBodies(const test::TempDir& dir) {
  std::vector<std::string> saved;
  for (auto& e : std::filesystem::directory_iterator(dir.Path())) saved.push_back(test::ReadFile(e.path()));
  std::sort(saved.begin(), saved.end());
  return saved;
}

TEST(CliTls, ProxiesOfTheEnvironmentCarryHttpAndHttps) {
  TlsGallery gallery;
  test::TestPki& pki = gallery.pki;
  test::NginxServer& nginx = gallery.nginx;
  ASSERT_TRUE(pki.Ok()) << pki.Error();
  test::TempDir out_http, out_https, out_bad;
  std::string error;
  ASSERT_TRUE(nginx.Start(&error)) << error;
  test::LoopbackServer http_proxy;
  http_proxy.SetDefault(test::Script().Send(test::HttpOk("x", {"Content-Type: image/png"})));
  test::ConnectProxy https_proxy;
  // The two variables are written differently on purpose of coverage: one is a full URL with a
  // slash at its end, the other a bare host and port. Both forms have to work.
  const std::vector<std::string> env = {"http_proxy=http://" + http_proxy.HostPort() + "/",
                                        "https_proxy=127.0.0.1:" + std::to_string(https_proxy.Port()),
                                        "PIXREEL_CA_FILE=" + pki.CaFile()};

  // http: the URLs' own port refuses connections, only the proxy answers.
  const std::string origin = test::RefusingUrl("/p/");
  test::Outcome o = test::RunCli({"--count", "2", "--dir", out_http.Str(), origin + "(*).png"},
                                 out_http.Str(), nullptr, env);
  EXPECT_EQ(o.status, 0) << o.err;
  auto requests = http_proxy.Requests();
  // Stops the test here if a request is missing, as the next lines index the first two.
  ASSERT_EQ(requests.size(), 2u);
  // A plain http request to a proxy carries the whole URL in its request line, not just the path,
  // so the proxy knows where it should go.
  EXPECT_TRUE(requests[0].starts_with("GET " + origin + "1.png HTTP/1.1\r\n")) << requests[0];
  EXPECT_TRUE(requests[1].starts_with("GET " + origin + "2.png HTTP/1.1\r\n")) << requests[1];
  EXPECT_EQ(SavedBodies(out_http), (std::vector<std::string>{"x", "x"}));

  // https: a CONNECT tunnel to nginx, which serves the files.
  const std::string authority = "localhost:" + std::to_string(nginx.Port());
  // TLS runs through the tunnel to nginx itself, so the certificate is checked against localhost,
  // the URL's host, and not against the proxy's address. The CA from PIXREEL_CA_FILE is therefore
  // still needed.
  o = test::RunCli({"--count", "2", "--dir", out_https.Str(), "https://" + authority + "/g/(*).png"},
                   out_https.Str(), nullptr, env);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(SavedBodies(out_https), (std::vector<std::string>{"first image", "second image"}));
  // Both tunnels must have finished before the recorded connections are read, or the loop could
  // look at a list that is still growing.
  ASSERT_TRUE(https_proxy.WaitForFinished(2, 10000));
  for (const auto& c : https_proxy.Connections())
    EXPECT_TRUE(c.head.starts_with("CONNECT " + authority + " "));
  // Still the two requests of the http run: the https run sent nothing to this proxy.
  EXPECT_EQ(http_proxy.Requests().size(), 2u);

  // A proxy it cannot use ends the run before any connection, with why.
  o = test::RunCli({"--count", "1", "--dir", out_bad.Str(), origin + "(*).png"}, out_bad.Str(), nullptr,
                   {"http_proxy=socks5://127.0.0.1:1080"});
  // Status 1, apart from the 3 of a run whose URLs failed and the 2 of an unreadable --cacert or
  // --capath.
  EXPECT_EQ(o.status, 1);
  EXPECT_THAT(o.err, HasSubstr("http_proxy: unusable proxy \"socks5://127.0.0.1:1080\""));
  EXPECT_TRUE(std::filesystem::is_empty(out_bad.Path()));
}

// A copy of the CA file in Folder under its subject hash name, as
// openssl rehash names it ("<hash>.0"); false when the file is no CA.
bool HashedCaFolder(const std::string& CaFile, const std::filesystem::path& Folder) {
  FILE* f = std::fopen(CaFile.c_str(), "r");
  if (!f) return false;
  // Reads the first certificate in the file and gives null when there is none. The caller owns the
  // result, hence the X509_free once the hash is taken.
  X509* ca = PEM_read_X509(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  if (!ca) return false;
  char name[16];
  // OpenSSL finds a CA in a folder by this name: the hash as eight hex digits, padded with zeros,
  // then a counter that starts at 0. A hash of 0x1a2b3c gives "001a2b3c.0", which with its end
  // takes 11 of the 16 bytes.
  std::snprintf(name, sizeof name, "%08lx.0", X509_subject_name_hash(ca));
  X509_free(ca);
  std::filesystem::create_directories(Folder);
  std::error_code ec;
  // With an error_code the copy reports failure instead of throwing. A target that already exists
  // counts as failure, since overwriting was not asked for.
  std::filesystem::copy_file(CaFile, Folder / name, ec);
  return !ec;
}

TEST(CliTls, CacertCapathAndInsecureDecideWhichServersAreTrusted) {
  test::TestPki pki;
  ASSERT_TRUE(pki.Ok()) << pki.Error();
  test::TempDir files;
  ASSERT_TRUE(HashedCaFolder(pki.CaFile(), files.Path() / "certs"));
  files.Write("not-a-ca.pem", "no certificate here");
  const std::string certs = files.Str() + "/certs";
  const std::string empty_folder = files.Str() + "/empty";
  // The folder has to exist: an empty one leaves the server untrusted (status 3), while a missing
  // one is refused as unreadable (status 2).
  std::filesystem::create_directories(empty_folder);
  const std::string missing = files.Str() + "/missing.pem";
  const std::string warning = "pixreel-cli: --insecure: TLS certificates are not checked\n";
  struct Case {
    const char* name;
    const char* cert;  // the server's
    std::vector<std::string> flags;
    std::string ca_variable;  // PIXREEL_CA_FILE
    int status;
    const char* failure;  // on standard error when the URLs fail
  };
  // The cases pair up: the same server certificate is refused under one set of flags and accepted
  // under another. "other-host" fails on its name although its CA is given, and passes with
  // --insecure, so that flag drops the name check as well.
  const Case cases[] = {
      {"no option, an unknown CA", "localhost", {}, "", 3, "TLS: untrusted certificate"},
      {"--cacert the CA", "localhost", {"--cacert", pki.CaFile()}, "", 0, nullptr},
      {"--cacert in place of PIXREEL_CA_FILE",
       "localhost",
       {"--cacert=" + pki.CaFile()},
       files.Str() + "/not-a-ca.pem",
       0,
       nullptr},
      {"PIXREEL_CA_FILE alone", "localhost", {}, pki.CaFile(), 0, nullptr},
      {"--capath holding the CA", "localhost", {"--capath", certs}, "", 0, nullptr},
      {"--capath without it", "localhost", {"--capath", empty_folder}, "", 3, "TLS: untrusted certificate"},
      {"--cacert of another CA than the server's",
       "unknown-ca",
       {"--cacert", pki.CaFile()},
       "",
       3,
       "TLS: untrusted certificate"},
      {"-k, an unknown CA", "unknown-ca", {"-k"}, "", 0, nullptr},
      {"--insecure, another host's certificate", "other-host", {"--insecure"}, "", 0, nullptr},
      {"checked, another host's certificate",
       "other-host",
       {"--cacert", pki.CaFile()},
       "",
       3,
       "TLS: host name mismatch"},
      {"--cacert of a missing file", "localhost", {"--cacert", missing}, "", 2, "--cacert: cannot read "},
      {"--cacert of a folder", "localhost", {"--cacert", certs}, "", 2, "--cacert: cannot read "},
      {"--capath of a missing folder", "localhost", {"--capath", missing}, "", 2, "--capath: cannot read "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::LoopbackServer server(test::TlsIdentity{pki.Cert(c.cert), pki.Key(c.cert)});
    server.SetDefault(test::Script().Send(test::HttpOk("image", {"Content-Type: image/png"})).Close());
    test::TempDir out;
    std::vector<std::string> args = {"--count", "2", "--dir", out.Str()};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    args.push_back(server.Url("/(*).png"));
    const test::Outcome o = test::RunCli(args, out.Str(), nullptr, {"PIXREEL_CA_FILE=" + c.ca_variable});
    EXPECT_EQ(o.status, c.status) << o.err;
    if (c.failure) {
      EXPECT_THAT(o.err, HasSubstr(c.failure));
      // Holds for both kinds of failure, the refused certificate and the unreadable option:
      // neither leaves a file behind.
      EXPECT_TRUE(std::filesystem::is_empty(out.Path()));
    } else {
      EXPECT_EQ(SavedBodies(out), (std::vector<std::string>{"image", "image"}));
    }
    // Told once a run, before the first URL, and only when asked for.
    const bool insecure =
        c.flags == std::vector<std::string>{"-k"} || c.flags == std::vector<std::string>{"--insecure"};
    const size_t at = o.err.find(warning);
    if (insecure) {
      // Position 0 means the warning is the first thing on standard error. The next search starts
      // one character later, so it can find only a second copy.
      EXPECT_EQ(at, 0u) << o.err;
      EXPECT_EQ(o.err.find(warning, at + 1), std::string::npos) << o.err;
    } else {
      EXPECT_THAT(o.err, Not(HasSubstr(warning)));
    }
  }
}

// The system's trust store is its hashed folder (SSL_CERT_DIR stands in
// for it here), looked up as a chain needs it: trusted with no option and
// beside --cacert and --capath, which add to it. A bundle that
// SSL_CERT_FILE names is trusted too when it is not the system's own
// bundle (which holds the folder's certificates again, and is not read:
// reading it costs a run more than the rest of its start).
TEST(CliTls, TheSystemStoresHashedFolderIsTrustedBesideTheOptions) {
  test::TestPki pki;
  ASSERT_TRUE(pki.Ok()) << pki.Error();
  test::TempDir files;
  ASSERT_TRUE(HashedCaFolder(pki.CaFile(), files.Path() / "system"));
  const std::string system = files.Str() + "/system";
  const std::string empty_folder = files.Str() + "/empty";
  std::filesystem::create_directories(empty_folder);
  // Never created, so in the cases that use it the folder alone decides what is trusted.
  const std::string no_bundle = files.Str() + "/missing.pem";
  struct Case {
    const char* name;
    std::string cert_dir;   // SSL_CERT_DIR
    std::string cert_file;  // SSL_CERT_FILE
    std::vector<std::string> flags;
    int status;
  };
  // --cacert names a certificate that did not sign the server's, and --capath an empty folder, so
  // success in those rows has to come from the system folder. The last row turns this round: the
  // folder is empty and the bundle holds the CA.
  const Case cases[] = {
      {"no option", system, no_bundle, {}, 0},
      {"--cacert of another certificate", system, no_bundle, {"--cacert", pki.Cert("other-host")}, 0},
      {"--capath of an empty folder", system, no_bundle, {"--capath", empty_folder}, 0},
      {"a system store without the CA", empty_folder, no_bundle, {}, 3},
      {"the CA in SSL_CERT_FILE's own bundle", empty_folder, pki.CaFile(), {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::LoopbackServer server(test::TlsIdentity{pki.Cert("localhost"), pki.Key("localhost")});
    server.SetDefault(test::Script().Send(test::HttpOk("image", {"Content-Type: image/png"})).Close());
    test::TempDir out;
    std::vector<std::string> args = {"--count", "2", "--dir", out.Str()};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    args.push_back(server.Url("/(*).png"));
    const test::Outcome o =
        test::RunCli(args, out.Str(), nullptr,
                     {"PIXREEL_CA_FILE=", "SSL_CERT_DIR=" + c.cert_dir, "SSL_CERT_FILE=" + c.cert_file});
    EXPECT_EQ(o.status, c.status) << o.err;
    // A failed run is expected to save nothing, so one comparison covers both outcomes.
    const std::vector<std::string> saved =
        c.status == 0 ? std::vector<std::string>{"image", "image"} : std::vector<std::string>{};
    EXPECT_EQ(SavedBodies(out), saved);
  }
}

TEST(CliTls, HelpListsTheTrustOptionsAndTheVariable) {
  test::TempDir out;
  const test::Outcome o = test::RunCli({"-h"}, out.Str());
  // Help that was asked for is a success, and its text is looked for on standard output, not
  // standard error.
  EXPECT_EQ(o.status, 0);
  for (const char* text : {"--cacert FILE", "--capath DIR", "-k, --insecure", "PIXREEL_CA_FILE"})
    EXPECT_THAT(o.out, HasSubstr(text));
}

}  // namespace
}  // namespace pixreel
