/*
 * Translates the block code's I/O calls into calls on the request's storage client, and the
 * completions into calls on the compressed file. The port keeps no progress of its own: the
 * request is passed along each time, and the answers of client and file are handed back unchanged.
 */
#include "Compress/Segment/RequestBlockIOPort.h"

#include "Compress/File/CompressFile.h"
#include "Compress/Instance/FInstance.h"
#include "Compress/Request/FileRequest.h"
#include "Compress/Request/StoragePort.h"

namespace {

u64 StorageHandle(const FileRequest* req) {
  // The storage side is addressed by the second half of the instance's file handle; a request
  // without an instance gives 0.
  return req->finst != nullptr ? req->finst->FileHandle().Second : 0;
}

}  // namespace

bool RequestBlockIOPort::IsServerConnectionClosed() {
  return m_Req->IsServerConnectionClosed() != 0;
}

int RequestBlockIOPort::StartRead(i64 offset, u32 length, u8* buffer) {
  if (m_Req->Client == nullptr) return 0;
  return m_Req->Client->ReadFile(m_Req, StorageHandle(m_Req), offset, length, buffer);
}

int RequestBlockIOPort::StartWrite(i64 offset, u32 length, const u8* data) {
  if (m_Req->Client == nullptr) return 0;
  return m_Req->Client->WriteFile(m_Req, StorageHandle(m_Req), offset, length, data);
}

int RequestBlockIOPort::StartSetEndOfFile(i64 size) {
  if (m_Req->Client == nullptr) return 0;
  return m_Req->Client->SetEndOfFile(m_Req, StorageHandle(m_Req), size, 0);
}

int RequestBlockIOPort::ReadDone(int success, u32 length) {
  // The file, not the client, handles a completion, so the request's next step is decided there.
  return m_File->HandleReadFileDone(m_Req, success, length);
}

int RequestBlockIOPort::WriteDone(int success, u32 length) {
  return m_File->HandleWriteFileDone(m_Req, success, length);
}

int RequestBlockIOPort::SetEndOfFileDone(int success) {
  return m_File->HandleSetEndOfFileDone(m_Req, success);
}

void RequestBlockIOPort::PrintRequestInfo() { m_Req->PrintInfo(LOGFS, LOG_ERROR, "\t"); }
