// RequestList: a doubly linked list of parked requests.
//
// Inserting with push_front_addref takes one reference of the request. The list
// never releases a reference by itself: destroying it frees only its nodes, so
// whoever takes a request out (to resume it) releases that reference.
#pragma once

#include <list>
#include <memory>

#include "Compress/Request/FileRequest.h"

template <typename Alloc = std::allocator<FileRequest*>>
class RequestListT : public std::list<FileRequest*, Alloc> {
 public:
  // AddRef, then insert at the front.
  void push_front_addref(FileRequest* const& request) {
    request->AddRef();
    this->push_front(request);
  }
};

using RequestList = RequestListT<>;
