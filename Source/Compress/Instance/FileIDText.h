// FileIDText: a FileID as the text that messages and trace records show,
// 32 upper-case hexadecimal digits (StringUtils::FileID2Hex). The text is the
// object's own and lives as long as it; the FileID is only read.
#pragma once

#include "Utils/FileIDType.h"
#include "Utils/StringUtils.h"

struct FileIDText {
  explicit FileIDText(const FileIDType* id) {
    text[0] = 0;
    StringUtils::FileID2Hex(id, text, sizeof(text));
  }
  explicit FileIDText(const FileIDType& id) : FileIDText(&id) {}
  char text[48];
};
