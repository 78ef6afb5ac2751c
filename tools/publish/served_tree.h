#pragma once
// A published tree read back over HTTP into a folder laid out like the tree, so that verify
// checks it as it checks a folder. It fetches what the updater would read, following what
// each resource names: version, fulllist and its stored files, the chunk indexes of large
// files and their chunks, list_1 onwards as far as they exist (and all that release.manifest
// names), patches\list and its packages, release.manifest and its signature, the updater's
// own files, and manifests\ where the server serves it (a bucket does, nginx does not).

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "formats/patch_list.h"
#include "net/update_server_client.h"
#include "tree_url.h"
#include "tree_verifier.h"

class ServedTreeReader {
 public:
  enum class Outcome {
    kRead,      // the folder holds what the server served; the facts say what it could not give
    kNoServer,  // the server did not answer for version
    kNoTree,    // the server has no version: no tree there
  };

  // `folder` is new and empty; names from the server's lists never lead outside it.
  ServedTreeReader(TreeUrl url, std::filesystem::path folder);
  ~ServedTreeReader();
  ServedTreeReader(const ServedTreeReader&) = delete;
  ServedTreeReader& operator=(const ServedTreeReader&) = delete;

  // Fetches the tree; beside kRead, one line for the operator in `why`.
  Outcome Read(ServedTreeFacts* facts, std::string* why);

 private:
  struct Fetch;
  // The whole file; none on the server; failed (the facts say why); the server went away.
  enum class Got : uint8_t { kFile, kAbsent, kFailed, kGone };
  struct Fetched {
    Got got;
    std::string reason;  // kFailed, kGone
  };

  // The fetch of a resource named with "\" into `file`.
  Fetch Resource(std::string_view resource, const std::filesystem::path& file, uint64_t maxLength, bool optional) const;
  // Adds a fetch to `batch` unless its file was fetched or tried already.
  void Add(std::vector<Fetch>* batch, Fetch fetch);
  // Runs a batch on several connections; false once the server stopped answering.
  bool FetchAll(const std::vector<Fetch>& batch, std::vector<Got>* got);
  // Fetches into the fetch's file; touches nothing shared but the client.
  Fetched FetchOne(const Fetch& fetch);
  // The file was fetched whole.
  bool Have(const std::filesystem::path& file) const;
  bool ReadFetched(const std::filesystem::path& file, uint64_t maxBytes, std::vector<uint8_t>* bytes) const;
  bool FetchLists(int32_t version);
  bool FetchManifests(int32_t version, const std::vector<PatchLine>& lines);
  // The stored files of fulllist (`part` empty, with the chunk indexes of large files) or of
  // the list of the updater's part ("patcher").
  void AddListedFiles(const std::string& list, const std::string& part, std::vector<Fetch>* batch);
  void AddPackages(const std::vector<PatchLine>& lines, std::vector<Fetch>* batch);
  // The chunks the fetched chunk indexes name.
  std::vector<Fetch> ChunkFetches();

  const TreeUrl url_;
  const std::filesystem::path folder_;
  UpdateServerClient client_;
  ServedTreeFacts* facts_ = nullptr;
  // Files fetched or tried, so that each is fetched once.
  std::map<std::filesystem::path, Got> tried_;
  std::vector<std::filesystem::path> chunkIndexes_;
  // Why the server stopped answering, once it has.
  std::string gone_;
};
