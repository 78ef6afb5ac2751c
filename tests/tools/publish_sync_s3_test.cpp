// publish sync into a bucket of a private s3rver (with_s3rver.sh) through the real rclone: the
// bucket holds the tree's objects, byte for byte, chunks cached for good and all else no-cache.

#include <map>
#include <sstream>
#include <string>

#include "publish_s3_fixture.h"

namespace publish_test {
namespace {

class PublishSyncS3 : public PublishS3Fixture {
 protected:
  void SetUp() override {
    // One server for every test of the program: a bucket of the test's own.
    std::string bucket = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : bucket)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    SetUpBucket(bucket);
  }

  // Each object's Cache-Control as the server keeps it, from rclone's listing (one object a line).
  std::map<std::string, std::string> CacheControls() {
    const ChildResult listing = Rclone({"lsjson", "-R", "--files-only", "--metadata", bucket_ + "/tree"});
    std::map<std::string, std::string> headers;
    std::istringstream lines(listing.out);
    for (std::string line; std::getline(lines, line);) {
      const auto field = [&](const std::string& key) {
        const std::size_t start = line.find("\"" + key + "\":\"");
        if (start == std::string::npos) return std::string("(none)");
        const std::size_t from = start + key.size() + 4;
        return line.substr(from, line.find('"', from) - from);
      };
      if (line.find("\"Path\"") != std::string::npos) headers[field("Path")] = field("cache-control");
    }
    return headers;
  }
};

TEST_F(PublishSyncS3, TheBucketHoldsTheTreeWithItsCachingHeaders) {
  for (int version = 1; version <= 2; ++version) {
    ReleaseSample(version, 4);
    PublishOk({"sync", At("server"), bucket_ + "/tree", "--rclone-config", At("rclone.conf")});
    const std::map<std::string, std::string> tree = TreeFiles("server");
    EXPECT_EQ(RemoteFiles(bucket_ + "/tree", "back"), tree) << "release " << version;
    const std::map<std::string, std::string> headers = CacheControls();
    EXPECT_EQ(headers.size(), tree.size());
    std::size_t chunks = 0;
    for (const auto& [name, header] : headers) {
      const bool immutable = name.rfind("chunks/", 0) == 0;
      chunks += immutable;
      EXPECT_EQ(header, immutable ? "public, max-age=31536000, immutable" : "no-cache") << name;
    }
    EXPECT_GT(chunks, 0u) << "the sample made no chunks: the immutable header went untested";
  }
}

}  // namespace
}  // namespace publish_test
