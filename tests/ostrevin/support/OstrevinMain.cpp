// The main of the recovery program's headless tests (OstrevinHarness.h).
#include <cstdio>
#include <memory>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/apptrait.h>
#include <wx/evtloop.h>
#include <wx/init.h>

#include "Ostrevin/Files/FileNameConv.h"
#include "tests/ostrevin/support/LayerHost.h"
#include "tests/ostrevin/support/OstrevinHarness.h"

namespace {

int runTests(int argc, char** argv) {
  // Set before the toolkit starts, so that it uses this console application instead of creating
  // one.
  wxAppConsole::SetInstance(new wxAppConsole);
  wxInitializer toolkit(argc, argv);
  if (!toolkit.IsOk()) {
    std::fputs("the toolkit could not be initialised\n", stderr);
    // Differs from the 0 or 1 that RUN_ALL_TESTS returns.
    return 2;
  }
  FileNameConv::install();
  ostrevin_test::installLayerHost();
  std::unique_ptr<wxEventLoopBase> loop(
      wxAppConsole::GetInstance()->GetTraits()->CreateEventLoop());
  wxEventLoopBase::SetActive(loop.get());
  const int result = RUN_ALL_TESTS();
  // The loop is destroyed on return, so it must no longer be the active one.
  wxEventLoopBase::SetActive(nullptr);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  // Takes GoogleTest's own flags out of the arguments before the toolkit sees them.
  testing::InitGoogleTest(&argc, argv);
  ostrevin_test::enterTestEnvironment();
  return runTests(argc, argv);
}
