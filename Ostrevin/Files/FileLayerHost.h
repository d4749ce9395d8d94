// FileLayerHost (Windows build only): the host through which the Windows
// security layer (Ostrevin/Win) posts its lines and reverts container
// streams. Its lines become the file layer's worker events (Utils senders:
// errors, warnings, fatal errors with or without the system's text, alerts,
// the handle-dump request), and a container stream is reverted by the revert
// engine as a file is (CCompressFile on the stream's file thread slot, no
// scan, privileges raised as the program was told).
//
// install() makes one process-wide host the layer's, once, before any file
// thread runs; the host lives until the process ends. Callable from any
// thread.
#pragma once

class FileLayerHost {
 public:
  static void install();
  // Posts the handle-dump request (event 523) to the window; what the
  // layer's Utils::sendDumpHandles comes to.
  static void postDumpHandles();
};
