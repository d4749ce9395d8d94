// The recovery program's entry: the arguments are kept as bytes for the
// application object, then the toolkit runs it. A start-up that OnInit
// refuses ends with status 255.
#include <wx/app.h>

#include "Ostrevin/Windows/OstrevinApp.h"

wxIMPLEMENT_APP_NO_MAIN(OstrevinApp);

int main(int argc, char** argv) {
  OstrevinApp::setArguments(argc, argv);
  return wxEntry(argc, argv);
}
