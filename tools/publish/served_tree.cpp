#include "served_tree.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <system_error>

#include "arguments.h"
#include "chunk_store.h"
#include "formats/chunk_index.h"
#include "formats/file_list.h"
#include "formats/patch_list.h"
#include "formats/release_manifest.h"
#include "job_pool.h"
#include "manifest.h"
#include "net/parse_url.h"
#include "package_url.h"
#include "platform/file.h"
#include "program_files.h"
#include "report.h"
#include "tree_files.h"

namespace fs = std::filesystem;

namespace {

// Connections at once: a CDN or bucket answers each request after a round trip, and small
// stored files by the thousand would wait on it one by one.
constexpr unsigned kConnections = 8;
constexpr auto kProgressEvery = std::chrono::seconds(2);

// How a body longer than the fetch allows is told: as ReadFileBytes tells a file above its
// bound, or as the verifier tells a stored form of another length than listed.
enum class Bound : uint8_t { kFile, kListed, kIndexed };

std::string Reason(const FailedRequest& request, const FetchResult& result, uint64_t maxLength, Bound bound) {
  if (result.failure == FetchFailure::kTooLarge) {
    const std::string limit = std::to_string(maxLength);
    if (bound == Bound::kFile) return "larger than " + limit + " bytes";
    const std::string as = bound == Bound::kListed ? " stored bytes, listed as " : " stored bytes, indexed as ";
    return result.declared > 0 ? std::to_string(result.declared) + as + limit : "more" + as + limit;
  }
  return "cannot fetch it from " + Utf8(AddressText({request.host, request.port})) + ": " +
         Utf8(FetchFailureText(result.failure, result.status));
}

bool SameHostName(std::u16string_view a, std::u16string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char16_t x, char16_t y) {
    const auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; };
    return lower(x) == lower(y);
  });
}

}  // namespace

struct ServedTreeReader::Fetch {
  // The request path, or for a package the path of its URL on `host`.
  std::u16string request;
  // Empty for the tree's server.
  std::u16string host;
  fs::path file;
  uint64_t maxLength = 0;
  Bound bound = Bound::kFile;
  // A resource a tree may lack, probed for: a bucket that may not be listed answers 403 for it.
  bool optional = false;
};

ServedTreeReader::ServedTreeReader(TreeUrl url, fs::path folder)
    : url_(std::move(url)), folder_(std::move(folder)), client_(url_.server) {}

ServedTreeReader::~ServedTreeReader() = default;

void ServedTreeReader::Add(std::vector<Fetch>* batch, Fetch fetch) {
  if (tried_.count(fetch.file) != 0) return;
  tried_[fetch.file] = Got::kAbsent;
  batch->push_back(std::move(fetch));
}

ServedTreeReader::Fetched ServedTreeReader::FetchOne(const Fetch& fetch) {
  std::error_code error;
  fs::create_directories(fetch.file.parent_path(), error);
  platform::File file;
  if (file.Open(fetch.file.u16string(), platform::FileMode::kCreate) != 0)
    return {Got::kFailed, "cannot be written to " + PathText(fetch.file)};
  UpdateServerClient::FileFetch options;
  options.host = fetch.host;
  options.maxLength = static_cast<uint32_t>(std::min<uint64_t>(fetch.maxLength, UpdateServerClient::kMaxFileLength));
  const FetchResult result = client_.FetchToFile(fetch.request, file, options);
  file.Close();
  if (result.complete()) return {Got::kFile, {}};
  fs::remove(fetch.file, error);
  // Absent: the folder check finds no file there either, and says the same.
  if (result.failure == FetchFailure::kHttpStatus && (result.status == 404 || (fetch.optional && result.status == 403)))
    return {Got::kAbsent, {}};
  const bool ownServer = fetch.host.empty() || SameHostName(fetch.host, url_.server.host);
  if (ownServer && (result.failure == FetchFailure::kRefused || result.failure == FetchFailure::kNameNotResolved))
    return {Got::kGone, "cannot reach " + url_.Text() + ": " + Utf8(FetchFailureText(result.failure, result.status))};
  const FailedRequest request = client_.FailureOf(fetch.request, result, fetch.host);
  return {Got::kFailed, Reason(request, result, options.maxLength, fetch.bound)};
}

