/*
 * Rebuilds strings from their raw characters, lists element by element.
 */
#include "Ostrevin/Files/DeepCopy.h"

// Passing the length keeps text after an embedded zero.
wxString DeepCopy::of(const wxString& text) { return wxString(text.wc_str(), text.length()); }

wxArrayString DeepCopy::of(const wxArrayString& texts) {
  wxArrayString copies;
  copies.reserve(texts.size());
  for (const wxString& text : texts) copies.Add(of(text));
  return copies;
}
