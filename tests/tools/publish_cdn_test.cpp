// Releases 1 to 4 synced into a bucket of a private s3rver while the console updater brings
// clients up to date through a CDN edge in front of it that keeps every answer for minutes
// (with_cdn_edge.sh): versions, manifests, lists and stored files come stale and mixed. Every
// client must end each run at a release whose files it holds byte for byte, and record nothing
// for files it did not get, also while a sync is killed at random moments and run again.

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <thread>

#include "engine/client_archive_set.h"
#include "publish_s3_fixture.h"

namespace publish_test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kReleases = 4;
// The sync of this release is killed as each of its steps begins, in turn.
constexpr int kKilledAtEveryStep = 3;
// The sync of this one at random moments.
constexpr int kKilledAtRandom = 4;
constexpr int kRandomKills = 2;
constexpr auto kSyncDeadline = std::chrono::seconds(600);

// The first name whose bytes differ between two clients, for a message.
std::string FirstDifference(const ClientImage& held, const ClientImage& release) {
  for (const auto& [key, file] : release.files) {
    const auto found = held.files.find(key);
    if (found == held.files.end()) return "lacks " + platform::Utf8FromUtf16(file.first);
    if (found->second.second != file.second) return "has other bytes in " + platform::Utf8FromUtf16(file.first);
  }
  for (const auto& [key, file] : held.files)
    if (release.files.count(key) == 0) return "has a file the release lacks: " + platform::Utf8FromUtf16(file.first);
  return "none";
}

class PublishThroughCdn : public PublishS3Fixture {
 protected:
  void SetUp() override {
    // The bucket folder with_cdn_edge.sh serves as the tree's root.
    SetUpBucket("solmere-edge");
    const char* edge = std::getenv("SOLMERE_EDGE_PORT");
    ASSERT_TRUE(edge != nullptr) << "no CDN edge: run under tests/support/with_cdn_edge.sh";
    edge_ = "127.0.0.1:";
    edge_ += edge;
    remote_ = bucket_ + "/tree";
    // patcher-cli writes its log into the working folder.
    previous_ = fs::current_path();
    fs::current_path(root_ / "scratch");
  }
  void TearDown() override {
    if (!previous_.empty()) fs::current_path(previous_);
  }

  void Release(int version) {
    std::string client = std::to_string(version);
    client.insert(client.begin(), 'c');
    PublishOk({"sample", At(client), std::to_string(version), "--files", "150", "--size-mb", "4"});
    std::vector<std::string> arguments = {"release", At("server"), At(client + "/velkar"), std::to_string(version)};
    // Packages too: patches\list is one more name a cache keeps while its bytes change.
    if (version >= 2)
      arguments.insert(arguments.end(), {"--package-from", std::to_string(version - 1), "--package-url-base",
                                         "http://127.0.0.1/patches"});
    PublishOk(arguments);
    releases_[version] = ReadClient(PathOf(client + "/velkar"));
  }

  void StartSync(testsupport::ChildProcess* sync, bool outputToPipe = false) {
    testsupport::ChildStreams streams;
    streams.outputToPipe = outputToPipe;
    streams.output = PathOf("sync.out");
    streams.error = PathOf("sync.err");
    streams.ownGroup = true;
    ASSERT_TRUE(
        sync->Start(PUBLISH_PATH, {"sync", At("server"), remote_, "--rclone-config", At("rclone.conf")}, streams))
        << "cannot start publish sync";
  }

  // Runs the sync and kills it, rclone and all, as it begins step `step` (1 to the count of
  // steps): the bucket then holds what the steps before it uploaded. Gives the count of steps.
  int KillAsStepBegins(int step) {
    testsupport::ChildProcess sync;
    StartSync(&sync, true);
    const std::string title = "step " + std::to_string(step) + " of ";
    int steps = 0;
    for (;;) {
      const std::optional<std::string> line = sync.ReadLine(kSyncDeadline);
      EXPECT_TRUE(line.has_value()) << "publish sync ended or went silent before step " << step << ": "
                                    << ReadFileText(PathOf("sync.err"));
      if (!line) return 0;
      if (line->rfind(title, 0) != 0) continue;
      steps = std::atoi(line->c_str() + title.size());
      break;
    }
    sync.Kill();
    return steps;
  }