bool ServedTreeReader::FetchAll(const std::vector<Fetch>& batch, std::vector<Got>* got) {
  got->assign(batch.size(), Got::kAbsent);
  std::mutex mutex;  // guards facts_, gone_ and the progress line
  std::size_t done = 0;
  auto nextReport = std::chrono::steady_clock::now() + kProgressEvery;
  struct NoState {};
  RunJobs<NoState>(batch.size(), kConnections, [&](NoState&, std::size_t index) noexcept {
    const Fetched fetched = FetchOne(batch[index]);
    std::lock_guard<std::mutex> lock(mutex);
    (*got)[index] = fetched.got;
    if (fetched.got == Got::kFailed) facts_->unfetched[batch[index].file] = fetched.reason;
    // The server went away: one line, not one for every resource left.
    if (fetched.got == Got::kGone) {
      if (gone_.empty()) gone_ = fetched.reason;
      return false;
    }
    ++done;
    const auto now = std::chrono::steady_clock::now();
    if (now >= nextReport && done < batch.size()) {
      nextReport = now + kProgressEvery;
      ReportProgress("fetched " + std::to_string(done) + " of " + std::to_string(batch.size()) + " resources");
    }
    return true;
  });
  for (std::size_t i = 0; i < batch.size(); ++i) tried_[batch[i].file] = (*got)[i];
  return gone_.empty();
}

ServedTreeReader::Fetch ServedTreeReader::Resource(std::string_view resource, const fs::path& file, uint64_t maxLength,
                                                   bool optional) const {
  Fetch fetch;
  fetch.request = url_.RequestPath(std::u16string(resource.begin(), resource.end()));
  fetch.file = file;
  fetch.maxLength = maxLength;
  fetch.optional = optional;
  return fetch;
}

bool ServedTreeReader::Have(const fs::path& file) const {
  const auto tried = tried_.find(file);
  return tried != tried_.end() && tried->second == Got::kFile;
}

bool ServedTreeReader::ReadFetched(const fs::path& file, uint64_t maxBytes, std::vector<uint8_t>* bytes) const {
  std::string why;
  return Have(file) && ReadFileBytes(file, maxBytes, bytes, &why);
}

bool ServedTreeReader::FetchLists(int32_t version) {
  // release.manifest names list_1 to list_K: those are asked for even after a gap.
  std::set<int64_t> named;
  std::vector<uint8_t> bytes;
  if (ReadFetched(folder_ / kManifestResource, kMaxManifestSize, &bytes))
    if (const std::optional<ReleaseManifest> manifest = ParseReleaseManifest(std::string(bytes.begin(), bytes.end())))
      for (const ManifestResource& resource : manifest->resources) {
        int64_t n = 0;
        std::string why;
        if (resource.name.rfind("list_", 0) == 0 &&
            ParseNumber(std::u16string(resource.name.begin() + 5, resource.name.end()), 1, INT32_MAX, &n, &why))
          named.insert(n);
      }
  // A manifest that names list_1000000 among three lists is no manifest publish wrote.
  while (!named.empty() && *named.rbegin() > static_cast<int64_t>(named.size())) named.erase(std::prev(named.end()));
  int64_t last = named.empty() ? 0 : *named.rbegin();
  // Beyond them, probed a window at a time until a window holds none: a release's lists are
  // list_1 to list_{version - oldest}, one for every client version back to the oldest release.
  for (int64_t low = 1; low < version; low += kConnections) {
    std::vector<Fetch> batch;
    std::vector<int64_t> numbers;
    const auto add = [&](int64_t n) {
      const std::string name = "list_" + std::to_string(n);
      const std::size_t before = batch.size();
      Add(&batch, Resource(name, folder_ / name, kMaxListBytes, true));
      if (batch.size() > before) numbers.push_back(n);
    };
    if (low == 1)
      for (int64_t n : named) add(n);
    for (int64_t n = low; n < low + kConnections && n < version; ++n) add(n);
    std::vector<Got> got;
    if (!FetchAll(batch, &got)) return false;
    bool found = false;
    for (std::size_t i = 0; i < got.size(); ++i) {
      if (got[i] == Got::kAbsent) continue;
      last = std::max(last, numbers[i]);
      found = found || (numbers[i] >= low && numbers[i] < low + kConnections);
    }
    if (!found) break;
  }
  facts_->lastList = last;
  return true;
}

