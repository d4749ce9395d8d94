// The completion of a header write by the request's state, on an open
// container: the state it leaves, the hand-over to the file's own completion
// and to the next waiting writer, the FileID bookkeeping of an update (done or
// rolled back), the verification read that follows a failed FileID update,
// the numbered messages of missing identities, and the questions the instance
// layer asks about updates.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Compress/File/CompressFile.h"
#include "Compress/Format/FileHeaderStruct.h"
#include "Compress/Format/FileStates.h"
#include "Compress/Instance/CompressFileInstance.h"
#include "SysUtils/SysClock.h"
#include "Utils/Counters.h"
#include "Utils/StringUtils.h"
#include "Utils/SysLog.h"
#include "tests/filesystem/fs_test_util.h"
#include "tests/support/OpenContainer.h"
#include "tests/support/LogLine.h"
#include "tests/support/EngineSettingsScope.h"

namespace {

using Op = TestStorage::Op;

// The clock is 0 while a container opens and this value when the write completes, so a time stamp
// tells which of the two set it.
constexpr u32 kNow = 5000;

// The three outcomes for the FileID maps, spelled out by ExpectIdentity.
enum class Identity { Untouched, Done, RolledBack };

// One completion and what it must leave. Each row gets a container of its own, so the rows do not
// depend on their order.
struct StateRow {
  const char* what;
  u8 state;
  int succeed;
  // A split update keeps its state through the completion, while the other updates go back to
  // CFS_None.
  u8 stateAfter;
  bool forwarded;  // the file's own completion ran
  bool resumes;    // the waiting writer was written
  Identity identity;
};

// A failed write rolls back an identity only in the states that carry a FileID update; a failed
// close or index flush has nothing to undo. The two rows marked as forwarded only leave the
// waiting writer where it is.
const StateRow kStates[] = {
    {"close", CFS_Close, 1, CFS_None, true, true, Identity::Untouched},
    {"close, write failed", CFS_Close, 0, CFS_None, true, true, Identity::Untouched},
    {"first write", CFS_UpdateHeader1stWrite, 1, CFS_None, true, true, Identity::Untouched},
    {"index flush, write failed", CFS_FlushIndexUpdateHeader, 0, CFS_None, true, true,
     Identity::Untouched},
    {"in-place conversion", CFS_DVInPlaceUpdateHeader, 1, CFS_None, true, true,
     Identity::Untouched},
    {"truncation", CFS_TruncateFileUpdateHeader, 1, CFS_None, true, true, Identity::Untouched},
    {"unnamed 22", 22, 1, CFS_None, true, true, Identity::Untouched},
    {"split update", CFS_SplitFileUpdateHeader, 1, CFS_SplitFileUpdateHeader, true, true,
     Identity::Done},
    {"split update, write failed", CFS_SplitFileUpdateHeader, 0, CFS_SplitFileUpdateHeader, true,
     true, Identity::RolledBack},
    {"update", CFS_UpdateHeader, 1, CFS_None, true, true, Identity::Done},
    {"update, write failed", CFS_UpdateHeader, 0, CFS_None, true, true, Identity::RolledBack},
    {"update on close", CFS_UpdateFileID_OnClose, 1, CFS_None, true, true, Identity::Done},
    {"update on close, write failed", CFS_UpdateFileID_OnClose, 0, CFS_None, true, true,
     Identity::RolledBack},
    // The instance's own request: released by the completion, never forwarded.
    {"FileID update", CFS_UpdateFileID, 1, CFS_None, false, true, Identity::Done},
    // Verified by reading the header, which still holds the old FileID.
    {"FileID update, write failed", CFS_UpdateFileID, 0, CFS_None, false, true,
     Identity::RolledBack},
    {"fill free sector (forwarded only)", CFS_FillFreeSector, 1, CFS_FillFreeSector, true, false,
     Identity::Untouched},
    {"none (forwarded only)", CFS_None, 0, CFS_None, true, false, Identity::Untouched},
};

// These states need PrepareUpdateFileHeader before the write, because their completion looks up
// the previous FileID that it records.
bool CarriesUpdate(u8 state) {
  return state == CFS_SplitFileUpdateHeader || state == CFS_UpdateHeader ||
         state == CFS_UpdateFileID_OnClose || state == CFS_UpdateFileID;
}

std::string Hex(const FileIDType& id) {
  char text[48] = "";
  StringUtils::FileID2Hex(&id, text, sizeof text);
  return text;
}

// What an update left: under its new FileID and done, or back under its old
// one with nothing left of it in M2.
void ExpectIdentity(const OpenContainer& c, Identity identity, const FileIDType& oldId,
                    const FileIDType& newId) {
  // Both maps and the LRU list are static, shared by all instances, so the exact counts below hold
  // only while one container is open.
  auto& m1 = CompressFileInstance::FileIDMap1;
  auto& m2 = CompressFileInstance::FileIDMap2;
  switch (identity) {
    case Identity::Untouched:
      EXPECT_EQ(m1.count(oldId), 1u);
      EXPECT_TRUE(m2.empty());
      return;
    case Identity::Done: {
      // The old FileID moves from M1 to M2. Its entry stays there with a count of 0, which means
      // no update is in flight, and with the time of completion, and it is in the LRU list.
      EXPECT_EQ(m1.count(oldId), 0u);
      ASSERT_EQ(m1.count(newId), 1u);
      EXPECT_EQ(m1.find(newId)->second, c.file);
      EXPECT_EQ(c.file->header.FileID(), newId);
      ASSERT_EQ(m2.count(oldId), 1u);
      const FileIDValue2& entry = m2.at(oldId);
      EXPECT_EQ(entry.m_count, 0);
      EXPECT_EQ(entry.m_rrHeaderDoneTimeStamp, kNow);
      EXPECT_TRUE(entry.m_inLRUList);
      EXPECT_EQ(CompressFileInstance::m_FileIDLRUList.size(), 1u);
      EXPECT_EQ(c.file->FileIDClock, kNow);
      return;
    }
    // The new FileID must vanish from M1 and from the header in memory. FileIDClock keeps the 0 of
    // the open, since an update that did not happen must not make the file look freshly renewed.
    case Identity::RolledBack:
      EXPECT_EQ(m1.count(newId), 0u);
      ASSERT_EQ(m1.count(oldId), 1u);
      EXPECT_EQ(m1.find(oldId)->second, c.file);
      EXPECT_EQ(c.file->header.FileID(), oldId);
      EXPECT_TRUE(m2.empty());
      EXPECT_TRUE(CompressFileInstance::m_FileIDLRUList.empty());
      EXPECT_EQ(c.file->FileIDClock, 0u);
      return;
  }
}

class HeaderWriteDone : public ::testing::Test {
  // The engine settings a case changes go back when it ends (declared
  // first: it goes last).
  EngineSettingsScope settingsAsFound;

