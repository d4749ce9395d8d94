// Windows bodies of CopyAttributes: the security layer's, under its
// file-system lock. The Windows build makes no modification check.
#include "Ostrevin/Files/CopyAttributes.h"

#include "Ostrevin/Files/SecurityLayer.h"

int CopyAttributes::GetAttributes(const wxString& path, ATTRIBUTES_FILE_INFO* info) {
  return SecurityLayer::getAttributes(path.ToStdWstring(), *info);
}

int CopyAttributes::SetAttributes(const wxString& source, const wxString& destination, CA_TYPE type,
                                  bool ownerAndTimes, const ATTRIBUTES_FILE_INFO* info) {
  return SecurityLayer::setAttributes(source.ToStdWstring(), destination.ToStdWstring(), type,
                                      ownerAndTimes, *info);
}

bool CopyAttributes::hasMtimeChanged(const ATTRIBUTES_FILE_INFO* /*before*/,
                                     const ATTRIBUTES_FILE_INFO* /*after*/) {
  return false;
}
