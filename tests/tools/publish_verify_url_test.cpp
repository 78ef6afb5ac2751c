// publish verify of a tree served by a stock nginx with tools/publish/nginx/solmere-update.conf:
// over HTTP it finds what the folder check finds, line for line, and writes nothing but its own
// temporary copy. At the document root nginx hides manifests/; below a path it serves them, as
// a bucket does, so both ways of judging the lists and packages run.

#include <cstdlib>
#include <functional>
#include <sstream>

#include "publish_fixture.h"
#include "support/nginx_server.h"

namespace publish_test {
namespace {

void SetEnvironment(const char* name, const std::string& value) {
#ifdef _WIN32
  _putenv_s(name, value.c_str());
#else
  setenv(name, value.c_str(), 1);
#endif
}

// The lines that name a problem, in the order reported.
std::vector<std::string> ProblemLines(const std::string& err) {
  std::vector<std::string> lines;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("publish: ", 0) != 0 || line.rfind("publish: note: ", 0) == 0 ||
        line.rfind("publish: fetched ", 0) == 0)
      continue;
    lines.push_back(line);
  }
  return lines;
}

// The value of a field of publish's JSON object (numbers and strings without escapes).
std::string JsonValue(const std::string& json, const std::string& key) {
  const std::size_t at = json.find("\"" + key + "\":");
  if (at == std::string::npos) return "(none)";
  const std::size_t from = at + key.size() + 3;
  return json.substr(from, json.find_first_of(",}", from) - from);
}

class PublishVerifyUrl : public PublishFixture {
 protected:
  void SetUp() override {
    PublishFixture::SetUp();
    std::string why;
    ASSERT_TRUE(testsupport::NginxFromEnvironment(&nginx_, &why)) << why;
    for (const fs::directory_entry& entry : fs::directory_iterator(Served())) fs::remove_all(entry.path());
    // publish's temporary folder lands here, where the test can see what is left of it.
    fs::create_directories(PathOf("tmp"));
    for (const char* name : {"TMPDIR", "TMP", "TEMP"}) {
      const char* value = std::getenv(name);
      saved_.emplace_back(name, value == nullptr ? std::string() : std::string(value));
      SetEnvironment(name, U8String(PathOf("tmp")));
    }
  }

  void TearDown() override {
    for (const auto& [name, value] : saved_) SetEnvironment(name.c_str(), value);
    EXPECT_TRUE(fs::is_empty(PathOf("tmp"))) << "publish left its temporary folder behind";
  }

  fs::path Served() const { return fs::path(nginx_.root); }
  std::string Url(const std::string& path = "") const {
    std::string url = "http://127.0.0.1:" + std::to_string(nginx_.port);
    return url.append(path);
  }

  // "/folder", or nothing for the root. Built by insert: GCC 12 warns wrongly (-Wrestrict) on "/" + a string.
  static std::string UrlPath(std::string folder) {
    if (!folder.empty()) folder.insert(folder.begin(), '/');
    return folder;
  }

  // Client releases 1 and 2 published into `folder` of the web server: a package between
  // them, chunked large files, the updater's own files, signed with the key in "key".
  void PublishTree(const std::string& folder) {
    if (!fs::exists(PathOf("c2"))) {
      PublishOk({"sample", At("c1"), "1", "--files", "150", "--size-mb", "4"});
      PublishOk({"sample", At("c2"), "2", "--files", "150", "--size-mb", "4"});
      fs::create_directories(PathOf("patcher/skin"));
      std::ofstream(PathOf("patcher/patcher.exe"), std::ios::binary) << std::string(5000, 'p');
      std::ofstream(PathOf("patcher/skin/main.xml"), std::ios::binary) << "<skin/>";
      const ChildResult keygen = Publish({"keygen", At("key")});
      ASSERT_EQ(keygen.exitCode, 0) << keygen.err;
      key_ = keygen.out.substr(0, 64);
      const ChildResult other = Publish({"keygen", At("other-key")});
      ASSERT_EQ(other.exitCode, 0) << other.err;
      otherKey_ = other.out.substr(0, 64);
    }
    const std::string tree = U8String(Served() / U8Path(folder));
    std::string base = "http://127.0.0.1/";
    base.append(folder).append(folder.empty() ? "" : "/").append("patches");
    PublishOk({"release", tree, At("c1/velkar"), "1", "--patcher-version", "1", "--patcher-files", At("patcher")});
    PublishOk({"release", tree, At("c2/velkar"), "2", "--package-from", "1", "--package-url-base", base,
               "--patcher-version", "1", "--patcher-files", At("patcher"), "--sign", At("key")});
  }