 protected:
  void SetUp() override { gSystemClock.m_CurrentMsec = 0; }
  // Requests are counted while they live, so one that a completion failed to release, or released
  // twice, shows up here.
  void TearDown() override {
    gSystemClock.m_CurrentMsec = 0;
    EXPECT_EQ(TestRequest::alive, 0);
  }
  TestLog log;
};

// Calls the completion directly for each state, with one writer in flight and one waiting. No
// write reaches the storage for the first writer, so the container on it still holds the old
// FileID; that is what the verification read finds in the failed FileID update.
TEST_F(HeaderWriteDone, EveryStateOfTheDispatch) {
  for (const StateRow& row : kStates) {
    SCOPED_TRACE(row.what);
    gSystemClock.m_CurrentMsec = 0;
    OpenContainer c;
    ASSERT_NE(c.file, nullptr);
    gSystemClock.m_CurrentMsec = kNow;
    c.server.newFileIDs = true;
    // Taken before the update is prepared, since preparing already puts the new FileID into the
    // header in memory.
    const FileIDType oldId = c.file->header.FileID();
    // The container keeps the requests it owns. The instance's own update request is released by
    // its completion, so w must not be read after the call in that case.
    const bool owned = row.state != CFS_UpdateFileID;
    TestRequest* w = c.Writer(row.state, owned);
    if (CarriesUpdate(row.state)) c.file->PrepareUpdateFileHeader(w, row.state);
    const FileIDType newId = c.file->header.FileID();
    // The answer 0 marks the file as being written, with w as the writer. The next request
    // therefore gets 1 and joins the waiting list.
    ASSERT_EQ(c.file->IsPendingWriteHeader(w), 0);
    TestRequest* waiting = c.Writer(CFS_FlushIndexUpdateHeader);
    ASSERT_EQ(c.file->IsPendingWriteHeader(waiting), 1);
    // The instance counts its own update request as one internal I/O.
    if (!owned) c.finst->StartInternalIO(true);
    // Read after both writers exist, so that the difference below is the release of w alone.
    const int alive = TestRequest::alive;
    const u64 verifications = gCounters.FileIDVerificationReads;

    c.finst->HandleWriteFileDone(w, row.succeed, row.succeed != 0 ? 512 : 0);

    if (owned) {
      EXPECT_EQ(w->State, row.stateAfter);
      EXPECT_EQ(w->IODone, row.forwarded ? 1 : 0);
      if (row.forwarded) {
        EXPECT_EQ(w->IOSucceed, row.succeed);
        EXPECT_EQ(w->IODoneLen, row.succeed != 0 ? 512u : 0u);
      }
    } else {
      // Only the count can be checked here, as w no longer exists.
      EXPECT_EQ(TestRequest::alive, alive - 1);
    }
    // The waiting writer completes inside the call that resumes it, so its completion is already
    // recorded if it was written.
    EXPECT_EQ(c.finst->Of(waiting).size(), row.resumes ? 1u : 0u);
    // Nobody has cleared the mark in these states, so the test hands over itself; otherwise the
    // waiting writer would still be queued when the container closes.
    if (!row.resumes) {
      EXPECT_EQ(c.file->writeHeaderPending, 1);
      c.file->ResumePendingWriteHeader();
    }
    EXPECT_EQ(c.file->writeHeaderPending, 0);
    // Only a failed write of the instance's own update is read back. The other failed updates roll
    // back without a read.
    const bool verified = row.state == CFS_UpdateFileID && row.succeed == 0;
    EXPECT_EQ(gCounters.FileIDVerificationReads, verifications + (verified ? 1 : 0));
    ExpectIdentity(c, row.identity, oldId, newId);
    // The count taken for the instance's own request, and any taken by the resumed write or the
    // verification read, must all have been given back.
    EXPECT_EQ(c.finst->InternalIO, 0);
    EXPECT_EQ(c.finst->m_pHeader, nullptr);
  }
  EXPECT_TRUE(log.Messages().empty());
}

// The verification read after a failed FileID update, by what the container
// holds when it is read.
struct VerificationRow {
  const char* what;
  // Runs after the update is prepared, so the header in memory already has the new FileID. Writing
  // that header to the storage is how the first row imitates a write that succeeded but was
  // reported as failed.
  void (*arrange)(OpenContainer&, const FileIDType& oldId);
  Identity identity;
  bool reads;
  std::vector<std::string> messages;  // the log lines, '%' for a source line
};

// A read that leaves no container header: the file's previous FileID stands
// in for the header's, and the header check reports what it found.
std::vector<std::string> NoHeaderLines(const char* values) {
  // The same warning comes before and after the message of the header check. The check finds a
  // block size of 0 both in a sector of zeros and after a read that returned nothing.
  const std::string failed =
      (MsgHead("LOGFS", "Warning") + "HandleReadFileDone,%: FileID verification failed (") +
      values + ").";
  return {failed, MsgHead(1604, "LOGFS", "Error") + "Unsupported block size. block-size=0", failed};
}

// What the container holds decides, not the reported failure: the new FileID there makes the
// update done. Where no header can be read, or no instance may read it, the update is rolled back.
// The faulted read has number 1, counted from 0, because the open has already made one.
const VerificationRow kVerifications[] = {
    {"the write reached the container",
     [](OpenContainer& c, const FileIDType&) { c.storage.Write(0, Sector(c.file->header)); },
     Identity::Done,
     true,
     {}},
    {"the container holds the old FileID",
     [](OpenContainer&, const FileIDType&) {},
     Identity::RolledBack,
     true,
     {}},
    {"the container holds no header",
     [](OpenContainer& c, const FileIDType&) { c.storage.Write(0, std::vector<u8>(512, 0)); },
     Identity::RolledBack, true, NoHeaderLines("cmp=0x0 succeed=1 datalen=512")},
    {"the read fails", [](OpenContainer& c, const FileIDType&) { c.storage.FaultNth(Op::Read, 1); },
     Identity::RolledBack, true, NoHeaderLines("cmp=0x0 succeed=0 datalen=0")},
    {"no instance may verify",
     [](OpenContainer& c, const FileIDType&) { c.finst->m_CloseFileInProcess = true; },
     Identity::RolledBack,
     false,
     {}},
};

// Log lines with '%' standing for the source line number.
bool Matches(const std::string& line, const std::string& pattern) {
  // Only the first '%' is a wildcard, and it needs at least one digit. For "Done,%: failed" and
  // the line "Done,812: failed" the digits run from 5 to 8, and the rest after them must equal the
  // rest of the pattern.
  const size_t at = pattern.find('%');
  if (at == std::string::npos) return line == pattern;
  // A line shorter than the text before the '%' also fails here, so the scan for digits starts
  // inside the line or at its end.
  if (line.compare(0, at, pattern, 0, at) != 0) return false;
  size_t digits = at;
  while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9') ++digits;
  return digits > at && line.substr(digits) == pattern.substr(at + 1);
}

TEST_F(HeaderWriteDone, VerificationOfAFailedFileIDUpdate) {
  // The rows expect Warning lines, so the group is active at that level for the whole loop and
  // switched off after it.
  gSysLog.ActivateLogGroup(LOGFS, LOG_WARNING);
  for (const VerificationRow& row : kVerifications) {
    SCOPED_TRACE(row.what);
    // The log goes on growing from row to row; each row compares only the lines from this index
    // on.
    const size_t before = log.Messages().size();
    gSystemClock.m_CurrentMsec = 0;
    OpenContainer c;
    gSystemClock.m_CurrentMsec = kNow;
    c.server.newFileIDs = true;
    const FileIDType oldId = c.file->header.FileID();
    TestRequest* w = c.Writer(CFS_UpdateFileID, false);
    c.file->PrepareUpdateFileHeader(w, CFS_UpdateFileID);
    const FileIDType newId = c.file->header.FileID();
    ASSERT_EQ(c.file->IsPendingWriteHeader(w), 0);
    TestRequest* waiting = c.Writer(CFS_FlushIndexUpdateHeader);
    c.file->IsPendingWriteHeader(waiting);
    c.finst->StartInternalIO(true);
    row.arrange(c, oldId);
    // Counted after the arrangement, so that the reads of the open are left out.
    const int reads = c.storage.Calls(Op::Read);

    c.finst->HandleWriteFileDone(w, 0, 0);

    EXPECT_EQ(c.storage.Calls(Op::Read), reads + (row.reads ? 1 : 0));
    ExpectIdentity(c, row.identity, oldId, newId);
    EXPECT_EQ(c.finst->Of(waiting).size(), 1u);
    EXPECT_EQ(c.finst->InternalIO, 0);
    EXPECT_EQ(c.finst->m_pHeader, nullptr);
    const std::vector<std::string> lines = log.Messages();
    // This has to stop the test on a mismatch, because the loop below indexes the log by the
    // expected number of lines.
    ASSERT_EQ(lines.size(), before + row.messages.size());
    for (size_t k = 0; k < row.messages.size(); ++k)
      EXPECT_TRUE(Matches(lines[before + k], row.messages[k])) << lines[before + k];
    // The last row sets this flag; it is cleared before the container goes out of scope and
    // closes.
    c.finst->m_CloseFileInProcess = false;
  }
  gSysLog.DeactivateLogGroup(LOGFS);
}

// A container that holds a FileID of neither map: the update is not settled,
// but it is no longer in flight either, so opens of the old FileID go on.
TEST_F(HeaderWriteDone, VerificationThatFindsAForeignFileIDEndsTheUpdate) {
  gSysLog.ActivateLogGroup(LOGFS, LOG_WARNING);
  OpenContainer c;
  c.server.newFileIDs = true;
  const FileIDType oldId = c.file->header.FileID();
  TestRequest* w = c.Writer(CFS_UpdateFileID, false);
  c.file->PrepareUpdateFileHeader(w, CFS_UpdateFileID);
  ASSERT_EQ(c.file->IsPendingWriteHeader(w), 0);
  c.finst->StartInternalIO(true);
  // A copy of the real header with only the FileID changed, so the header check has nothing to
  // report and the single warning comes from the comparison of FileIDs.
  FileHeaderStruct foreign = c.file->header;
  FileIDType other{};
  other.bytes[0] = 0x99;
  foreign.SetFileID(other);
  c.storage.Write(0, Sector(foreign));
  c.finst->HandleWriteFileDone(w, 0, 0);
  gSysLog.DeactivateLogGroup(LOGFS);
  // Unlike a rollback, the entry stays in M2, but its count has dropped to 0. A count left at 1
  // would keep the old FileID in progress for good.
  ASSERT_EQ(CompressFileInstance::FileIDMap2.count(oldId), 1u);
  EXPECT_EQ(CompressFileInstance::FileIDMap2.at(oldId).m_count, 0);
  EXPECT_FALSE(CompressFileInstance::IsUpdateFileIDInProgress(oldId));
  const std::vector<std::string> lines = log.Messages();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(Matches(lines[0], MsgHead("LOGFS", "Warning") +
                                    "HandleReadFileDone,%: FileID verification failed."))
      << lines[0];
  EXPECT_EQ(c.finst->InternalIO, 0);
}

// The numbered messages of an update whose previous FileID is missing; the
// completion goes on all the same.
TEST_F(HeaderWriteDone, MissingPreviousFileIDs) {
  // The two flags separate the two ways an identity can be missing: the file has no previous
  // FileID at all, or it has one that M2 no longer knows.
  struct Row {
    const char* what;
    u8 state;
    bool prepare;      // a previous FileID is recorded
    bool dropEntry;    // and then taken out of M2
    std::string line;  // with '#' for the previous FileID's text
  };
  const Row rows[] = {
      {"update without a previous FileID", CFS_UpdateHeader, false, false,
       MsgHead(1626, "LOGFS", "Error") + "UpdateHeader(0) - PrevFileID does not exist"},
      {"split update without a previous FileID", CFS_SplitFileUpdateHeader, false, false,
       MsgHead(1626, "LOGFS", "Error") + "UpdateHeader(7) - PrevFileID does not exist"},
      {"update whose previous FileID left M2", CFS_UpdateHeader, true, true,
       MsgHead(1627, "LOGFS", "Error") +
           "UpdateHeader - PrevFileID not found (PrevFileID=# state=0)"},
      {"FileID update without a previous FileID", CFS_UpdateFileID, false, false,
       MsgHead(1629, "LOGFS", "Error") + "UpdateFileID - PrevFileID does not exist"},
      {"FileID update whose previous FileID left M2", CFS_UpdateFileID, true, true,
       MsgHead(1630, "LOGFS", "Error") +
           "UpdateFileID - PrevFileID not found (PrevFileID=# state=0)"},
      {"update on close whose previous FileID left M2", CFS_UpdateFileID_OnClose, true, true,
       MsgHead(1632, "LOGFS", "Error") + "CFS_UpdateFileID_OnClose - PrevFileID not found. "
                                         "(PrevFileID=# state=0)"},
  };
  // Every write succeeds here, so the one new log line comes from the lookup of the identity and
  // not from a verification.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const size_t before = log.Messages().size();
    OpenContainer c;
    const FileIDType oldId = c.file->header.FileID();
    const bool owned = row.state != CFS_UpdateFileID;
    TestRequest* w = c.Writer(row.state, owned);
    if (row.prepare) c.file->PrepareUpdateFileHeader(w, row.state);
    // The file still remembers its previous FileID; only the map entry is gone, which leads to the
    // "not found" messages and not to "does not exist".
    if (row.dropEntry) CompressFileInstance::FileIDMap2.clear();
    if (!owned) c.finst->StartInternalIO(true);
    c.finst->HandleWriteFileDone(w, 1, 512);
    std::string expected = row.line;
    // The FileID is known only once the container is open, so its text is put into the expected
    // line here.
    if (const size_t at = expected.find('#'); at != std::string::npos)
      expected.replace(at, 1, Hex(oldId));
    const std::vector<std::string> lines = log.Messages();
    ASSERT_EQ(lines.size(), before + 1);
    EXPECT_EQ(lines.back(), expected);
    // The instance's own request has been released by now and may not be read.
    if (owned) {
      EXPECT_EQ(w->IODone, 1);
    }
    EXPECT_EQ(c.finst->InternalIO, 0);
  }
}

