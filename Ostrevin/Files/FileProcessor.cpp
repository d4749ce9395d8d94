/*
 * Both hooks answer wxDIR_CONTINUE, so they never stop or prune a traversal.
 */
#include "Ostrevin/Files/FileProcessor.h"

wxDirTraverseResult FileProcessor::OnFile(const wxString&) { return wxDIR_CONTINUE; }

wxDirTraverseResult FileProcessor::OnDir(const wxString&) { return wxDIR_CONTINUE; }
