// End-to-end tests of the mosetool command line: the real program in a child process.
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

#include "Base64Utils.h"
#include "CryptoUtils.h"
#include "MoseHeader.h"
#include "MoseParser.h"
#include "MoseSigner.h"
#include "RunProgram.h"
#include "TempDir.h"

namespace {

using mosetool_test::ProgramResult;
using mosetool_test::RunProgram;

// These paths come from build-time macros, so the tests run the built binary against the
// repository's development keys.
const std::string kMosetool = std::string(BRIMOR_BIN_DIR) + "/mosetool";
const std::string kKeyDir = std::string(BRIMOR_SOURCE_DIR) + "/keys/dev/";
const std::string kPrivateKey = kKeyDir + "manifest.key.pem";
// The public key is in DER form, one of the forms verify --pubkey accepts; the private key is
// PKCS#8 PEM, as sign --key requires.
const std::string kPublicKey = kKeyDir + "manifest.pub.der";
// This compact manifest is the default payload. Tests compare decoded payloads with it byte for
// byte, and inspect reports its byte count.
const std::string kPayload =
    R"({"Name":"navi","DomainName":"app.vehicle.example","IPv6":["fd00::10"],"ServerCapabilities":[],)"
    R"("ClientCapabilities":[{"mqtt#position#gps/fix":["subscribe"]}]})";

// Produces lowercase hex with two digits per byte, high nibble first, so {0x0a, 0xff} gives
// "0aff". It is used to build the expected manifest digest.
std::string Hex(const std::vector<uint8_t>& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 0x0f];
  }
  return out;
}

// Reads the whole file in binary mode. A file that cannot be opened yields an empty string, not an
// error.
std::string ReadText(const std::string& path) {
  std::string content;
  FILE* file = fopen(path.c_str(), "rb");
  if (file != nullptr) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), file)) > 0) content.append(buffer, n);
    fclose(file);
  }
  return content;
}

// Turns the DER public key file into the byte vector that ValidateHeaderAndSignature takes.
std::vector<uint8_t> ReadBytes(const std::string& path) {
  const std::string text = ReadText(path);
  return std::vector<uint8_t>(text.begin(), text.end());
}

// The fixture gives each test its own temporary directory, which already holds the default payload
// file.
class MosetoolCli : public ::testing::Test {
 protected:
  // args is taken by value so the program path can be put in front without changing the caller's
  // vector.
  ProgramResult Run(std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), kMosetool);
    return RunProgram(args, input);
  }
  // Signs kPayload with the development manifest key; the container as printed.
  std::string SignDefault(const std::vector<std::string>& extra = {}) {
    // The fixed kid and time stamp make the header the same on every run, so only the signature
    // varies between runs.
    std::vector<std::string> args = {"sign",  payloadFile_,    "--key", kPrivateKey,
                                     "--kid", "plenar.dev.k1", "--ts",  "2024-05-01T12:00:00"};
    args.insert(args.end(), extra.begin(), extra.end());
    const ProgramResult result = Run(args);
    // EXPECT is used instead of ASSERT because ASSERT cannot appear in a function that returns a
    // value. A failed sign returns whatever was printed.
    EXPECT_EQ(result.status, 0) << result.err;
    return result.out;
  }

  // dir_ must be declared before payloadFile_: members are initialized in declaration order, and
  // payloadFile_ is written into dir_.
  test_support::TempDir dir_;
  const std::string payloadFile_ = dir_.WriteFile("manifest.json", kPayload);
};

