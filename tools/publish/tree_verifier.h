#pragma once
// Checks a server tree as the updater will read it: every stored file, chunk index and
// chunk, every change list and package, the release manifest and its signature, and the
// updater's own files. One line on stderr per problem, then the counts.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "formats/file_list.h"
#include "formats/patch_list.h"
#include "formats/release_signature.h"
#include "stored_form.h"

// The most verify reads of each kind of resource: the tree, a folder or a web server, is not
// trusted to keep its lengths reasonable.
inline constexpr uint64_t kMaxVersionBytes = 64;
inline constexpr uint64_t kMaxListBytes = 1ull << 30;
inline constexpr uint64_t kMaxPatchListBytes = 1ull << 24;
inline constexpr uint64_t kMaxSignatureBytes = 1024;
inline constexpr uint64_t kMaxManifestFileBytes = 1ull << 30;

// What a tree read back from a web server (served_tree.h) holds besides its files.
struct ServedTreeFacts {
  // The server as messages name it, in place of the folder that holds the copy.
  std::string shownRoot;
  // Files of resources the server had but that could not be brought, with the reason.
  std::map<std::filesystem::path, std::string> unfetched;
  // The highest N of a list_N the server holds or its release.manifest names: without
  // manifests\ (which nginx hides) it stands for the oldest release.
  int64_t lastList = 0;
};

class TreeVerifier {
 public:
  // `served`: the folder is a copy of a served tree (null for a tree on disk); must outlive Run.
  TreeVerifier(std::filesystem::path root, std::optional<PublicKey> key, const ServedTreeFacts* served = nullptr)
      : root_(std::move(root)), key_(key), served_(served) {}

  // Reports every problem and the summary line (and their JSON fields); the number of problems.
  std::size_t Run();

 private:
  void Problem(std::string text);
  // True, with the reason, for a resource the server had but that could not be brought.
  bool Unfetched(const std::filesystem::path& path, std::string* why) const;
  // A file of the tree as ReadFileBytes reads it, or an unfetched resource's reason.
  bool Read(const std::filesystem::path& path, uint64_t maxBytes, std::vector<uint8_t>* bytes, std::string* why);
  // The file is there, or the server had it.
  bool Present(const std::filesystem::path& path) const;
  bool ReadVersionText(const std::string& name, int32_t* version);
  bool CheckContents(const std::string& what, const std::vector<uint8_t>& stored, const FileInfo& info);
  void CheckStoredFiles();
  void CheckChunkStore();
  void CheckChunkIndex(const std::u16string& fileName, const FileInfo& info);
  void CheckChangeLists();
  void CheckPackages();
  void CheckPackage(const PatchLine& line);
  // The records a package of `line` must hold, from the manifests of its releases, or when a
  // served tree has none, from the change list of its from-release; false when unknown.
  bool ExpectedRecords(const PatchLine& line, const std::string& what, std::map<std::u16string, FileInfo>* expected);
  void CheckReleaseManifest();
  void CheckProgramFiles(const std::string& part, int32_t patcherVersion);

  std::filesystem::path root_;
  std::optional<PublicKey> key_;
  const ServedTreeFacts* served_;
  // A served tree without manifests\ (nginx hides it): the checks against them are left out.
  bool withoutManifests_ = false;
  std::size_t problems_ = 0;
  std::size_t chunkIndexes_ = 0;
  int32_t version_ = 0;
  std::map<std::u16string, FileInfo> fullList_;  // by exact name
  std::vector<uint8_t> stored_;
  std::vector<uint8_t> contents_;
  StoredFormReader reader_;
};
