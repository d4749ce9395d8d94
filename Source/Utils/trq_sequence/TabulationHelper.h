// TabulationHelper: the scope guard of a scope trace point.
//
// incTab() raises the calling thread's indentation level in the buffer it is
// given (which must outlive the guard); the destructor lowers it again, so the
// thread's records written inside the scope carry one level more on every path
// out of the scope. A guard that was never raised does nothing.
#pragma once

class CyclicBuffer;

class TabulationHelper {
 public:
  TabulationHelper() : m_pBuffer(nullptr), m_ThreadIndex(-1), m_bRaised(false) {}
  // Inline so that a scope whose point did not fire pays only this test.
  ~TabulationHelper() {
    if (m_bRaised) decTab();
  }
  TabulationHelper(const TabulationHelper&) = delete;
  TabulationHelper& operator=(const TabulationHelper&) = delete;

  void incTab(CyclicBuffer* buffer);

 private:
  void decTab();

  CyclicBuffer* m_pBuffer;
  int m_ThreadIndex;
  bool m_bRaised;
};