// One signed container is checked by the library parser, by verify and by inspect, so all three
// are tested on the same bytes.
TEST_F(MosetoolCli, SignThenVerifyAndInspect) {
  const std::string container = SignDefault();
  ASSERT_FALSE(container.empty());
  // find returns the first line feed, so a result equal to size() - 1 means exactly one line feed,
  // at the very end.
  EXPECT_EQ(container.find('\n'), container.size() - 1) << "one line with a line feed at the end";
  EXPECT_EQ(container.find_first_of("+/="), std::string::npos) << "URL-safe without padding";
  EXPECT_EQ(mose_parser::MoseParser::GetHeader(container),
            R"({"alg":"ES256","kid":"plenar.dev.k1","ts":"2024-05-01T12:00:00"})");
  EXPECT_EQ(mose_parser::MoseParser::GetPayload(container), kPayload);
  // This checks the printed text in process, trailing line feed included, before the command-line
  // verify sees the same bytes from a file.
  EXPECT_TRUE(mose_parser::MoseParser::ValidateHeaderAndSignature(ReadBytes(kPublicKey), container));

  const std::string file = dir_.WriteFile("navi.mose", container);
  const ProgramResult verify = Run({"verify", file, "--pubkey", kPublicKey});
  EXPECT_EQ(verify.status, 0) << verify.err;
  EXPECT_EQ(verify.out, file + " is valid: the header follows the rules and the signature matches under " +
                            kPublicKey + ".\n");
  EXPECT_EQ(verify.err, "");

  const ProgramResult inspect = Run({"inspect", file});
  EXPECT_EQ(inspect.status, 0) << inspect.err;
  // The digest is computed over the same string that is written to the file, final line feed
  // included, because inspect hashes the text exactly as stored.
  const std::string digest = Hex(crypto_utils::CalculateDigest(container, 16));
  // The signature is random: about one in sixteen containers has no '-' or '_' at all.
  const std::string alphabet = container.find_first_of("-_") == std::string::npos
                                   ? "base64 that reads the same in either alphabet, without padding"
                                   : "URL-safe base64 without padding";
  // Each expected fragment is searched for on its own, so the test fixes neither the order of
  // inspect's lines nor anything between them.
  for (const std::string& expected : std::vector<std::string>{
           "Header: {\"alg\":\"ES256\",\"kid\":\"plenar.dev.k1\",\"ts\":\"2024-05-01T12:00:00\"}\n",
           std::string("  algorithm: ES256\n"), std::string("  key identifier: plenar.dev.k1\n"),
           std::string("  signed at: 2024-05-01T12:00:00\n"),
           "Payload (" + std::to_string(kPayload.size()) + " bytes):\n" + kPayload + "\n",
           std::string("This is a manifest of the application navi.app.vehicle.example.\n"),
           std::string("Signature: 64 bytes"), alphabet,
           "Manifest digest: " + digest +
               " (first 16 bytes of SHA-256 over the container text exactly as stored, "
               "final line feed included)\n"}) {
    EXPECT_NE(inspect.out.find(expected), std::string::npos) << "missing: " << expected << "\nin:\n"
                                                             << inspect.out;
  }
  // 16 bytes at two hex digits each give 32 characters.
  EXPECT_EQ(digest.size(), 32u);
}

TEST_F(MosetoolCli, SignOptionsShapeTheHeader) {
  struct Case {
    const char* name;
    std::vector<std::string> extra;
    const char* header;
  };
  // The expected headers show the member order alg, cty, kid, ts and show that "=" after an option
  // name works like a separate value.
  const Case cases[] = {
      {"content type and algorithm",
       {"--cty", "json", "--alg=ES256-test"},
       R"({"alg":"ES256-test","cty":"json","kid":"plenar.dev.k1","ts":"2024-05-01T12:00:00"})"},
      {"options after an equals sign",
       {"--kid=other", "--ts=2030-12-31T23:59:59"},
       R"({"alg":"ES256","kid":"other","ts":"2030-12-31T23:59:59"})"},
  };
  // SCOPED_TRACE labels each failure with its case name, because all the cases run in one loop.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(mose_parser::MoseParser::GetHeader(SignDefault(c.extra)), c.header);
  }
  // With --no-kid there is no "kid"; without --ts the time is now, in the fixed form.
  const ProgramResult result = Run({"sign", "--key", kPrivateKey, "--no-kid"}, "plain text payload");
  ASSERT_EQ(result.status, 0) << result.err;
  const std::vector<json_parser::KeyValuePair> pairs =
      mose_parser::MoseParser::PopulateHeader(mose_parser::MoseParser::GetHeader(result.out));
  // With no kid and no cty, exactly alg and ts remain, in that order.
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs[0].key, "alg");
  EXPECT_EQ(pairs[1].key, "ts");
  // The time is the current time, so only its form can be checked, not its value.
  EXPECT_TRUE(mose_signer::IsValidTimeStamp(pairs[1].value)) << pairs[1].value;
  EXPECT_EQ(mose_parser::MoseParser::GetPayload(result.out), "plain text payload");
}