// The completion must cope with an instance that has no file: it logs the fact, gives back its
// internal I/O and releases the request, which is why w is allocated here and never deleted.
TEST_F(HeaderWriteDone, FileIDUpdateOfAnInstanceWithoutAFile) {
  TestServer server;
  TestStorage storage;
  TestRequest opener(&storage, &server, "x");
  CountingInstance finst(&opener);
  auto* w = new TestRequest(&storage, &server, "");
  w->finst = &finst;
  w->State = CFS_UpdateFileID;
  finst.StartInternalIO(true);
  // Two are started here, the message reports 3 while the completion runs, and 1 is left after it.
  // With a single one the count would reach 0, and nothing would hold the instance for the checks
  // below.
  finst.StartInternalIO(true);  // someone else's I/O keeps the instance
  finst.HandleWriteFileDone(w, 1, 512);
  EXPECT_EQ(finst.InternalIO, 1);
  EXPECT_EQ(log.Messages(),
            std::vector<std::string>{MsgHead(1628, "LOGFS", "Error") +
                                     "UpdateFileID - File=NULL Succeed=1 Deleted=0 IntIO=3"});
  // No completion will come for the second I/O, so it is taken back by hand before the instance is
  // destroyed.
  finst.InternalIO = 0;
}

// Each prepared update moves the current FileID into PrevFileID and takes a new one from the
// server. After two of them the file remembers only the second FileID, M1 knows only the third,
// and both earlier ones still count as in progress, since neither update has completed.
TEST_F(HeaderWriteDone, ASecondPreparedUpdateRemembersTheIdentityBeforeIt) {
  OpenContainer c;
  c.server.newFileIDs = true;
  const FileIDType first = c.file->header.FileID();
  TestRequest* w = c.Writer(CFS_None);
  c.file->PrepareUpdateFileHeader(w, CFS_UpdateFileID_OnClose);
  EXPECT_EQ(w->State, CFS_UpdateFileID_OnClose);
  const FileIDType second = c.file->header.FileID();
  EXPECT_NE(second, first);
  ASSERT_NE(c.file->PrevFileID, nullptr);
  EXPECT_EQ(*c.file->PrevFileID, first);
  c.file->PrepareUpdateFileHeader(w, CFS_TruncateFileUpdateHeader);
  EXPECT_EQ(*c.file->PrevFileID, second);
  EXPECT_NE(c.file->header.FileID(), second);
  EXPECT_EQ(c.server.fileIDCalls, 2);
  auto& m1 = CompressFileInstance::FileIDMap1;
  EXPECT_EQ(m1.size(), 1u);
  EXPECT_EQ(m1.count(c.file->header.FileID()), 1u);
  EXPECT_TRUE(CompressFileInstance::IsUpdateFileIDInProgress(first));
  EXPECT_TRUE(CompressFileInstance::IsUpdateFileIDInProgress(second));
  EXPECT_EQ(c.file->IsUpdateFileIDInProgress(), 1);
}