bool ServedTreeReader::FetchManifests(int32_t version, const std::vector<PatchLine>& lines) {
  // nginx hides manifests\ and a bucket serves it: without the newest there are none to ask for.
  if (!Have(ManifestPath(folder_, version))) return true;
  std::set<int64_t> versions;
  for (int64_t n = 1; n <= facts_->lastList + 1 && n < version; ++n) versions.insert(version - n);
  for (const PatchLine& line : lines) versions.insert({line.from, line.to});
  std::vector<Fetch> batch;
  for (int64_t release : versions) {
    if (release < 1) continue;
    const std::string name = std::to_string(release);
    Add(&batch, Resource("manifests\\" + name, ManifestPath(folder_, static_cast<int32_t>(release)),
                         kMaxManifestFileBytes, true));
  }
  std::vector<Got> got;
  return FetchAll(batch, &got);
}

void ServedTreeReader::AddListedFiles(const std::string& list, const std::string& part, std::vector<Fetch>* batch) {
  std::vector<uint8_t> bytes;
  std::vector<ListEntry> entries;
  int32_t listed = 0;
  std::string why;
  const fs::path listFile = part.empty() ? folder_ / list : folder_ / part / list;
  if (!ReadFetched(listFile, kMaxListBytes, &bytes) || !DecodeFullList(bytes, &listed, &entries, &why)) return;
  const std::string files = part.empty() ? "files" : part + "\\files";
  const fs::path filesFolder = part.empty() ? folder_ / "files" : folder_ / part / "files";
  for (const ListEntry& entry : entries) {
    fs::path file;
    // A name that could leave the folder is never fetched; the verifier reports it.
    if (entry.info.size == kDeleteSize || !ResourcePath(filesFolder, entry.name, &file, &why)) continue;
    Fetch fetch = Resource(files, file, entry.info.storedSize, false);
    fetch.request += u'/';
    for (char16_t unit : entry.name) fetch.request += unit == u'\\' ? u'/' : unit;
    fetch.bound = Bound::kListed;
    Add(batch, std::move(fetch));
    if (!part.empty() || entry.info.size <= kChunkedFileSize) continue;
    const std::string index = ChunkIndexResource(entry.info.digest);
    const std::size_t before = batch->size();
    Add(batch, Resource(index, ChunkStorePath(folder_, index), kMaxChunkIndexSize, true));
    if (batch->size() > before) chunkIndexes_.push_back(batch->back().file);
  }
}

void ServedTreeReader::AddPackages(const std::vector<PatchLine>& lines, std::vector<Fetch>* batch) {
  for (const PatchLine& line : lines) {
    const std::string fileName = PackageFileName(line.url);
    fs::path file;
    std::string why;
    if (!ResourcePath(folder_ / "patches", std::u16string(fileName.begin(), fileName.end()), &file, &why)) continue;
    // As the updater fetches it: the URL's path, from the tree's server when the URL names its
    // host, otherwise from that host over a connection of its own.
    const UrlParts parts = ParseUrl(std::u16string(line.url.begin(), line.url.end()));
    Fetch fetch;
    fetch.request = parts.path.empty() ? u"/" : parts.path;
    fetch.host = parts.host;
    fetch.file = file;
    fetch.maxLength = UpdateServerClient::kMaxFileLength;
    Add(batch, std::move(fetch));
  }
}