// A manifest without "kid" is one plenar rejects, so sign makes none unless --no-kid asks for it.
TEST_F(MosetoolCli, SignRefusesAContainerWithoutKidUnlessAskedTo) {
  // The refusal lists the built-in key names, so adding or renaming a built-in key changes this
  // expected text.
  const std::string refusal =
      "mosetool: sign needs --kid ID: plenar rejects a manifest without a key identifier (built-in keys: "
      "plenar.dev.k1, plenar.dev.webapp); give --no-kid for a container whose reader ignores it (plenar's "
      "configuration, noment's alias collection)\nTry 'mosetool --help' for more information.\n";
  struct Case {
    const char* name;
    std::vector<std::string> options;
    std::string error;
  };
  const Case refused[] = {
      {"no kid option", {}, refusal},
      {"empty kid", {"--kid="}, refusal},
      {"both", {"--kid", "plenar.dev.k1", "--no-kid"}, "mosetool: sign takes --kid or --no-kid, not both\n"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"sign", payloadFile_, "--key", kPrivateKey};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const ProgramResult result = Run(args);
    // 2 is the usage status. A refusal must not produce even a partial container.
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "") << "no container may come out of a refusal";
    // rfind(x, 0) == 0 tests that err starts with x. For the two refusals that come from
    // UsageError, the --help pointer follows x.
    EXPECT_EQ(result.err.rfind(c.error, 0), 0u) << result.err;
  }

  const ProgramResult allowed = Run({"sign", payloadFile_, "--key", kPrivateKey, "--no-kid"});
  ASSERT_EQ(allowed.status, 0) << allowed.err;
  const std::string header = mose_parser::MoseParser::GetHeader(allowed.out);
  // With --no-kid the member is absent altogether, not present with an empty value.
  EXPECT_EQ(header.find("\"kid\""), std::string::npos) << header;
  EXPECT_NE(mose_parser::MoseParser::GetHeader(SignDefault()).find("\"kid\":\"plenar.dev.k1\""),
            std::string::npos);
}

TEST_F(MosetoolCli, StandardAlphabetAndStandardInput) {
  const ProgramResult signedIn = Run(
      {"sign", "-", "--key", kPrivateKey, "--kid", "plenar.dev.k1", "--standard", "--no-newline"}, kPayload);
  ASSERT_EQ(signedIn.status, 0) << signedIn.err;
  const std::string container = signedIn.out;
  // A 64-byte signature is 21 groups of three bytes plus one byte left over. Those 88 characters
  // therefore end in "==".
  EXPECT_EQ(container.substr(container.size() - 2), "==");
  EXPECT_EQ(mose_parser::MoseParser::GetPayload(container), kPayload);

  const ProgramResult viaStdin = Run({"verify", "-", "--pubkey", kPublicKey}, container);
  EXPECT_EQ(viaStdin.status, 0) << viaStdin.err;
  // For "-", verify calls the input "standard input" in its messages.
  EXPECT_EQ(viaStdin.out.rfind("standard input is valid", 0), 0u) << viaStdin.out;

  // A line feed after "=" padding is not accepted, and verify says so.
  const ProgramResult withNewline = Run({"verify", "-", "--pubkey", kPublicKey}, container + "\n");
  // Status 1 means a well-formed container that is rejected, not a usage error.
  EXPECT_EQ(withNewline.status, 1);
  EXPECT_NE(withNewline.err.find("standard input is NOT valid: a line end or blank follows the \"=\"-padded "
                                 "signature"),
            std::string::npos)
      << withNewline.err;

  const ProgramResult inspect = Run({"inspect", "-"}, container);
  EXPECT_EQ(inspect.status, 0) << inspect.err;
  // The signature is random: now and then no "+" or "/" occurs, and the text reads the same in both.
  const bool standardOnly = container.find_first_of("+/") != std::string::npos;
  EXPECT_NE(
      inspect.out.find(standardOnly ? "standard base64 with \"=\" padding"
                                    : "base64 that reads the same in either alphabet, with \"=\" padding"),
      std::string::npos)
      << inspect.out;
  // With no final line feed, the digest note ends at "exactly as stored" with no remark about a
  // line feed.
  EXPECT_NE(inspect.out.find("exactly as stored)\n"), std::string::npos) << inspect.out;
}

