/*
 * Translates between the stored log word and the dialog's choices through one table that ties each
 * size bit to its list text and cap. onOk finds the bit by comparing texts, so the entries of
 * sizeChoices must match the table exactly.
 */
#include "Ostrevin/Windows/LogOptionWord.h"

namespace {

enum Bit {
  kFolders = 0x01,
  kFiles = 0x02,
  kExtended = 0x04,
};

struct Size {
  int bit;
  const char* text;
  int capMB;
};

// In the order the word is tested when the dialog opens.
const Size kSizes[] = {
    {0x08, "Unlimited", 0}, {0x10, "1MB", 1},    {0x20, "10MB", 10},
    {0x40, "100MB", 100},   {0x80, "1GB", 1024},
};

}  // namespace

LogOptionWord::Opening LogOptionWord::opening(int word) {
  Opening result;
  if (word <= 0) return result;
  result.applies = true;
  result.controls.extended = (word & kExtended) != 0;
  result.controls.files = (word & kFiles) != 0;
  // The loop does not stop at the first hit: 0x30 collects the caps 1 and 10 and leaves "10MB" as
  // the shown size.
  for (const Size& size : kSizes) {
    if ((word & size.bit) == 0) continue;
    result.controls.size = size.text;
    // No cap is given for "Unlimited" here; the writer keeps what it has.
    if (size.capMB > 0) result.capsMB.push_back(size.capMB);
  }
  return result;
}

LogOptionWord::Choice LogOptionWord::onOk(const Controls& controls) {
  Choice result;
  result.word = controls.extended ? kExtended : 0;
  for (const Size& size : kSizes) {
    if (controls.size != size.text) continue;
    result.capChosen = true;
    result.capMB = size.capMB;
    result.word |= size.bit;
    break;
  }
  // Exactly one of the two bits is set, so the word is never 0. Extended, "10MB" and files give
  // 0x04 + 0x20 + 0x02 = 0x26.
  result.word |= controls.files ? kFiles : kFolders;
  return result;
}

wxArrayString LogOptionWord::sizeChoices() {
  wxArrayString choices;
  for (const char* text : {"1MB", "10MB", "100MB", "1GB", "Unlimited"}) choices.Add(text);
  return choices;
}
