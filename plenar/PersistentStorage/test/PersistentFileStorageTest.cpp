#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <sys/stat.h>

#include "PersistentFileStorage.h"
#include "PersistentFileStorageImpl.h"
#include "SecureStorageUtils.h"
#include "StorageTestFixture.h"

namespace {

using plenar::PersistentFileStorage;
using plenar::PersistentFileStorageIf;
using plenar::PersistentFileStorageImpl;
using storage_test::Bytes;
using storage_test::Exists;
using storage_test::ModeOf;
using storage_test::ReadFile;
using storage_test::SampleImage;
using storage_test::ToBytes;
using storage_test::WriteFile;

std::string Repeated(const std::string& text, int times) {
  std::string repeated;
  for (int i = 0; i < times; ++i) repeated += text;
  return repeated;
}

const char* const kAbcSha256 = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// The real back end, with a switch that makes its next Store fail as a full disk would.
class FailingBackEnd : public PersistentFileStorageIf {
 public:
  int Store(const std::string& key, const Bytes& data) const override {
    if (fail_next_store_) {
      fail_next_store_ = false;
      return 3;
    }
    return real_.Store(key, data);
  }
  int Load(const std::string& key, Bytes& data) const override { return real_.Load(key, data); }
  int Unstore(const std::string& key) const override { return real_.Unstore(key); }

  mutable bool fail_next_store_ = false;