// Every case is a container that verify must reject with status 1, and the stated reason must
// begin the message on standard error.
TEST_F(MosetoolCli, VerifyExplainsRejections) {
  const std::string container = SignDefault();
  const auto signer = mose_signer::MoseSigner::FromKeyFile(kPrivateKey);
  ASSERT_TRUE(signer);
  const size_t firstDot = container.find('.');
  // The two dots separate the header, payload and signature parts, so the payload part lies
  // strictly between them.
  const size_t secondDot = container.find('.', firstDot + 1);
  std::string tampered = container;
  // Only the encoded payload is replaced and the old signature is kept, so the signature no longer
  // covers the text.
  tampered.replace(
      firstDot + 1, secondDot - firstDot - 1,
      mose_signer::EncodePart(R"({"Name":"evil","DomainName":"x"})", mose_signer::Alphabet::kUrlSafe));
  const std::string signedText = container.substr(0, secondDot);
  // SignRaw gives the raw 64-byte signature over the header and payload. Dropping its last byte
  // leaves 63 bytes that still encode cleanly, so only the length check can reject them.
  const std::vector<uint8_t> raw = signer->SignRaw(signedText);
  const std::string shortSignature =
      signedText + "." +
      mose_signer::EncodePart(std::string(raw.begin(), raw.end() - 1), mose_signer::Alphabet::kUrlSafe);

  struct Case {
    const char* name;
    std::string container;
    std::string publicKey;
    const char* reason;
  };
  // SignWithHeaderJson produces headers that sign never writes, each breaking one header rule
  // under a real signature. A "kid" nested inside another member's object still counts as a second
  // "kid". The stray "*" goes after the first four characters of the signature part.
  const Case cases[] = {
      {"payload changed", tampered, kPublicKey, "the signature does not match the header and payload"},
      {"other key", container, kKeyDir + "webapp.pub.der",
       "the signature does not match the header and payload"},
      {"repeated header member",
       signer->SignWithHeaderJson(R"({"alg":"ES256","kid":"a","x":{"kid":"b"}})", "{}"), kPublicKey,
       "the header names \"kid\" more than once"},
      {"empty member name", signer->SignWithHeaderJson(R"({"alg":"ES256","":"a"})", "{}"), kPublicKey,
       "the header has a member with an empty name"},
      {"cty none", signer->SignWithHeaderJson(R"({"alg":"ES256","cty":"none"})", "{}"), kPublicKey,
       "the header's \"cty\" is \"none\""},
      {"no alg", signer->SignWithHeaderJson(R"({"kid":"plenar.dev.k1"})", "{}"), kPublicKey,
       "the header has no \"alg\" member with a value"},
      {"header JSON cut short", signer->SignWithHeaderJson(R"({"alg":"ES256")", "{}"), kPublicKey,
       "the header is not a JSON object"},
      {"header not JSON", signer->SignWithHeaderJson("alg", "{}"), kPublicKey,
       "the header is not a JSON object"},
      {"63-byte signature", shortSignature, kPublicKey, "the signature has 63 bytes; it must be 64"},
      {"stray byte in the signature",
       container.substr(0, secondDot + 5) + "*" + container.substr(secondDot + 5), kPublicKey,
       "the signature part is not clean base64, or something follows it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir_.WriteFile("case.mose", c.container);
    const ProgramResult result = Run({"verify", file, "--pubkey", c.publicKey});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err.rfind("mosetool: " + file + " is NOT valid: " + c.reason, 0), 0u) << result.err;
  }
}