  // Both checks of the same tree: the folder and the URL.
  std::pair<ChildResult, ChildResult> VerifyBoth(const std::string& folder, const std::string& key) {
    std::vector<std::string> atFolder = {"verify", U8String(Served() / U8Path(folder)), "--json"};
    std::vector<std::string> atUrl = {"verify", Url(UrlPath(folder)), "--json"};
    if (!key.empty()) {
      atFolder.insert(atFolder.end(), {"--key", key});
      atUrl.insert(atUrl.end(), {"--key", key});
    }
    return {Publish(atFolder), Publish(atUrl)};
  }

  testsupport::NginxServer nginx_;
  std::string key_, otherKey_;
  std::vector<std::pair<std::string, std::string>> saved_;
};

TEST_F(PublishVerifyUrl, ACleanTreeVerifiesAsItsFolderDoesAtTheRootAndBelowAPath) {
  for (const std::string folder : {"", "bucket/tree"}) {
    SCOPED_TRACE("served at /" + folder);
    PublishTree(folder);
    const auto [atFolder, atUrl] = VerifyBoth(folder, key_);
    ASSERT_EQ(atFolder.exitCode, 0) << atFolder.err;
    ASSERT_EQ(atUrl.exitCode, 0) << atUrl.err;
    EXPECT_EQ(ProblemLines(atUrl.err), std::vector<std::string>{});
    for (const std::string field : {"version", "files", "chunkIndexes", "problems", "signedUntil"})
      EXPECT_EQ(JsonValue(atUrl.out, field), JsonValue(atFolder.out, field)) << field;
    EXPECT_EQ(JsonValue(atUrl.out, "version"), "2");
    EXPECT_NE(JsonValue(atUrl.out, "chunkIndexes"), "0") << "the sample made no chunks: they went untested";
    std::string server = Url(UrlPath(folder));
    server.insert(server.begin(), '"');
    EXPECT_EQ(JsonValue(atUrl.out, "server"), server.append("\""));
    // The summary line, as the folder check prints it.
    EXPECT_NE(atUrl.err.find("version 2: "), std::string::npos) << atUrl.err;
  }
  // Names go out "/"-separated, as a bucket keys its objects; every stored file, chunk, package
  // and the updater's files were asked for; manifests/ was asked for only where nginx serves it.
  bool package = false, chunk = false, updaterFile = false, servedManifest = false;
  for (const testsupport::AccessLogLine& line : testsupport::ReadAccessLog(nginx_)) {
    EXPECT_EQ(line.target.find('\\'), std::string::npos) << line.line;
    package = package || (line.target == "/bucket/tree/patches/1-2.cup" && line.status == 200);
    chunk = chunk || (line.target.rfind("/chunks/", 0) == 0 && line.target.rfind("/chunks/index/", 0) != 0);
    updaterFile = updaterFile || (line.target == "/patcher/files/skin/main.xml" && line.status == 200);
    servedManifest = servedManifest || (line.target == "/bucket/tree/manifests/1" && line.status == 200);
  }
  EXPECT_TRUE(package && chunk && updaterFile && servedManifest);
}

