// The deep copies handed to a task thread, and the bytes of file names: a name
// the file system gives must come back as the same bytes however it travels.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>

#include <wx/arrstr.h>
#include <wx/dir.h>
#include <wx/filefn.h>

#include "Ostrevin/Files/FileNameConv.h"
#include "Ostrevin/Files/ThreadSafeString.h"
#include "Ostrevin/Files/ThreadSafeStrings.h"
#include "Ostrevin/Files/Utils.h"
#include "tests/ostrevin/support/RecordingHandler.h"
#include "tests/support/TestDir.h"

namespace {

// The copy's text as the file-name conversion's bytes (the copy holds bytes on
// Linux and UTF-16 units on Windows).
std::string Bytes(const THREAD_SAFE_STRING& r) { return RecordingHandler::bytes(r.data, r.length); }

// Every name in `dir`, as the toolkit lists it.
wxArrayString Listing(const std::string& dir) {
  wxArrayString names;
  wxDir listing(FileNameConv::fromBytes(dir.data(), dir.size()));
  wxString name;
  for (bool more = listing.GetFirst(&name); more; more = listing.GetNext(&name)) names.Add(name);
  return names;
}

}  // namespace

// One string there and back, through a record handed to another thread.
TEST(ThreadSafeStrings, StringTravelsToAnotherThread) {
  wxString source = wxString::FromUTF8("/src/\xc3\xa4 dir");
  THREAD_SAFE_STRING record;
  ThreadSafeString(source, &record, THREAD_SAFE_TO_RECORD);
  EXPECT_EQ(Bytes(record), "/src/\xc3\xa4 dir");
  EXPECT_TRUE(RecordingHandler::terminated(record.data, record.length));
  source = "changed";

  wxString rebuilt;
  std::thread([record, &rebuilt]() mutable {
    ThreadSafeString copy(rebuilt, &record, THREAD_SAFE_FROM_RECORD);
    copy.deleteBuffer();
    EXPECT_EQ(record.data, nullptr);
  }).join();
  EXPECT_EQ(rebuilt, wxString::FromUTF8("/src/\xc3\xa4 dir"));
}

TEST(ThreadSafeStrings, EmptyStringIsACopyOfTheTerminator) {
  wxString empty;
  THREAD_SAFE_STRING record{-1, nullptr};
  ThreadSafeString converter(empty, &record, THREAD_SAFE_TO_RECORD);
  ASSERT_NE(record.data, nullptr);
  EXPECT_EQ(record.length, 0);
  EXPECT_EQ(record.data[0], '\0');
  wxString back = "not yet";
  ThreadSafeString(back, &record, THREAD_SAFE_FROM_RECORD);
  EXPECT_TRUE(back.empty());
  converter.deleteBuffer();
}

// An array there and back keeps its elements, empty ones included, in order,
// and appends to what the receiving array already holds.
TEST(ThreadSafeStrings, ArrayTravelsInOrder) {
  wxArrayString source;
  source.Add(".snapshot");
  source.Add("");
  source.Add("~snapshot");
  THREAD_SAFE_STRINGS record;
  ThreadSafeStrings(source, &record, THREAD_SAFE_TO_RECORD);
  ASSERT_EQ(record.count, 3);
  EXPECT_EQ(Bytes(record.items[0]), ".snapshot");
  EXPECT_EQ(Bytes(record.items[1]), "");
  EXPECT_EQ(Bytes(record.items[2]), "~snapshot");

  wxArrayString rebuilt;
  rebuilt.Add("kept");
  ThreadSafeStrings converter(rebuilt, &record, THREAD_SAFE_FROM_RECORD);
  converter.deleteBuffers();
  EXPECT_EQ(record.count, 0);
  EXPECT_EQ(record.items, nullptr);
  ASSERT_EQ(rebuilt.GetCount(), 4u);
  EXPECT_EQ(rebuilt[0], "kept");
  EXPECT_EQ(rebuilt[1], ".snapshot");
  EXPECT_EQ(rebuilt[2], "");
  EXPECT_EQ(rebuilt[3], "~snapshot");
}

TEST(ThreadSafeStrings, EmptyArrayHasNoItemsAndReadsBackAsNothing) {
  wxArrayString none;
  THREAD_SAFE_STRING stale{};
  THREAD_SAFE_STRINGS record{7, &stale};
  ThreadSafeStrings converter(none, &record, THREAD_SAFE_TO_RECORD);
  EXPECT_EQ(record.count, 0);
  EXPECT_EQ(record.items, nullptr);
  wxArrayString rebuilt;
  ThreadSafeStrings(rebuilt, &record, THREAD_SAFE_FROM_RECORD);
  EXPECT_EQ(rebuilt.GetCount(), 0u);
  converter.deleteBuffers();
}

// A name that is not valid UTF-8, as the file system lists it, survives the
// listing, the event text copy and the thread copies byte for byte, and still
// names the file.
TEST(ThreadSafeStrings, NameThatIsNotUtf8KeepsItsBytes) {
  TestDir dir;
  const std::string nameBytes = "caf\xe9-\xff\xfe.dat";  // Latin-1 and stray bytes
  TestDir::WriteFile(dir.file(nameBytes), "contents");
  const wxArrayString listed = Listing(dir.path());
  ASSERT_EQ(listed.GetCount(), 1u);
  wxString path = FileNameConv::fromBytes(dir.path().data(), dir.path().size()) + "/" + listed[0];
  const std::string pathBytes = dir.file(nameBytes);
  EXPECT_TRUE(wxFileExists(path));
  EXPECT_EQ(FileNameConv::toBytes(path), pathBytes);

  int length = 0;
  char* text = Utils::wxStringToBuffer(path, &length);
  EXPECT_EQ(std::string(text, length), pathBytes);
  free(text);

  THREAD_SAFE_STRING one;
  ThreadSafeString(path, &one, THREAD_SAFE_TO_RECORD);
  EXPECT_EQ(Bytes(one), pathBytes);
  wxString back;
  ThreadSafeString(back, &one, THREAD_SAFE_FROM_RECORD).deleteBuffer();
  EXPECT_EQ(back, path);
  EXPECT_TRUE(wxFileExists(back));

  wxArrayString paths;
  paths.Add(path);
  THREAD_SAFE_STRINGS many;
  ThreadSafeStrings(paths, &many, THREAD_SAFE_TO_RECORD);
  EXPECT_EQ(Bytes(many.items[0]), pathBytes);
  wxArrayString rebuilt;
  ThreadSafeStrings(rebuilt, &many, THREAD_SAFE_FROM_RECORD).deleteBuffers();
  ASSERT_EQ(rebuilt.GetCount(), 1u);
  EXPECT_EQ(FileNameConv::toBytes(rebuilt[0]), pathBytes);
}

// The conversion is the toolkit's too: its file calls find names by the same
// bytes (and the locale's conversion, ASCII under LC_ALL=C, is not used).
TEST(ThreadSafeStrings, ToolkitFileCallsUseTheSameConversion) {
  TestDir dir;
  const std::string pathBytes = dir.file("\xff");
  const wxString path = FileNameConv::fromBytes(pathBytes.data(), pathBytes.size());
  EXPECT_FALSE(wxFileExists(path));
  TestDir::WriteFile(pathBytes, "x");
  EXPECT_TRUE(wxFileExists(path));
  EXPECT_TRUE(wxRemoveFile(path));
  EXPECT_FALSE(wxFileExists(path));
  EXPECT_EQ(std::string(getenv("LC_ALL")), "C");
}