// Status 2 covers bad command lines, unreadable files, keys that are missing or of the wrong kind,
// and input that is not a container at all.
TEST_F(MosetoolCli, UsageAndInputErrorsExitWithTwo) {
  const std::string container = SignDefault();
  const std::string good = dir_.WriteFile("good.mose", container);
  const std::string missing = dir_.Path() + "/missing";
  // Drops the final line feed and appends a fourth part after another dot.
  const std::string fourParts =
      dir_.WriteFile("four.mose", container.substr(0, container.size() - 1) + ".QUJD");
  // Cuts at the last dot, so only the header and payload parts remain.
  const std::string twoParts = dir_.WriteFile("two.mose", container.substr(0, container.rfind('.')));
  // A leading "*" makes the header part invalid base64.
  const std::string badHeader = dir_.WriteFile("badheader.mose", "*" + container);
  const std::string badPayload =
      dir_.WriteFile("badpayload.mose", container.substr(0, container.find('.') + 1) + "!" +
                                            container.substr(container.find('.') + 1));
  // Starts at the first dot, so the header part is empty.
  const std::string emptyHeader = dir_.WriteFile("emptyheader.mose", container.substr(container.find('.')));
  const std::string empty = dir_.WriteFile("empty", "");
  // A key pair on another curve, made by the openssl command line.
  const std::string p384Private = dir_.Path() + "/p384.key.pem";
  const std::string p384Public = dir_.Path() + "/p384.pub.pem";
  // This needs the openssl command-line tool. The P-384 pair exercises the curve checks of both
  // sign and verify.
  ASSERT_EQ(RunProgram({"openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-384",
                        "-out", p384Private})
                .status,
            0);
  ASSERT_EQ(RunProgram({"openssl", "pkey", "-in", p384Private, "-pubout", "-out", p384Public}).status, 0);

  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string error;
  };
  const Case cases[] = {
      {"no command",
       {},
       "mosetool: a command is needed: sign, verify, inspect or check\nTry 'mosetool --help'"},
      {"unknown command", {"frobnicate"}, "mosetool: unknown command \"frobnicate\""},
      {"sign without key", {"sign", payloadFile_}, "sign needs --key"},
      {"sign with a missing payload file", {"sign", missing, "--key", kPrivateKey}, "mosetool: cannot read "},
      {"sign with an empty payload",
       {"sign", empty, "--key", kPrivateKey},
       "is empty; there is nothing to sign"},
      {"sign with a missing key",
       {"sign", payloadFile_, "--key", missing},
       "cannot use the private key: cannot open the private key file"},
      {"sign with a public key as private key",
       {"sign", payloadFile_, "--key", kPublicKey},
       "cannot use the private key: " + kPublicKey + ": not an unencrypted PKCS#8 private key"},
      {"sign with a P-384 key",
       {"sign", payloadFile_, "--key", p384Private},
       "cannot use the private key: " + p384Private +
           ": the private key is not an ECDSA key on the P-256 curve"},
      {"sign with a bad time stamp",
       {"sign", payloadFile_, "--key", kPrivateKey, "--ts", "yesterday"},
       "--ts must be a time like 2024-05-01T12:00:00"},
      {"sign with an empty alg",
       {"sign", payloadFile_, "--key", kPrivateKey, "--alg", ""},
       "--alg needs a value"},
      {"unknown option",
       {"sign", payloadFile_, "--key", kPrivateKey, "--colour"},
       "sign: unknown option --colour"},
      {"option without value", {"sign", payloadFile_, "--key"}, "option --key needs a value"},
      {"two payload files",
       {"sign", payloadFile_, payloadFile_, "--key", kPrivateKey},
       "unexpected argument"},
      {"verify without container", {"verify", "--pubkey", kPublicKey}, "verify needs a container file"},
      {"verify without key", {"verify", good}, "verify needs --pubkey with a public key file, or --builtin"},
      {"verify with both keys",
       {"verify", good, "--builtin", "--pubkey", kPublicKey},
       "verify takes --pubkey or --builtin, not both"},
      {"check without files", {"check"}, "check needs one or more manifest container files"},
      {"check with an option", {"check", good, "--pubkey", kPublicKey}, "check: unknown option --pubkey"},
      {"verify with a missing container",
       {"verify", missing, "--pubkey", kPublicKey},
       "cannot read " + missing},
      {"verify with a missing key",
       {"verify", good, "--pubkey", missing},
       "cannot use the public key: cannot read"},
      {"verify with a private key as public key",
       {"verify", good, "--pubkey", kPrivateKey},
       "cannot use the public key: " + kPrivateKey + " holds no public key"},
      {"verify with a P-384 public key",
       {"verify", good, "--pubkey", p384Public},
       "cannot use the public key: " + p384Public + " is not an ECDSA public key on the P-256 curve"},
      {"verify four parts",
       {"verify", fourParts, "--pubkey", kPublicKey},
       "is not a signed container: it has 4 parts separated by dots"},
      {"verify two parts",
       {"verify", twoParts, "--pubkey", kPublicKey},
       "is not a signed container: it has 2 parts separated by dots"},
      {"verify header not base64",
       {"verify", badHeader, "--pubkey", kPublicKey},
       "is not a signed container: the header part is not clean base64"},
      {"verify payload not base64",
       {"verify", badPayload, "--pubkey", kPublicKey},
       "is not a signed container: the payload part is not clean base64"},
      {"verify empty header part",
       {"verify", emptyHeader, "--pubkey", kPublicKey},
       "is not a signed container: the header part is empty"},
      {"verify empty file",
       {"verify", empty, "--pubkey", kPublicKey},
       "is not a signed container: the input is empty"},
      {"inspect without container", {"inspect"}, "inspect needs a container file"},
      {"inspect missing file",
       {"inspect", missing},
       "cannot read " + missing + ": No such file or directory"},
      {"inspect a directory", {"inspect", dir_.Path()}, "it is a directory"},
      {"inspect malformed", {"inspect", twoParts}, "is not a signed container: it has 2 parts"},
  };
  // Every case must exit with 2, print nothing on standard output and start its standard error
  // with "mosetool: ".
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProgramResult result = Run(c.args);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find(c.error), std::string::npos) << result.err;
    EXPECT_EQ(result.err.rfind("mosetool: ", 0), 0u) << result.err;
  }
}

