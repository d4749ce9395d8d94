/*
 * Maps codes to names by using the code itself as the table index, with one bounds-checked lookup
 * shared by both tables. The position of each string is therefore what ties it to its enum value.
 */
#include "Compress/Format/FileStates.h"

namespace {

// Entries must stay in the order of the CompressFileState values; the empty string at 22 keeps
// CFS_Zombie at 23.
const char* const kStateNames[] = {
    "CFS_None",
    "CFS_Open",
    "CFS_Close",
    "CFS_ReadHeader",
    "CFS_ReadHeaderData1IO",
    "CFS_SplitFileReadHeader",
    "CFS_SplitFileGetFileTimes",
    "CFS_SplitFileUpdateHeader",
    "CFS_DVInPlaceReadHeader",
    "CFS_DVInPlaceGetFileAttributes",
    "CFS_WriteHeader",
    "CFS_UpdateHeader",
    "CFS_UpdateHeader1stWrite",
    "CFS_UpdateFileID",
    "CFS_UpdateFileID_OnClose",
    "CFS_UpdateFileID_Verification",
    "CFS_FlushIndexUpdateHeader",
    "CFS_DVInPlaceUpdateHeader",
    "CFS_TruncateFileUpdateHeader",
    "CFS_FillFreeSector",
    "CFS_TruncateFile",
    "CFS_EnlargeFile",
    "",
    "CFS_Zombie",
};

// The empty string at 12 keeps OP_SplitFile at 13.
const char* const kOperationNames[] = {
    "OP_None",
    "OP_Open",
    "OP_Close",
    "OP_Read",
    "OP_Write",
    "OP_SetEndOfFile",
    "OP_SetAllocationSize",
    "OP_FlushIndex",
    "OP_Optimize",
    "OP_ReadIndex",
    "OP_LoadLastWriteBlock",
    "OP_Truncate",
    "",
    "OP_SplitFile",
    "OP_DVInPlaceOpen",
    "OP_DVInPlace",
    "OP_DVInPlaceWriteIndex",
    "OP_DVInPlaceReopen",
};

template <unsigned N>
const char* Lookup(const char* const (&table)[N], int value) {
  // N is the table's own length: with 24 state names, 23 yields "CFS_Zombie", while 24 and -1
  // yield an empty string.
  if (value < 0 || static_cast<unsigned>(value) >= N) return "";
  return table[value];
}

}  // namespace

// Stops the build when a table's length and its enum's last value disagree; two swapped names
// would still pass.
static_assert(sizeof(kStateNames) / sizeof(kStateNames[0]) == CFS_Zombie + 1u);
static_assert(sizeof(kOperationNames) / sizeof(kOperationNames[0]) == OP_DVInPlaceReopen + 1u);

const char* FileStateToString(int state) { return Lookup(kStateNames, state); }

const char* OperationToString(int operation) { return Lookup(kOperationNames, operation); }
