/*
 * Tests the key-value back end on its own, with no digests: a round trip for any key, refusal of
 * empty data, keys that would lead outside the storage directory, a write that fails halfway, and
 * Unstore needing both halves. The StorageTest fixture supplies the record, size and slot paths
 * under root_ and the log capture. The tests change and check files directly to set up or observe
 * each state.
 */
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>

#include "PersistentFileStorageImpl.h"
#include "StorageTestFixture.h"

namespace {

using plenar::PersistentFileStorageImpl;
using storage_test::Bytes;
using storage_test::Exists;
using storage_test::ReadFile;
using storage_test::ToBytes;

class PersistentFileStorageImplTest : public storage_test::StorageTest {
 protected:
  // The object holds only its names, so each call opens the storage anew and no state carries over
  // between calls.
  PersistentFileStorageImpl storage_;
};

TEST_F(PersistentFileStorageImplTest, AnyKeyRoundTripsWithoutDigest) {
  ASSERT_EQ(storage_.Store("any-key", ToBytes("value")), 0);
  EXPECT_EQ(ReadFile(RecordPath("any-key")), "value");
  // The size record holds the byte count as text, which is 5 for "value".
  EXPECT_EQ(ReadFile(SizePath("any-key")), "5");
  // No secure storage directory appears, because only PersistentFileStorage writes digests.
  EXPECT_FALSE(Exists(root_.Path() + "/var/lib/adaptive/tee-secstorage"));
  Bytes loaded;
  EXPECT_EQ(storage_.Load("any-key", loaded), 0);
  EXPECT_EQ(loaded, ToBytes("value"));
}

TEST_F(PersistentFileStorageImplTest, EmptyDataIsNothingToStore) {
  StartCapture();
  EXPECT_EQ(storage_.Store("k", Bytes()), 2);
  const std::string log = EndCapture();
  EXPECT_NE(log.find("PersistantFileStorage: No data to store, given content is empty"), std::string::npos)
      << log;
  EXPECT_FALSE(Exists(RecordPath("k")));
}

TEST_F(PersistentFileStorageImplTest, KeysOutsideTheStorageDirectoryAreRefused) {
  // Each of these keys would name a path outside the storage directory. Store must fail with 3,
  // and Load then finds no bytes, so it gives 1.
  for (const char* key : {"../escaped", "a/b", ".."}) {
    SCOPED_TRACE(key);
    StartCapture();
    EXPECT_EQ(storage_.Store(key, ToBytes("value")), 3);
    const std::string log = EndCapture();
    EXPECT_NE(log.find("error PersistantFileStorage: Storing " + std::string(key) +
                       " in the key-value storage failed: "),
              std::string::npos)
        << log;
    Bytes loaded;
    EXPECT_EQ(storage_.Load(key, loaded), 1);
  }
  // Neither half of "../escaped" reached the directory above.
  EXPECT_FALSE(Exists(root_.Path() + "/var/lib/adaptive/per/escaped"));
  EXPECT_FALSE(Exists(root_.Path() + "/var/lib/adaptive/per/escaped-size"));
}

TEST_F(PersistentFileStorageImplTest, FailingWriteIsAStorageError) {
  ASSERT_EQ(storage_.Store("k", ToBytes("old")), 0);
  // A directory in place of the size record makes its write fail after the image was written.
  ASSERT_EQ(::unlink(SizePath("k").c_str()), 0);
  ASSERT_EQ(::mkdir(SizePath("k").c_str(), 0700), 0);
  StartCapture();
  EXPECT_EQ(storage_.Store("k", ToBytes("new!")), 3);
  // The system's own words for the cause reach the log.
  const std::string log = EndCapture();
  EXPECT_NE(log.find("k in the key-value storage failed: cannot rename temporary file to"), std::string::npos)
      << log;
  EXPECT_NE(log.find("Is a directory"), std::string::npos) << log;
  // The image is written before the size record, so the new bytes stay in place. The digest check
  // in PersistentFileStorage decides later whether they are used.
  EXPECT_EQ(ReadFile(RecordPath("k")), "new!");
}

TEST_F(PersistentFileStorageImplTest, UnstoreNeedsBothHalves) {
  ASSERT_EQ(storage_.Store("k", ToBytes("value")), 0);
  StartCapture();
  EXPECT_EQ(storage_.Unstore("k"), 0);
  std::string log = EndCapture();
  EXPECT_NE(log.find("PersistantFileStorage: Removing record with identifier k from KVS"), std::string::npos)
      << log;
  EXPECT_FALSE(Exists(RecordPath("k")));
  EXPECT_FALSE(Exists(SizePath("k")));

  StartCapture();
  // A second Unstore finds neither half and gives 1.
  EXPECT_EQ(storage_.Unstore("k"), 1);
  log = EndCapture();
  EXPECT_NE(log.find("PersistantFileStorage: Requested key not found from KVS"), std::string::npos) << log;

  // An orphaned half is cleared away, but there was no record to remove.
  ASSERT_EQ(storage_.Store("k", ToBytes("value")), 0);
  // Removing the size record leaves exactly what a save cut short between its two writes would
  // leave.
  ASSERT_EQ(::unlink(SizePath("k").c_str()), 0);
  EXPECT_EQ(storage_.Unstore("k"), 1);
  EXPECT_FALSE(Exists(RecordPath("k")));
}

}  // namespace
