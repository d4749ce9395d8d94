// General: static file helpers that the copy operations, the task and file
// threads, the directory walk, the sentinel and the main window share: the
// container test, temporary names next to a file, deletion with a retry, the
// random numbers behind the names, and operations that only a platform with
// read-only flags, encryption, privileges or server-share names fills with
// work (on this platform they do nothing and succeed).
//
// Callable from any thread at once; the only shared state is the random
// generator (on Linux seeded once per process). Paths are the toolkit's strings under
// the file-name conversion and are only read, except by makeUNC. Failures are
// reported only where said.
#pragma once

#include <functional>

#include <wx/file.h>
#include <wx/string.h>

class RootFile;

class General {
 public:
  // Every slot of processInfo back to idle: state, process id and exit code 0,
  // no process handle. The main window calls it once, before any worker runs.
  static void initializeProcessInfo();

  // Results of isCompressed.
  enum CompressedResult : int {
    kContainer = 0,     // at least 512 bytes, beginning 'C', 'M', 'P', 0x03
    kNotContainer = 1,  // shorter, another beginning, or its size unknown
    kCannotOpen = 2,    // cannot be opened (or, given an open file, is not open)
    kCannotRead = 3,    // the first four bytes could not be read
  };

  // Reads the file through a RootFile, so it is locked as the options ask and
  // its times are left as they were. Reports nothing.
  static int isCompressed(const wxString& path);
  // The same test on a file the caller holds open (null counts as not open):
  // never kCannotRead, a failed read counts as not a container. The file stays
  // open and is left at its start.
  static int isCompressed(wxFile* file);

  // Creates a new, empty file next to `path` under a free name and gives that
  // name in *name. The name is "%05u" of getRandomNumber(), then "." and the
  // base name of `path` cut to 80 characters when it has one, then its
  // extension with its dot; it goes through makeUNC. A name is taken only by
  // creating the file exclusively (RootFile::RootCreateNew, mode 0600), so two
  // callers never get one file, and a name that exists, a symbolic link
  // included, is left alone and the next number tried; after 10 taken names:
  // false, *name unchanged, nothing created. Another failure to create stops
  // at once: false, *name empty. With `file` the new file stays open in it for
  // writing; without, it is closed. `flag` goes to the create (setSecurity).
  // The toolkit's log output is off for the calling thread during the call.
  // On Windows the whole call, the numbers drawn, the tests for a free name
  // and the creation, runs under the file-system lock (underFileSystemLock).
  static bool createTempFileName(const wxString& path, wxString* name, RootFile* file, bool flag);
  // A second name for the file at `path`, beside it, under a free name of
  // the same form, made by a hard link (FileSeam::link): the name is taken
  // only if it was free, so it never replaces another file. The same tries
  // as createTempFileName: false with *name unchanged after 10 taken names,
  // false with *name empty and errno set when the link fails otherwise.
  // `announce` is told each name just before it is tried.
  static bool linkTempName(const wxString& path, wxString* name,
                           const std::function<void(const wxString&)>& announce);

  // The home directory as the bytes the environment's HOME gives (the
  // toolkit's own look-up converts with the locale); the toolkit's answer
  // without HOME.
  static wxString homeDirectory();

  // Removes the file; when that fails, clears its read-only flag (RemoveRO)
  // and tries once more. When that fails too, posts the warning "Could not
  // delete file: " (Utils::sendWarningMessage, so a blank and the path
  // follow) and returns false, with errno still the failed removal's. The
  // removals pass through FileSeam.
  static bool deleteFile(const wxString& path);

  // The next random number of the system's source (systemRandomNumber), or of
  // the source a test put in its place.
  static int getRandomNumber();
  // Linux: the C library's generator (0 to 2,147,483,647), seeded with the
  // time in seconds at the first call of the process; calls are serialised.
  // Windows: the C runtime's secure source (rand_s), one unsigned 32-bit value
  // per call as its bits (so negative as an int for half of them; the names
  // format it "%05u"), no seeding; should the source fail, 0.
  static int systemRandomNumber();
  // Tests put their own source of numbers in place; null restores the
  // generator. Set it before the threads that draw numbers start.
  using RandomSource = int (*)();
  static void replaceRandomSource(RandomSource source);

  // Nothing to do on this platform: true, or the path left as it is.
  static bool RemoveRO(const wxString& path);
  static void makeUNC(wxString& path);
  static bool setFileEncryption(wxString& source, wxString& destination, RootFile& file);
  static bool upgradePrivileges();
  static bool setPrivilege(unsigned token, const char* privilege, int enable);

 private:
  // Runs `work` and returns its answer: on Windows holding the security
  // layer's file-system lock (SecurityLock.h) throughout, so no other thread
  // of the program creates, renames or deletes a file meanwhile; on Linux
  // without any lock.
  static bool underFileSystemLock(const std::function<bool()>& work);
};