std::vector<ServedTreeReader::Fetch> ServedTreeReader::ChunkFetches() {
  std::vector<Fetch> batch;
  for (const fs::path& indexFile : chunkIndexes_) {
    std::vector<uint8_t> bytes;
    if (!ReadFetched(indexFile, kMaxChunkIndexSize, &bytes)) continue;
    const std::optional<ChunkIndex> index =
        ParseChunkIndex(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    if (!index) continue;
    for (const IndexedChunk& chunk : index->chunks) {
      const std::string name = ChunkResource(chunk.digest);
      Fetch fetch = Resource(name, ChunkStorePath(folder_, name), chunk.storedLength, false);
      fetch.bound = Bound::kIndexed;
      Add(&batch, std::move(fetch));
    }
  }
  return batch;
}

ServedTreeReader::Outcome ServedTreeReader::Read(ServedTreeFacts* facts, std::string* why) {
  facts_ = facts;
  facts->shownRoot = url_.Text();
  std::vector<Fetch> batch;
  std::vector<Got> got;
  Add(&batch, Resource("version", folder_ / "version", kMaxVersionBytes, false));
  if (!FetchAll(batch, &got)) {
    *why = gone_;
    return Outcome::kNoServer;
  }
  if (got[0] == Got::kAbsent) {
    *why =
        url_.Text() + " is not a server tree: it has no version (publish release makes one, publish sync uploads it)";
    return Outcome::kNoTree;
  }
  if (got[0] == Got::kFailed) {
    *why = "cannot read " + url_.Text() + "/version: " + facts->unfetched[folder_ / "version"];
    return Outcome::kNoServer;
  }
  // As the verifier reads it; a version that is none leaves nothing else to judge.
  std::vector<uint8_t> bytes;
  int64_t version = 0;
  std::string reason;
  if (!ReadFetched(folder_ / "version", kMaxVersionBytes, &bytes)) return Outcome::kRead;
  while (!bytes.empty() && (bytes.back() == '\n' || bytes.back() == '\r' || bytes.back() == ' ')) bytes.pop_back();
  if (!ParseNumber(std::u16string(bytes.begin(), bytes.end()), 0, INT32_MAX, &version, &reason)) return Outcome::kRead;

  batch.clear();
  for (const auto& [name, maxLength] : std::initializer_list<std::pair<std::string, uint64_t>>{
           {"fulllist", kMaxListBytes},
           {"patches\\list", kMaxPatchListBytes},
           {kManifestResource, kMaxManifestSize},
           {kManifestSignatureResource, kMaxSignatureBytes},
           {"patcher_version_new", kMaxVersionBytes},
           {"patcher\\list", kMaxListBytes},
           {"launcher\\list", kMaxListBytes},
           {"manifests\\" + std::to_string(version), kMaxManifestFileBytes}}) {
    fs::path file;
    ResourcePath(folder_, std::u16string(name.begin(), name.end()), &file, &reason);
    Add(&batch, Resource(name, file, maxLength, name != "fulllist"));
  }
  if (!FetchAll(batch, &got) || !FetchLists(static_cast<int32_t>(version))) {
    *why = gone_;
    return Outcome::kNoServer;
  }
  std::vector<PatchLine> lines;
  if (ReadFetched(folder_ / "patches" / "list", kMaxPatchListBytes, &bytes))
    lines = ParsePatchList(std::string(bytes.begin(), bytes.end()));
  if (!FetchManifests(static_cast<int32_t>(version), lines)) {
    *why = gone_;
    return Outcome::kNoServer;
  }

  batch.clear();
  AddListedFiles("fulllist", "", &batch);
  AddPackages(lines, &batch);
  AddListedFiles("list", kPatcherPart, &batch);
  AddListedFiles("list", kLauncherPart, &batch);
  if (!FetchAll(batch, &got) || !FetchAll(ChunkFetches(), &got)) {
    *why = gone_;
    return Outcome::kNoServer;
  }
  return Outcome::kRead;
}
