#pragma once
// publish against a bucket of the private s3rver that with_s3rver.sh starts, through the real
// rclone: a configuration file naming the server as the remote "s3", and the bucket of a test.

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "publish_fixture.h"

namespace publish_test {

class PublishS3Fixture : public PublishFixture {
 protected:
  // Makes the bucket `bucket` (3 to 63 lowercase letters, digits and "-").
  void SetUpBucket(const std::string& bucket) {
    PublishFixture::SetUp();
    const char* port = std::getenv("SOLMERE_S3_PORT");
    const char* key = std::getenv("SOLMERE_S3_KEY");
    ASSERT_TRUE(port && key) << "no S3 server: run under tests/support/with_s3rver.sh";
    std::ofstream(PathOf("rclone.conf")) << "[s3]\ntype = s3\nprovider = Other\naccess_key_id = " << key
                                         << "\nsecret_access_key = " << key << "\nendpoint = http://127.0.0.1:" << port
                                         << "\n";
    bucket_ = "s3:" + bucket;
    Rclone({"mkdir", bucket_});
  }

  ChildResult Rclone(std::vector<std::string> arguments) {
    arguments.insert(arguments.end(), {"--config", At("rclone.conf")});
    const ChildResult result = RunChild("/usr/bin/rclone", arguments, root_ / "scratch");
    EXPECT_TRUE(result.started) << "cannot start rclone";
    EXPECT_EQ(result.exitCode, 0) << arguments[0] << ": " << result.err;
    return result;
  }

  // The objects below `remote` as files of the folder `folder` (under the test's folder).
  std::map<std::string, std::string> RemoteFiles(const std::string& remote, const std::string& folder) {
    fs::remove_all(PathOf(folder));
    // --fast-list: s3rver leaves nested folders out of a folder's listing.
    Rclone({"copy", "--fast-list", remote, At(folder)});
    return TreeFiles(folder);
  }

  std::string bucket_;
};

}  // namespace publish_test
