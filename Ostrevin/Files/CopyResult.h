// The values the copy operations (Utilities::CopyFile) take and give.
//
// FILE_MODE: how a file's data is produced. COPY_RESULT: the result of one
// operation on one file; the file thread keeps it and does not act on it, the
// user learns everything from the reports. DIR_RESULT: whether two directory
// paths name one directory.
#pragma once

enum FILE_MODE {
  FILE_MODE_COPY = 0,    // the bytes as they are
  FILE_MODE_REVERT = 1,  // containers through the engine
};

enum COPY_RESULT {
  COPY_OK = 0,                   // done, or a hard link skipped
  COPY_NOTHING_TO_DO = 1,        // no container to revert
  COPY_OPEN_SRC_FAILED = 2,      // the source could not be opened for the container test
  COPY_READ_SRC_FAILED = 3,      // status, open or read of the source failed
  COPY_CREATE_FILE_FAILED = 4,   // no temporary name could be created
  COPY_UNCOMPRESS_FAILED = 5,    // the engine did not revert the file
  COPY_FATAL = 6,                // the device is full or failing, or a file is left astray
  COPY_MEMORY_ALLOCATION = 7,    // no copy buffer
  COPY_WRITE_DST_FAILED = 8,     // a write of the temporary target failed
  COPY_RENAME_FAILED = 9,        // a rename failed; everything is back as it was
  COPY_CLOSE_DST_FAILED = 10,    // the temporary target could not be closed or flushed
  COPY_DELETE_FAILED = 11,       // the destination's place could not be cleared
  COPY_CREATE_DIR_FAILED = 12,   // never given by the copy operations
  COPY_LSTAT_FAILED = 13,        // lstat of the source failed
  COPY_READLINK_FAILED = 14,     // a symbolic link could not be read
  COPY_SYMLINK_FAILED = 15,      // a symbolic link could not be made or given its owner
  COPY_ABORT_REQUESTED = 16,     // the task's stop flag was seen
  COPY_VERIFY_OPEN_FAILED = 17,  // the verification could not open the file (getChecksum only)
  COPY_VERIFY_FAILED = 18,       // verification or the modification check failed
};

enum DIR_RESULT {
  DIR_SAME = 0,
  DIR_DIFFERENT = 1,
  DIR_DONT_KNOW = 2,
};