  // The edge lets its copy of `name` expire: the next request for it reaches the bucket, while
  // the edge keeps the other names' copies.
  void Refresh(const std::string& name) {
    const ChildResult refreshed = RunChild(
        "/usr/bin/curl",
        {"-s", "-o", "/dev/null", "--max-time", "10", "-H", "X-Edge-Refresh: 1", "http://" + edge_ + "/" + name},
        root_ / "scratch");
    ASSERT_EQ(refreshed.exitCode, 0) << "the edge did not answer: " << refreshed.err;
  }
  void RefreshVersion() { Refresh("version"); }
  // `version`, and each other name whose bytes change from release to release by a toss: the
  // copies of a real edge expire each at its own moment.
  void RefreshSome(int newest, std::mt19937& random) {
    RefreshVersion();
    std::vector<std::string> names = {"release.manifest", "fulllist", "patches/list"};
    for (int behind = 1; behind < newest; ++behind) names.push_back("list_" + std::to_string(behind));
    std::bernoulli_distribution toss(0.5);
    for (const std::string& name : names)
      if (toss(random)) Refresh(name);
  }

  // A client folder holding release `version` (0: an empty folder, installed from the full list).
  std::string NewClient(int version) {
    std::string name = "client";
    name += std::to_string(++clients_);
    fs::create_directories(PathOf(name));
    if (version > 0) {
      std::string sample = std::to_string(version);
      sample.insert(sample.begin(), 'c');
      fs::copy(PathOf(sample), PathOf(name), fs::copy_options::recursive);
    }
    return name;
  }

  int32_t RecordedVersion(const std::string& client) {
    ClientArchiveSet set(ClientLayout((PathOf(client) / "patcher").u16string()), UpdateServerAddress{u"127.0.0.1", 1});
    if (!set.OpenArchives({}).allOpen()) return -1;
    return set.ReadLocalVersion();
  }

  // One run of the updater through the edge; then the client must record a release no later
  // than the bucket's newest and no earlier than before, and when it ran through or recorded
  // a new release, hold that release's files exactly.
  void Update(const std::string& client, int newest, std::optional<int> mustReach = std::nullopt) {
    const int32_t before = RecordedVersion(client);
    const ChildResult run = RunChild(
        PATCHER_CLI_PATH, {"--root", At(client), "--server", edge_, "--yes", "--connections", "2"}, root_ / "scratch");
    ASSERT_TRUE(run.started);
    ++runs_;
    failedRuns_ += run.exitCode != 0;
    const int32_t after = RecordedVersion(client);
    SCOPED_TRACE(client + " from release " + std::to_string(before) + ", exit " + std::to_string(run.exitCode));
    EXPECT_TRUE(run.exitCode == 0 || run.exitCode == 3) << run.err;
    EXPECT_GE(after, before);
    EXPECT_LE(after, newest);
    if (mustReach) {
      EXPECT_EQ(run.exitCode, 0) << run.err;
      EXPECT_EQ(after, *mustReach) << run.err;
    }
    if ((run.exitCode == 0 || after != before) && releases_.count(after) != 0) {
      const ClientImage held = ReadClient(PathOf(client + "/velkar"));
      EXPECT_TRUE(held.files == releases_.at(after).files)
          << "records release " << after << " but " << FirstDifference(held, releases_.at(after)) << "\n"
          << run.err;
    }
  }

  // The long-lived client, and a new client at each release before `newest` (and an empty one).
  void UpdateEveryClient(int newest, std::optional<int> mustReach = std::nullopt) {
    Update(steady_, newest, mustReach);
    for (int version = 0; version < newest; ++version) Update(NewClient(version), newest, mustReach);
  }
  // The long-lived client, and a new one at a release before `newest` (or an empty one).
  void UpdateTwoClients(int newest, std::mt19937& random) {
    Update(steady_, newest);
    Update(NewClient(std::uniform_int_distribution<int>(0, newest - 1)(random)), newest);
  }