// A manifest payload over several lines, with `edit` applied to the clean one.
std::string ManifestLines(const std::string& from = "", const std::string& to = "") {
  // check's LINE:COLUMN positions refer to this exact layout, so changing a line or its
  // indentation shifts the positions expected below.
  std::string payload =
      "{\n"
      "  \"Name\": \"navi\",\n"
      "  \"DomainName\": \"app.vehicle.example\",\n"
      "  \"IPv6\": [\"fd00::10\"],\n"
      "  \"ServerCapabilities\": [{\"Name\": \"route\", \"Protocol\": \"someip\", \"Port\": 30501, "
      "\"Security\": \"authentic\"}],\n"
      "  \"ClientCapabilities\": [{\"mqtt#position#gps/fix\": [\"subscribe\"]}]\n"
      "}\n";
  // Only the first occurrence of from is replaced, and from must occur in the payload.
  if (!from.empty()) {
    const size_t at = payload.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    payload.replace(at, from.size(), to);
  }
  return payload;
}

TEST_F(MosetoolCli, CheckReportsEachFaultWithFileAndPosition) {
  const auto signer = mose_signer::MoseSigner::FromKeyFile(kPrivateKey);
  ASSERT_TRUE(signer);
  // Signs through the command line with a fixed time stamp, so cases differ only in payload, key
  // and kid options.
  const auto sign = [&](const std::string& payload, const std::vector<std::string>& options,
                        const std::string& key = kPrivateKey) {
    const std::string input = dir_.WriteFile("payload.json", payload);
    std::vector<std::string> args = {"sign", input, "--key", key, "--ts", "2024-05-01T12:00:00"};
    args.insert(args.end(), options.begin(), options.end());
    const ProgramResult result = Run(args);
    EXPECT_EQ(result.status, 0) << result.err;
    return result.out;
  };
  const std::vector<std::string> k1 = {"--kid", "plenar.dev.k1"};
  const std::string builtIn = "(plenar.dev.k1, plenar.dev.webapp)";
  // This is signed with the webapp key but names plenar.dev.k1, so the kid resolves while the
  // signature fails. The signature column is one-based: with the last dot at index i, the
  // signature starts at column i + 2.
  const std::string webappSigned = sign(ManifestLines(), k1, kKeyDir + "webapp.key.pem");

  struct Case {
    const char* name;
    std::string container;
    std::vector<std::string> lines;  // after "<file>:"
  };
  // In the address case, the second edit uses an offset taken from the unedited payload. It still
  // points at the address because the security word that the first edit shortens comes later in
  // the text.
  const Case cases[] = {
      {"missing comma",
       sign(ManifestLines("example\",", "example\""), k1),
       {"4:3: payload: not strict JSON: expected \",\" or \"}\" after the member's value"}},
      {"unknown key",
       sign(ManifestLines("ClientCapabilities", "ClientCapabilitys"), k1),
       {"6:3: payload: unknown key \"ClientCapabilitys\", which the daemon ignores (did you mean "
        "\"ClientCapabilities\"?)"}},
      {"FQN characters",
       sign(ManifestLines("\"navi\"", "\"na vi\""), k1),
       {"2:11: payload: the FQN \"na vi.app.vehicle.example\" may contain only letters, digits, \"_\", \"-\" "
        "and "
        "\".\""}},
      {"address and security word",
       sign(ManifestLines("\"authentic\"", "\"secret\"")
                .replace(ManifestLines().find("fd00::10"), 8, "fd00::zz"),
            k1),
       {"4:12: payload: \"fd00::zz\" is not an IPv6 address; the daemon then takes none of the manifest's "
        "addresses",
        "5:93: payload: \"Security\" \"secret\" must be none, authentic or confidential"}},
      {"capability key",
       sign(ManifestLines("mqtt#position#gps/fix", "mqtt"), k1),
       {"6:27: payload: capability key \"mqtt\" must be \"protocol#service\" or "
        "\"protocol#service#resource\""}},
      {"no kid",
       sign(ManifestLines(), {"--no-kid"}),
       {"1:1: header: the header has no \"kid\"; the daemon verifies a manifest only under the built-in key "
        "its "
        "\"kid\" names " +
        builtIn}},
      {"unknown kid",
       sign(ManifestLines(), {"--kid", "plenar.dev.k9"}),
       {"1:16: header: the header's \"kid\" \"plenar.dev.k9\" names no built-in key " + builtIn}},
      {"signed with another key",
       webappSigned,
       {"1:" + std::to_string(webappSigned.rfind('.') + 2) +
        ": signature: the signature does not match the header and payload under this public key (the content "
        "was changed after signing, or it was signed with another key) (built-in key \"plenar.dev.k1\")"}},
      {"no time stamp",
       signer->SignWithHeaderJson(R"({"alg":"ES256","kid":"plenar.dev.k1"})", ManifestLines()),
       {"1:1: header: no \"ts\"; the daemon ignores a manifest without its signing time"}},
      {"header not strict JSON",
       signer->SignWithHeaderJson(R"({"alg":"ES256","kid":"plenar.dev.k1","ts":"2024-05-01T12:00:00",})",
                                  ManifestLines()),
       {"1:65: header: not strict JSON: a comma before \"}\"; JSON allows no comma after the last member"}},
      {"not a container",
       "e30.e30",
       {"1:1: container: not a signed container: it has 2 parts separated by dots; a container has exactly "
        "three "
        "(header, payload, signature)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir_.WriteFile("case.mose", c.container);
    std::string expected;
    // Every reported line starts with the file path and a colon, then LINE:COLUMN: PART: MESSAGE.
    for (const std::string& line : c.lines) expected += file + ":" + line + "\n";
    const ProgramResult result = Run({"check", file});
    // check exits with 1 even for input that is not a container, and it reports that on standard
    // output like any other fault.
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, expected);
    EXPECT_EQ(result.err, "");
  }

  // Several files: each is reported, the status is that of the worst, and an unreadable file ends with 2.
  const std::string clean = dir_.WriteFile("clean.mose", sign(ManifestLines(), k1));
  const std::string cleanWebapp = dir_.WriteFile(
      "webapp.mose", sign(ManifestLines(), {"--kid", "plenar.dev.webapp"}, kKeyDir + "webapp.key.pem"));
  const std::string broken =
      dir_.WriteFile("broken.mose", sign(ManifestLines("ClientCapabilities", "X"), k1));
  const ProgramResult allClean = Run({"check", clean, cleanWebapp});
  EXPECT_EQ(allClean.status, 0) << allClean.err;
  EXPECT_EQ(allClean.out, clean + ": clean\n" + cleanWebapp + ": clean\n");
  const ProgramResult oneBroken = Run({"check", clean, broken});
  EXPECT_EQ(oneBroken.status, 1);
  EXPECT_EQ(oneBroken.out,
            clean + ": clean\n" + broken + ":6:3: payload: unknown key \"X\", which the daemon ignores\n");
  const std::string missing = dir_.Path() + "/missing.mose";
  const ProgramResult unreadable = Run({"check", missing, broken});
  // An unreadable file outranks a fault, so the status is 2 rather than 1.
  EXPECT_EQ(unreadable.status, 2);
  EXPECT_EQ(unreadable.err, "mosetool: cannot read " + missing + ": No such file or directory\n");
  // The missing file comes first, yet check goes on, and the later file's fault still appears on
  // standard output.
  EXPECT_NE(unreadable.out.find(broken + ":6:3:"), std::string::npos) << unreadable.out;
}

TEST_F(MosetoolCli, VerifyBuiltinChoosesTheKeyByKid) {
  const std::string webappKey = kKeyDir + "webapp.key.pem";
  struct Case {
    const char* name;
    std::vector<std::string> signOptions;
    int status;
    std::string message;  // on standard output when valid, else on standard error after "is NOT valid: "
  };
  const Case cases[] = {
      {"manifest key", {"--kid", "plenar.dev.k1"}, 0, "the built-in key \"plenar.dev.k1\""},
      {"web-application key",
       {"--kid", "plenar.dev.webapp", "--key", webappKey},
       0,
       "the built-in key \"plenar.dev.webapp\""},
      {"no kid",
       {"--no-kid"},
       1,
       "the header has no \"kid\"; the daemon verifies a manifest only under the built-in key its \"kid\" "
       "names "
       "(plenar.dev.k1, plenar.dev.webapp)"},
      {"unknown kid",
       {"--kid", "someone.else"},
       1,
       "the header's \"kid\" \"someone.else\" names no built-in key (plenar.dev.k1, plenar.dev.webapp)"},
      {"kid of another key",
       {"--kid", "plenar.dev.webapp"},
       1,
       "the signature does not match the header and payload under this public key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The manifest key is the default. A later --key in signOptions, as in the web-application
    // case, takes its place.
    std::vector<std::string> args = {"sign", payloadFile_, "--key", kPrivateKey};
    args.insert(args.end(), c.signOptions.begin(), c.signOptions.end());
    const ProgramResult signedOut = Run(args);
    ASSERT_EQ(signedOut.status, 0) << signedOut.err;
    const std::string file = dir_.WriteFile("case.mose", signedOut.out);
    // No key file is given: the header's "kid" alone selects the built-in key.
    const ProgramResult result = Run({"verify", file, "--builtin"});
    EXPECT_EQ(result.status, c.status);
    if (c.status == 0) {
      EXPECT_EQ(result.out, file +
                                " is valid: the header follows the rules and the signature matches under " +
                                c.message + ".\n");
      EXPECT_EQ(result.err, "");
    } else {
      EXPECT_EQ(result.out, "");
      // Rejected cases must leave standard output empty, and the reason must follow "is NOT valid:
      // " at the start of standard error.
      EXPECT_EQ(result.err.rfind("mosetool: " + file + " is NOT valid: " + c.message, 0), 0u) << result.err;
    }
  }
}

// Help must work at the top level and after each command, always on standard output and with
// status 0.
TEST_F(MosetoolCli, Help) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--help"},
                                               {"-h"},
                                               {"sign", "--help"},
                                               {"verify", "-h"},
                                               {"inspect", "--help"},
                                               {"check", "-h"}}) {
    // The first argument labels the case, so a failure after a command word is traced to that
    // command.
    SCOPED_TRACE(args[0]);
    const ProgramResult result = Run(args);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out.rfind("Usage: mosetool <command> [arguments]\n", 0), 0u) << result.out;
    EXPECT_NE(result.out.find("Exit status: 0 success"), std::string::npos);
    EXPECT_EQ(result.err, "");
  }
}

}  // namespace
