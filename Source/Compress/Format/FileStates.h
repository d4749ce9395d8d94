// FileStates: the two small vocabularies that every request carries.
//
//   CFS_*  the request's compressed-file state byte (FileRequest::State): which
//          header or close step the request is in. FileStateToString names it.
//   OP_*   the request's operation byte (FileRequest::Operation): the state
//          machine that CompressFile::ProceedOperation resumes it in.
//          OperationToString names it.
//
// Plain constants and two lookup functions over static tables; no state. The
// returned names are string literals that live for the whole program.
#pragma once

#include "SysUtils/SysTypes.h"

enum CompressFileState : u8 {
  CFS_None = 0,
  CFS_Open = 1,
  CFS_Close = 2,
  CFS_ReadHeader = 3,
  CFS_ReadHeaderData1IO = 4,
  CFS_SplitFileReadHeader = 5,
  CFS_SplitFileGetFileTimes = 6,
  CFS_SplitFileUpdateHeader = 7,
  CFS_DVInPlaceReadHeader = 8,
  CFS_DVInPlaceGetFileAttributes = 9,
  CFS_WriteHeader = 10,
  CFS_UpdateHeader = 11,
  CFS_UpdateHeader1stWrite = 12,
  CFS_UpdateFileID = 13,
  CFS_UpdateFileID_OnClose = 14,
  CFS_UpdateFileID_Verification = 15,
  CFS_FlushIndexUpdateHeader = 16,
  CFS_DVInPlaceUpdateHeader = 17,
  CFS_TruncateFileUpdateHeader = 18,
  CFS_FillFreeSector = 19,
  CFS_TruncateFile = 20,
  CFS_EnlargeFile = 21,
  // Value 22 has no name.
  CFS_Zombie = 23,
};

enum FileOperation : u8 {
  OP_None = 0,
  OP_Open = 1,
  OP_Close = 2,
  OP_Read = 3,
  OP_Write = 4,
  OP_SetEndOfFile = 5,
  OP_SetAllocationSize = 6,
  OP_FlushIndex = 7,
  OP_Optimize = 8,
  OP_ReadIndex = 9,
  OP_LoadLastWriteBlock = 10,
  OP_Truncate = 11,
  // Code 12 has no name.
  OP_SplitFile = 13,
  OP_DVInPlaceOpen = 14,
  OP_DVInPlace = 15,
  OP_DVInPlaceWriteIndex = 16,
  OP_DVInPlaceReopen = 17,
};

// Highest code that ProceedOperation dispatches; anything above is unknown.
inline constexpr int kLastDispatchedOperation = OP_DVInPlaceWriteIndex;

// Name of a state ("CFS_None" .. "CFS_Zombie"); "" for 22, for values above 23
// and for negative values.
const char* FileStateToString(int state);

// Name of an operation code ("OP_None" .. "OP_DVInPlaceReopen"); "" for 12, for
// values above 17 and for negative values.
const char* OperationToString(int operation);