  // Object for object, and as publish verify reads it over HTTP past the edge's cache.
  void ExpectTheBucketHoldsTheTree(int version) {
    EXPECT_EQ(RemoteFiles(remote_, "back"), TreeFiles("server")) << "release " << version;
    const char* direct = std::getenv("SOLMERE_EDGE_DIRECT_PORT");
    ASSERT_TRUE(direct != nullptr) << "no uncached edge: run under tests/support/with_cdn_edge.sh";
    std::string bucket = "http://127.0.0.1:";
    bucket += direct;
    const ChildResult verified = Publish({"verify", bucket});
    EXPECT_EQ(verified.exitCode, 0) << verified.out << verified.err;
    EXPECT_NE(verified.out.find("version " + std::to_string(version) + ": "), std::string::npos) << verified.out;
  }

  fs::path previous_;
  std::string edge_;
  std::string remote_;
  std::string steady_;
  std::map<int, ClientImage> releases_;
  int clients_ = 0;
  int runs_ = 0;
  int failedRuns_ = 0;
};

TEST_F(PublishThroughCdn, ClientsEndAtAReleaseTheyHoldWhileReleasesAreSyncedAndSyncsKilled) {
  std::random_device device;
  const unsigned seed = device();
  std::mt19937 random(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  double syncSeconds = 5;
  for (int version = 1; version <= kReleases; ++version) {
    SCOPED_TRACE("release " + std::to_string(version));
    Release(version);
    if (version == 1) steady_ = NewClient(0);
    // Killed between two steps, the bucket left as the kill found it: the clients read it so.
    for (int step = 2, steps = 2; version == kKilledAtEveryStep && step <= steps; ++step) {
      steps = KillAsStepBegins(step);
      ASSERT_GT(steps, 0);
      std::printf("release %d: sync killed as step %d of %d began\n", version, step, steps);
      RefreshSome(version, random);
      UpdateTwoClients(version, random);
    }
    // And at random moments, within a step as well.
    for (int kill = 0; version == kKilledAtRandom && kill < kRandomKills; ++kill) {
      testsupport::ChildProcess sync;
      StartSync(&sync);
      // Within the time the last whole sync took: a rerun has less to upload.
      std::uniform_real_distribution<double> moment(0.05 * syncSeconds, 0.95 * syncSeconds);
      const double after = moment(random);
      std::this_thread::sleep_for(std::chrono::duration<double>(after));
      const bool ended = sync.Wait(std::chrono::milliseconds(0)).has_value();
      sync.Kill();
      std::printf("release %d: sync killed after %.1f s%s\n", version, after, ended ? " (it had ended)" : "");
      RefreshSome(version, random);
      UpdateTwoClients(version, random);
    }
    // A sync to its end while clients update, each run reading what the bucket holds then.
    testsupport::ChildProcess sync;
    const auto started = Clock::now();
    StartSync(&sync);
    std::optional<testsupport::ChildExit> ended;
    std::atomic<bool> done{false};
    std::thread waiter([&] {
      ended = sync.Wait(kSyncDeadline);
      syncSeconds = std::chrono::duration<double>(Clock::now() - started).count();
      done = true;
    });
    do {
      RefreshSome(version, random);
      UpdateTwoClients(version, random);
    } while (!done);
    waiter.join();
    ASSERT_TRUE(ended.has_value()) << "publish sync did not end within " << kSyncDeadline.count() << " s";
    ASSERT_EQ(ended->exitCode, 0) << ReadFileText(PathOf("sync.err"));
    std::printf("release %d: synced in %.1f s\n", version, syncSeconds);
    ExpectTheBucketHoldsTheTree(version);
    // Once the edge's version is the bucket's, every client reaches it, whatever else it keeps.
    RefreshVersion();
    UpdateEveryClient(version, version);
  }
  // The edge did give stale copies: the updater had to ask past it.
  std::size_t pastTheEdge = 0;
  std::ifstream log(std::getenv("SOLMERE_EDGE_ACCESS_LOG"));
  for (std::string line; std::getline(log, line);) pastTheEdge += line.find("?release=") != std::string::npos;
  EXPECT_GT(pastTheEdge, 0u) << "no stale copy was ever passed by: the edge kept nothing";
  std::printf("%d updater runs (%d ended with a server error), %zu requests past the edge's copies\n", runs_,
              failedRuns_, pastTheEdge);
}

}  // namespace
}  // namespace publish_test