// Each damage made on the served tree gives the folder check's problem lines over HTTP too,
// with manifests/ hidden (at the root) and served (below a path).
TEST_F(PublishVerifyUrl, DamageOnTheServedTreeGivesTheFolderChecksLines) {
  struct Damage {
    const char* name;
    // Damages the tree; the fragment its problem line holds.
    std::function<std::string(const fs::path& tree)> apply;
    bool otherKey = false;
  };
  const auto storedFile = [](const fs::path& tree) {
    for (const Listed& entry : ParseList(ReadFileText(tree / "fulllist"), 4))
      if (entry.storedSize > 100 && entry.size <= 1024 * 1024) return entry;
    ADD_FAILURE() << "no small stored file";
    return Listed{};
  };
  const auto write = [](const fs::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  };
  // A chunk that an index of the served release names (the chunks of the release before stay
  // beside them): the first "chunk LENGTH STORED DIGEST" line of the index of a large file.
  const auto firstChunk = [](const fs::path& tree) {
    for (const Listed& entry : ParseList(ReadFileText(tree / "fulllist"), 4)) {
      if (entry.size <= 1024 * 1024) continue;
      std::string md5;
      for (unsigned char c : entry.digest) md5 += "0123456789abcdef"[c >> 4], md5 += "0123456789abcdef"[c & 15];
      std::istringstream index(ReadFileText(tree / "chunks" / "index" / md5));
      for (std::string word; index >> word;)
        if (word == "chunk") {
          std::string length, stored, digest;
          index >> length >> stored >> digest;
          return tree / "chunks" / digest.substr(0, 2) / digest;
        }
    }
    ADD_FAILURE() << "no chunk";
    return fs::path();
  };
  const std::vector<Damage> damages = {
      {"a stored file's bytes changed",
       [&](const fs::path& tree) {
         const Listed entry = storedFile(tree);
         const fs::path file = Below(tree / "files", entry.name);
         std::string bytes = ReadFileText(file);
         bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x5A);
         write(file, bytes);
         return "files\\" + platform::Utf8FromUtf16(entry.name) + ": ";
       }},
      {"a stored file removed",
       [&](const fs::path& tree) {
         const Listed entry = storedFile(tree);
         fs::remove(Below(tree / "files", entry.name));
         return "files\\" + platform::Utf8FromUtf16(entry.name) + ": ";
       }},
      {"a stored file longer than listed",
       [&](const fs::path& tree) {
         const Listed entry = storedFile(tree);
         const fs::path file = Below(tree / "files", entry.name);
         write(file, ReadFileText(file) + "tail");
         return "files\\" + platform::Utf8FromUtf16(entry.name) + ": " + std::to_string(entry.storedSize + 4) +
                " stored bytes, listed as " + std::to_string(entry.storedSize);
       }},
      {"a chunk damaged",
       [&](const fs::path& tree) {
         const fs::path chunk = firstChunk(tree);
         std::string bytes = ReadFileText(chunk);
         bytes[0] = static_cast<char>(bytes[0] ^ 0x5A);
         write(chunk, bytes);
         return std::string(" is damaged");
       }},
      {"a chunk removed",
       [&](const fs::path& tree) {
         const fs::path chunk = firstChunk(tree);
         fs::remove(chunk);
         return U8String(chunk.filename()) + ": ";
       }},
      {"a list removed",
       [](const fs::path& tree) {
         fs::remove(tree / "list_1");
         return std::string("list_1: ");
       }},
      {"a package truncated",
       [](const fs::path& tree) {
         fs::resize_file(tree / "patches" / "1-2.cup", fs::file_size(tree / "patches" / "1-2.cup") / 2);
         return std::string("package 1-2.cup: ");
       }},
      {"an updater file removed",
       [](const fs::path& tree) {
         fs::remove(tree / "patcher" / "files" / "skin" / "main.xml");
         return std::string("patcher\\files\\skin\\main.xml: ");
       }},
      {"signed by another key", [](const fs::path&) { return std::string("release.manifest.sig is no signature"); },
       true},
  };
  for (const std::string folder : {"", "bucket/tree"}) {
    PublishTree(folder);
    const fs::path tree = Served() / U8Path(folder);
    std::map<std::string, std::string> pristine;
    for (const auto& [name, bytes] : Snapshot(tree))
      if (bytes != "/" && name != ".publish-lock") pristine[name] = bytes;
    for (const Damage& damage : damages) {
      SCOPED_TRACE(std::string(damage.name) + ", served at /" + folder);
      // The tree as published, then the damage.
      for (const auto& [name, bytes] : pristine) write(tree / U8Path(name), bytes);
      const std::string fragment = damage.apply(tree);
      const auto [atFolder, atUrl] = VerifyBoth(folder, damage.otherKey ? otherKey_ : key_);
      EXPECT_EQ(atFolder.exitCode, 1) << atFolder.err;
      EXPECT_EQ(atUrl.exitCode, 1) << atUrl.err;
      const std::vector<std::string> lines = ProblemLines(atUrl.err);
      EXPECT_EQ(lines, ProblemLines(atFolder.err));
      bool found = false;
      for (const std::string& line : lines) found = found || line.find(fragment) != std::string::npos;
      EXPECT_TRUE(found) << "no line with \"" << fragment << "\" in\n" << atUrl.err;
      EXPECT_EQ(JsonValue(atUrl.out, "problems"), std::to_string(lines.size()));
    }
  }
}