 private:
  PersistentFileStorageImpl real_;
};

class PersistentFileStorageTest : public storage_test::StorageTest {
 protected:
  // Stores `image` under `key` with a fresh object, as one run of the daemon would.
  void StoreFresh(const std::string& key, const Bytes& image) {
    PersistentFileStorage storage;
    ASSERT_EQ(storage.Store(key, image), 0);
  }
  // Loads `key` with a fresh object (nothing remembered) and returns the result and the log.
  int LoadFresh(const std::string& key, Bytes& data, std::string& log) {
    PersistentFileStorage storage;
    StartCapture();
    const int result = storage.Load(key, data);
    log = EndCapture();
    return result;
  }
};

TEST_F(PersistentFileStorageTest, StoredImageLoadsBackInANewRun) {
  const Bytes manifests = SampleImage(70000, 1);
  const Bytes capabilities = SampleImage(5000, 2);
  StartCapture();
  {
    PersistentFileStorage storage;
    EXPECT_EQ(storage.Store("manifest-cache", manifests), 0);
    EXPECT_EQ(storage.Store("capability-cache", capabilities), 0);
  }
  const std::string log = EndCapture();
  EXPECT_NE(log.find("TEE Secure Storage initialize result: 0"), std::string::npos) << log;
  EXPECT_NE(log.find("Entering PersistentFileStorage::Store()"), std::string::npos) << log;
  EXPECT_NE(
      log.find("PersistantFileStorage: Storing file to KVS with identifier manifest-cache and size 70000"),
      std::string::npos)
      << log;
  EXPECT_NE(log.find("Exiting PersistentFileStorage::Store()"), std::string::npos) << log;
  EXPECT_NE(log.find("Deinitializing TEE Secure Storage"), std::string::npos) << log;

  EXPECT_EQ(ReadFile(RecordPath("manifest-cache")), std::string(manifests.begin(), manifests.end()));
  EXPECT_EQ(ReadFile(SizePath("manifest-cache")), "70000");
  EXPECT_EQ(ReadFile(SizePath("capability-cache")), "5000");
  EXPECT_EQ(ReadFile(SlotPath(0)).size(), 32u);
  EXPECT_EQ(ReadFile(SlotPath(1)).size(), 32u);
  for (const std::string& path :
       {RecordPath("manifest-cache"), SizePath("manifest-cache"), SlotPath(0), RecordPath("capability-cache"),
        SizePath("capability-cache"), SlotPath(1)}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(ModeOf(path), 0600u);
  }

  Bytes loaded;
  std::string loadLog;
  EXPECT_EQ(LoadFresh("manifest-cache", loaded, loadLog), 0);
  EXPECT_EQ(loaded, manifests);
  EXPECT_NE(loadLog.find("PersistantFileStorage: Loading manifest-cache using size 70000"), std::string::npos)
      << loadLog;
  EXPECT_NE(loadLog.find("Securely storaged digest successfully checked for manifest-cache: digest="),
            std::string::npos)
      << loadLog;
  EXPECT_NE(loadLog.find("Exiting PersistentFileStorage::Load()"), std::string::npos) << loadLog;
  EXPECT_EQ(LoadFresh("capability-cache", loaded, loadLog), 0);
  EXPECT_EQ(loaded, capabilities);
}

// The logged digest reads as sha256sum prints it (kAbcSha256 is `printf abc | sha256sum`), on saving and on
// loading.
TEST_F(PersistentFileStorageTest, DigestIsSha256LoggedInHex) {
  PersistentFileStorage storage;
  StartCapture();
  ASSERT_EQ(storage.Store("manifest-cache", ToBytes("abc")), 0);
  const std::string log = EndCapture();
  EXPECT_NE(log.find("Digest stored in Secure Storage for manifest-cache: digest=" + std::string(kAbcSha256) +
                     "\n"),
            std::string::npos)
      << log;
  Bytes loaded;
  std::string loadLog;
  EXPECT_EQ(LoadFresh("manifest-cache", loaded, loadLog), 0);
  EXPECT_NE(loadLog.find("Securely storaged digest successfully checked for manifest-cache: digest=" +
                         std::string(kAbcSha256) + "\n"),
            std::string::npos)
      << loadLog;
  EXPECT_EQ(plenar::secure_storage_utils::DigestText({0x00, 0x0f, 0xa0, 0xff}), "000fa0ff");
  Bytes expected;
  for (size_t i = 0; i < 64; i += 2) {
    expected.push_back(
        static_cast<unsigned char>(std::stoi(std::string(kAbcSha256).substr(i, 2), nullptr, 16)));
  }
  EXPECT_EQ(ToBytes(ReadFile(SlotPath(0))), expected);
}

TEST_F(PersistentFileStorageTest, SameImageIsNotWrittenAgain) {
  const Bytes image = SampleImage(3000, 3);
  PersistentFileStorage storage;
  ASSERT_EQ(storage.Store("manifest-cache", image), 0);
  // Removed behind the storage's back: a skipped store leaves them removed.
  ASSERT_EQ(::unlink(SlotPath(0).c_str()), 0);
  ASSERT_EQ(::unlink(RecordPath("manifest-cache").c_str()), 0);
  StartCapture();
  EXPECT_EQ(storage.Store("manifest-cache", image), 0);
  const std::string log = EndCapture();
  EXPECT_NE(log.find("Exact copy of file manifest-cache is already stored in Persistent storage. Skipping "
                     "overwriting"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("Storing digest to Secure Storage"), std::string::npos) << log;
  EXPECT_FALSE(Exists(SlotPath(0)));
  EXPECT_FALSE(Exists(RecordPath("manifest-cache")));

  const Bytes changed = SampleImage(3000, 4);
  EXPECT_EQ(storage.Store("manifest-cache", changed), 0);
  EXPECT_EQ(ReadFile(RecordPath("manifest-cache")), std::string(changed.begin(), changed.end()));
}

TEST_F(PersistentFileStorageTest, LoadedImageIsNotWrittenAgain) {
  const Bytes image = SampleImage(2000, 5);
  StoreFresh("capability-cache", image);
  PersistentFileStorage storage;
  Bytes loaded;
  ASSERT_EQ(storage.Load("capability-cache", loaded), 0);
  ASSERT_EQ(::unlink(SlotPath(1).c_str()), 0);
  StartCapture();
  EXPECT_EQ(storage.Store("capability-cache", image), 0);
  const std::string log = EndCapture();
  EXPECT_NE(log.find("Exact copy of file capability-cache"), std::string::npos) << log;
  EXPECT_FALSE(Exists(SlotPath(1)));
}

TEST_F(PersistentFileStorageTest, KeyWithoutDigestSlotIsNotStored) {
  PersistentFileStorage storage;
  EXPECT_EQ(storage.Store("other-cache", ToBytes("data")), 1);
  EXPECT_FALSE(Exists(RecordPath("other-cache")));
  EXPECT_FALSE(Exists(root_.Path() + "/var/lib/adaptive/tee-secstorage"));
  Bytes data = ToBytes("stale");
  EXPECT_EQ(storage.Load("other-cache", data), 1);
  EXPECT_TRUE(data.empty());
}

TEST_F(PersistentFileStorageTest, NeverStoredKeyIsNotFound) {
  Bytes data = ToBytes("stale");
  std::string log;
  EXPECT_EQ(LoadFresh("manifest-cache", data, log), 1);
  EXPECT_TRUE(data.empty());
  EXPECT_NE(log.find("PersistantFileStorage: Requested key not found from KVS"), std::string::npos) << log;
}

TEST_F(PersistentFileStorageTest, EmptyImageIsRefusedAndKeepsTheStoredOne) {
  const Bytes image = SampleImage(1000, 6);
  StoreFresh("manifest-cache", image);
  const std::string digestBefore = ReadFile(SlotPath(0));
  PersistentFileStorage storage;
  StartCapture();
  EXPECT_EQ(storage.Store("manifest-cache", Bytes()), 2);
  const std::string log = EndCapture();
  EXPECT_NE(log.find("PersistantFileStorage: No data to store, given content is empty"), std::string::npos)
      << log;
  EXPECT_EQ(ReadFile(SlotPath(0)), digestBefore);
  Bytes loaded;
  std::string loadLog;
  EXPECT_EQ(LoadFresh("manifest-cache", loaded, loadLog), 0);
  EXPECT_EQ(loaded, image);
}

// Each case damages a stored "manifest-cache" record in one way. A damaged record must never be handed
// out: the load fails with the given result and message, `data` stays empty and, where the record cannot
// be trusted any more, it is removed so that the next start begins with an empty cache.
TEST_F(PersistentFileStorageTest, DamagedRecordsAreRefusedAndRemoved) {
  const Bytes image = SampleImage(9000, 7);
  const std::string original(image.begin(), image.end());
  const struct {
    const char* name;
    std::function<void(const PersistentFileStorageTest&)> damage;
    int result;
    std::string message;
    bool removed;
  } cases[] = {
      {"image truncated",
       [&](const PersistentFileStorageTest& t) {
         WriteFile(t.RecordPath("manifest-cache"), original.substr(0, 4096));
       },
       5, "PersistantFileStorage: The size record of manifest-cache says 9000 bytes; 4096 bytes are stored",
       true},
      {"image extended",
       [&](const PersistentFileStorageTest& t) {
         WriteFile(t.RecordPath("manifest-cache"), original + "tail");
       },
       5, "PersistentFilestorage: Digest mismatch for manifest-cache: from file=", true},
      {"image truncated together with its size record",
       [&](const PersistentFileStorageTest& t) {
         WriteFile(t.RecordPath("manifest-cache"), original.substr(0, 4096));
         WriteFile(t.SizePath("manifest-cache"), "4096");
       },
       5, "PersistentFilestorage: Digest mismatch for manifest-cache: from file=", true},
      {"one image byte changed",
       [&](const PersistentFileStorageTest& t) {
         std::string changed = original;
         changed[5000] = static_cast<char>(changed[5000] ^ 0x01);
         WriteFile(t.RecordPath("manifest-cache"), changed);
       },
       5, "PersistentFilestorage: Digest mismatch for manifest-cache: from file=", true},
      {"image missing",
       [](const PersistentFileStorageTest& t) { ::unlink(t.RecordPath("manifest-cache").c_str()); }, 1,
       "PersistantFileStorage: Removing incomplete record with identifier manifest-cache from KVS", true},
      {"secure digest replaced",
       [](const PersistentFileStorageTest& t) { WriteFile(t.SlotPath(0), std::string(32, '\x01')); }, 5,
       ",  from SecStorage=" + Repeated("01", 32), true},
      {"secure digest cut short",
       [](const PersistentFileStorageTest& t) {
         WriteFile(t.SlotPath(0), ReadFile(t.SlotPath(0)).substr(0, 31));
       },
       5, "PersistentFilestorage: Digest mismatch for manifest-cache", true},
      // The secure storage cannot be read: an error of the secure storage, not a proof of damage.
      {"secure digest missing", [](const PersistentFileStorageTest& t) { ::unlink(t.SlotPath(0).c_str()); },
       3, "Secure Storage error: 3", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StoreFresh("manifest-cache", image);
    c.damage(*this);
    Bytes loaded = ToBytes("stale");
    std::string log;
    EXPECT_EQ(LoadFresh("manifest-cache", loaded, log), c.result);
    EXPECT_TRUE(loaded.empty());
    EXPECT_NE(log.find(c.message), std::string::npos) << log;
    EXPECT_EQ(Exists(RecordPath("manifest-cache")), !c.removed);
    EXPECT_EQ(Exists(SizePath("manifest-cache")), !c.removed);
    if (c.removed) {
      EXPECT_EQ(LoadFresh("manifest-cache", loaded, log), 1);
      EXPECT_NE(log.find("Requested key not found from KVS"), std::string::npos) << log;
    }
    // The other record is untouched by the damage of this one.
    ::unlink(RecordPath("manifest-cache").c_str());
    ::unlink(SizePath("manifest-cache").c_str());
  }
}

// The size record is written after the image, so a save cut short leaves an intact image with a missing or
// stale size record. The digest tells that the bytes are an image that was saved; the record is mended.
TEST_F(PersistentFileStorageTest, IntactImageWithADamagedSizeRecordIsUsedAndTheRecordMended) {
  const Bytes image = SampleImage(9000, 7);
  const struct {
    const char* name;
    const char* sizeRecord;  // nullptr: missing
    std::string message;
  } cases[] = {
      {"missing", nullptr, "The size record of manifest-cache is missing; 9000 bytes are stored"},
      {"not a number", "9000 bytes", "The size record of manifest-cache cannot be read: "},
      {"beyond 32 bits", "4294967296", "The size record of manifest-cache cannot be read: "},
      {"claims 4 GiB", "4294967295", "The size record of manifest-cache says 4294967295 bytes"},
      {"stale", "70000", "The size record of manifest-cache says 70000 bytes; 9000 bytes are stored"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StoreFresh("manifest-cache", image);
    if (c.sizeRecord == nullptr) {
      ::unlink(SizePath("manifest-cache").c_str());
    } else {
      WriteFile(SizePath("manifest-cache"), c.sizeRecord);
    }
    Bytes loaded;
    std::string log;
    EXPECT_EQ(LoadFresh("manifest-cache", loaded, log), 0) << log;
    EXPECT_EQ(loaded, image);
    EXPECT_NE(log.find(c.message), std::string::npos) << log;
    EXPECT_EQ(ReadFile(SizePath("manifest-cache")), "9000");
  }
}

TEST_F(PersistentFileStorageTest, MismatchLogShowsBothDigests) {
  StoreFresh("manifest-cache", ToBytes("abc"));
  WriteFile(SlotPath(0), std::string(32, '\x02'));
  Bytes loaded;
  std::string log;
  ASSERT_EQ(LoadFresh("manifest-cache", loaded, log), 5);
  EXPECT_NE(log.find("PersistentFilestorage: Digest mismatch for manifest-cache: from file=" +
                     std::string(kAbcSha256) + ",  from SecStorage=" + Repeated("02", 32)),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("PersistantFileStorage: Removing record with identifier manifest-cache from KVS"),
            std::string::npos)
      << log;
}

// The digest goes to the secure storage before the image: when the image write then fails, the stored
// image is the one before. A later store of that image must write again instead of trusting its memory.
TEST_F(PersistentFileStorageTest, FailedImageWriteIsNotRememberedAsStored) {
  const Bytes first = SampleImage(4000, 8);
  const Bytes second = SampleImage(4000, 9);
  auto backEnd = std::make_shared<FailingBackEnd>();
  {
    PersistentFileStorage storage(backEnd);
    ASSERT_EQ(storage.Store("manifest-cache", first), 0);
    backEnd->fail_next_store_ = true;
    EXPECT_EQ(storage.Store("manifest-cache", second), 3);
    EXPECT_EQ(storage.Store("manifest-cache", first), 0);
  }
  Bytes loaded;
  std::string log;
  EXPECT_EQ(LoadFresh("manifest-cache", loaded, log), 0) << log;
  EXPECT_EQ(loaded, first);
}

// A load that finds the record gone or damaged must also drop the memory of the last store; otherwise
// the same image would never be written again and the cache would be lost at every restart.
TEST_F(PersistentFileStorageTest, FailedLoadForgetsTheStoredImage) {
  const Bytes image = SampleImage(4000, 10);
  PersistentFileStorage storage;
  ASSERT_EQ(storage.Store("capability-cache", image), 0);
  WriteFile(RecordPath("capability-cache"), "garbage");
  Bytes loaded;
  EXPECT_EQ(storage.Load("capability-cache", loaded), 5);
  EXPECT_EQ(storage.Store("capability-cache", image), 0);
  EXPECT_EQ(ReadFile(RecordPath("capability-cache")), std::string(image.begin(), image.end()));
  std::string log;
  EXPECT_EQ(LoadFresh("capability-cache", loaded, log), 0) << log;
  EXPECT_EQ(loaded, image);
}

// A save writes four times: the previous digest, the new digest, the image, its size record. Whichever
// write fails (a directory in the way fails the rename the stand-ins write with, as a full or read-only
// store would) and whatever that leaves behind, the next start loads the old image or the new one. The
// state after a failed write is also the state after a kill just before it.
TEST_F(PersistentFileStorageTest, SaveThatFailsAtAnyWriteLeavesALoadableImage) {
  const Bytes oldImage = SampleImage(6000, 20);
  const Bytes newImage = SampleImage(6500, 21);
  const struct {
    const char* name;
    std::function<std::string(const PersistentFileStorageTest&)> path;
    const Bytes* loads;
  } cases[] = {
      {"previous digest", [](const PersistentFileStorageTest& t) { return t.SlotPath(2); }, &oldImage},
      {"new digest", [](const PersistentFileStorageTest& t) { return t.SlotPath(0); }, &oldImage},
      {"image", [](const PersistentFileStorageTest& t) { return t.RecordPath("manifest-cache"); }, &oldImage},
      {"size record", [](const PersistentFileStorageTest& t) { return t.SizePath("manifest-cache"); },
       &newImage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      PersistentFileStorage storage;
      ASSERT_EQ(storage.Store("manifest-cache", oldImage), 0);
      const std::string blocked = c.path(*this);
      const std::string kept = ReadFile(blocked);
      ::unlink(blocked.c_str());
      ASSERT_EQ(::mkdir(blocked.c_str(), 0700), 0);
      StartCapture();
      EXPECT_EQ(storage.Store("manifest-cache", newImage), 3);
      const std::string log = EndCapture();
      EXPECT_NE(log.find("Is a directory"), std::string::npos) << "the reason is not logged:\n" << log;
      // The way is clear again at the next start; a write that failed left the old content in place.
      ::rmdir(blocked.c_str());
      if (!Exists(blocked)) WriteFile(blocked, kept);
    }
    Bytes loaded;
    std::string log;
    EXPECT_EQ(LoadFresh("manifest-cache", loaded, log), 0) << log;
    EXPECT_TRUE(loaded == *c.loads) << log;
    // And the next save after that one works and is what loads.
    StoreFresh("manifest-cache", newImage);
    EXPECT_EQ(LoadFresh("manifest-cache", loaded, log), 0) << log;
    EXPECT_TRUE(loaded == newImage);
    for (const std::string& path :
         {RecordPath("manifest-cache"), SizePath("manifest-cache"), SlotPath(0), SlotPath(2)}) {
      ::unlink(path.c_str());
    }
  }
}

TEST_F(PersistentFileStorageTest, UnstoreRemovesTheRecord) {
  StoreFresh("manifest-cache", ToBytes("image"));
  PersistentFileStorage storage;
  EXPECT_EQ(storage.Unstore("manifest-cache"), 0);
  EXPECT_FALSE(Exists(RecordPath("manifest-cache")));
  EXPECT_FALSE(Exists(SizePath("manifest-cache")));
  EXPECT_EQ(storage.Unstore("manifest-cache"), 1);
}

TEST_F(PersistentFileStorageTest, UnwritableSecureStorageFailsTheStoreWithoutWritingTheImage) {
  root_.WriteFile("var/lib/adaptive/tee-secstorage/area2", "not a directory");
  PersistentFileStorage storage;
  StartCapture();
  EXPECT_EQ(storage.Store("manifest-cache", ToBytes("image")), 3);
  const std::string log = EndCapture();
  EXPECT_NE(log.find("Secure Storage error: 5"), std::string::npos) << log;
  EXPECT_FALSE(Exists(RecordPath("manifest-cache")));
}

}  // namespace
