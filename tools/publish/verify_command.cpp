// verify: checks a server tree as the updater will read it, in a folder or on a web server.

#include <optional>
#include <system_error>

#include "arguments.h"
#include "commands.h"
#include "report.h"
#include "scratch_folder.h"
#include "served_tree.h"
#include "tree_files.h"
#include "tree_url.h"
#include "tree_verifier.h"

namespace fs = std::filesystem;

namespace {

int VerifyFolder(const fs::path& root, const std::optional<PublicKey>& key) {
  JsonField("server", JsonString(PathText(root)));
  std::error_code error;
  if (!fs::is_directory(root, error)) {
    ReportError(PathText(root) + " is not a folder");
    return kFailedExit;
  }
  // Without its version file nothing else of a tree can be judged: one line, not a cascade.
  if (!fs::exists(root / "version", error) && !fs::is_directory(root / "manifests", error)) {
    ReportError(PathText(root) + " is not a server tree: it has no version file (publish release makes one)");
    return kFailedExit;
  }
  TreeVerifier verifier{root, key};
  return verifier.Run() == 0 ? 0 : kFailedExit;
}

// A copy of the served tree in a temporary folder, checked as a folder is: the same checks and
// lines. What HTTP cannot show is left out: which releases manifests\ holds (nginx hides it,
// a bucket cannot be listed here), so the lists stand for them (see ServedTreeFacts).
int VerifyServer(const TreeUrl& url, const std::optional<PublicKey>& key) {
  JsonField("server", JsonString(url.Text()));
  ScratchFolder scratch("verify");
  if (scratch.path().empty()) {
    ReportError("cannot make a temporary folder for the copy of " + url.Text());
    return kFailedExit;
  }
  ServedTreeFacts facts;
  std::string why;
  ServedTreeReader reader(url, scratch.path());
  if (reader.Read(&facts, &why) != ServedTreeReader::Outcome::kRead) {
    ReportError(why);
    return kFailedExit;
  }
  TreeVerifier verifier{scratch.path(), key, &facts};
  return verifier.Run() == 0 ? 0 : kFailedExit;
}

}  // namespace

int RunVerify(const std::vector<std::u16string>& arguments) {
  ParsedArguments parsed;
  std::string why;
  if (!SplitArguments(arguments, {"key"}, {"json"}, &parsed, &why)) return BadUsage(why);
  if (parsed.flags.count("json") != 0) SetJsonOutput();
  if (parsed.positionals.size() != 1) return BadUsage("verify takes SERVER_DIR or a URL");
  std::optional<PublicKey> key;
  const auto& keys = parsed.options["key"];
  if (keys.size() > 1) return BadUsage("--key given more than once");
  if (!keys.empty()) {
    key = PublicKeyOfHex(Utf8(keys[0]));
    if (!key) return BadUsage("--key: not 64 hexadecimal digits (the public key publish keygen printed)");
  }
  const std::string target = Utf8(parsed.positionals[0]);
  if (!LooksLikeUrl(target)) {
    const fs::path root(parsed.positionals[0]);
    std::error_code error;
    // "host:8080/tree" typed without its scheme is no folder either: say how to name a server.
    if (!fs::exists(root, error) && ParseServerAddress(parsed.positionals[0].substr(0, target.find('/'))) &&
        target.find(':') != std::string::npos)
      return BadUsage(target + " is no folder; a server is named http://HOST[:PORT][/PATH]");
    return VerifyFolder(root, key);
  }
  TreeUrl url;
  if (!ParseTreeUrl(target, &url, &why)) return BadUsage(why);
  return VerifyServer(url, key);
}