// A file is due when more than the minimum age has passed since FileIDClock. From 700 with an age
// of 100, 800 is exactly 100 later and not due, 801 is. A clock behind the stamp, 699, is not due
// either; a plain unsigned difference would wrap to a huge age.
TEST_F(HeaderWriteDone, WhenAFileIsDueForANewFileID) {
  // Set before the open, which stamps the file with this time.
  gSystemClock.m_CurrentMsec = 700;
  OpenContainer c;
  EXPECT_EQ(c.file->FileIDClock, 700u);
  EXPECT_EQ(c.file->IsUpdateFileIDInProgress(), 0);
  struct Row {
    u32 now;
    u32 minimumAge;
    int due;
  };
  const Row rows[] = {{700, 0, 0}, {701, 0, 1}, {699, 0, 0}, {800, 100, 0}, {801, 100, 1}};
  for (const Row& row : rows) {
    gSystemClock.m_CurrentMsec = row.now;
    EXPECT_EQ(c.file->IsUpdateFileIDNeeded(0, row.minimumAge), row.due)
        << "now=" << row.now << " age=" << row.minimumAge;
  }
  // An update in flight is not due again.
  c.server.newFileIDs = true;
  c.file->PrepareUpdateFileHeader(c.Writer(CFS_None), CFS_UpdateFileID_OnClose);
  gSystemClock.m_CurrentMsec = 801;
  EXPECT_EQ(c.file->IsUpdateFileIDNeeded(0, 0), 0);
  // Once it is done, the file is due when it is old enough again.
  const auto entry = CompressFileInstance::FileIDMap2.find(*c.file->PrevFileID);
  --entry->second.m_count;
  c.finst->UpdateFileIDDone(entry);
  EXPECT_EQ(c.file->FileIDClock, 801u);
  // The stamp is now 801, so the age is 0 and the file has to wait until 802.
  EXPECT_EQ(c.file->IsUpdateFileIDNeeded(0, 0), 0);
  gSystemClock.m_CurrentMsec = 802;
  EXPECT_EQ(c.file->IsUpdateFileIDNeeded(0, 0), 1);
}

// The file names the instance that may read the header back, or null when it has been closed on an
// error; then nothing can be verified.
TEST_F(HeaderWriteDone, NoVerificationForAFileClosedOnError) {
  OpenContainer c;
  EXPECT_EQ(c.file->FI_4_FileIDVerification(), c.finst);
  c.file->ClosedOnError = 1;
  EXPECT_EQ(c.file->FI_4_FileIDVerification(), nullptr);
  // Cleared again so that the container closes in the state in which it was opened.
  c.file->ClosedOnError = 0;
}

}  // namespace