// Names in the server's lists are untrusted: one that would lead out of the copy is reported
// as the folder check reports it, and neither fetched nor written.
TEST_F(PublishVerifyUrl, NamesThatWouldLeaveTheCopyAreNeitherFetchedNorWritten) {
  const auto u32 = [](std::string* out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>(value >> (8 * i) & 0xFF));
  };
  const std::string contents = "a plain stored file";
  std::string fullList;
  u32(&fullList, 1);
  u32(&fullList, 2);
  for (const std::u16string name : {u"..\\..\\..\\escaped.txt", u"data\\ok.txt"}) {
    fullList.push_back(static_cast<char>(name.size()));
    fullList.push_back('\0');
    for (char16_t unit : name) {
      fullList.push_back(static_cast<char>(unit & 0xFF));
      fullList.push_back(static_cast<char>(unit >> 8));
    }
    fullList += Md5(contents);
    u32(&fullList, static_cast<uint32_t>(contents.size()));
    u32(&fullList, static_cast<uint32_t>(contents.size()));
  }
  std::ofstream(Served() / "version", std::ios::binary) << "1";
  std::ofstream(Served() / "fulllist", std::ios::binary) << fullList;
  // publish's record of the release (which nginx hides) is in the layout of fulllist.
  fs::create_directories(Served() / "manifests");
  std::ofstream(Served() / "manifests" / "1", std::ios::binary) << fullList;
  fs::create_directories(Served() / "files" / "data");
  fs::create_directories(Served() / "patches");
  std::ofstream(Served() / "files" / "data" / "ok.txt", std::ios::binary) << contents;
  std::ofstream(Served() / "patches" / "list", std::ios::binary) << "0 1 http://127.0.0.1/patches/..\n";
  // Where a request that left files/ would have found something to take.
  std::ofstream(Served() / "escaped.txt", std::ios::binary) << contents;

  const ChildResult atFolder = Publish({"verify", U8String(Served())});
  const ChildResult atUrl = Publish({"verify", Url()});
  EXPECT_EQ(atUrl.exitCode, 1) << atUrl.err;
  EXPECT_EQ(ProblemLines(atUrl.err), ProblemLines(atFolder.err));
  EXPECT_NE(atUrl.err.find("files\\..\\..\\..\\escaped.txt: "), std::string::npos) << atUrl.err;
  EXPECT_NE(atUrl.err.find("package .."), std::string::npos) << atUrl.err;
  EXPECT_NE(atUrl.out.find("version 1: 2 files, 0 chunk indexes, 2 problems"), std::string::npos) << atUrl.out;
  // Three levels up from files/ of the copy is the test's own folder.
  EXPECT_FALSE(fs::exists(PathOf("escaped.txt")));
  EXPECT_FALSE(fs::exists(PathOf("tmp/escaped.txt")));
  bool okFetched = false;
  for (const testsupport::AccessLogLine& line : testsupport::ReadAccessLog(nginx_)) {
    EXPECT_EQ(line.target.find("escaped"), std::string::npos) << line.line;
    EXPECT_EQ(line.target.find(".."), std::string::npos) << line.line;
    okFetched = okFetched || (line.target == "/files/data/ok.txt" && line.status == 200);
  }
  EXPECT_TRUE(okFetched) << "the file beside the refused name was not checked";
}

// No server, or none that holds a tree there: one line that says so, exit 1.
TEST_F(PublishVerifyUrl, NoServerOrNoTreeIsOneLine) {
  PublishOk({"sample", At("c1"), "1", "--files", "20", "--size-mb", "1"});
  PublishOk({"release", U8String(Served() / "tree"), At("c1/velkar"), "1"});
  const struct {
    std::string url;
    std::string line;
  } cases[] = {
      // Port 1 is privileged and nothing listens there on a test machine.
      {"http://127.0.0.1:1", "publish: cannot reach http://127.0.0.1:1: "},
      {Url("/no/tree"), "publish: " + Url("/no/tree") + " is not a server tree: it has no version"},
      // The tree is one folder down: its parent is not one.
      {Url(), "publish: " + Url() + " is not a server tree"},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.url);
    const ChildResult result = Publish({"verify", item.url, "--json"});
    EXPECT_EQ(result.exitCode, 1) << result.err;
    const std::vector<std::string> lines = ProblemLines(result.err);
    ASSERT_EQ(lines.size(), 1u) << result.err;
    EXPECT_EQ(lines[0].rfind(item.line, 0), 0u) << lines[0];
    EXPECT_EQ(JsonValue(result.out, "exitCode"), "1");
  }
  const ChildResult result = Publish({"verify", Url("/tree/")});
  EXPECT_EQ(result.exitCode, 0) << result.err;
}

TEST_F(PublishVerifyUrl, AddressesThatNameNoTreeAreUsageErrors) {
  const std::string port = std::to_string(nginx_.port);
  std::string noScheme = "127.0.0.1:" + port;
  noScheme.append("/tree");
  for (const std::string& url : std::vector<std::string>{
           "ftp://127.0.0.1/tree", "https://127.0.0.1/tree", "http://", "http:///tree", "http://127.0.0.1:99999/",
           "http://127.0.0.1:0/", "http://127.0.0.1:8x/", "http://user@127.0.0.1/", "http://127.0.0.1/a/../b",
           "http://127.0.0.1/a//b", "http://127.0.0.1/tree?release=2", "http://127.0.0.1/my%20tree",
           "http://127.0.0.1/tree#top", noScheme}) {
    SCOPED_TRACE(url);
    const ChildResult result = Publish({"verify", url});
    EXPECT_EQ(result.exitCode, 2) << result.err;
    EXPECT_NE(result.err.find("usage: publish verify"), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("cannot reach"), std::string::npos) << "went to the network: " << result.err;
  }
}

}  // namespace
}  // namespace publish_test
